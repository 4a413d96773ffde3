// The inspection bench and the ADC page in Chromium over a fake app that answers the
// inspection and capture commands (e2e/fixtures/bench.js): the page's own flows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fixtureSuite, watchProblems } from './harness.js';

const suite = fixtureSuite('bench.js');

async function openPage(pageName) {
  const context = await suite.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(suite.server.url);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor();
  await page.evaluate((p) => window.showPage(p), pageName);
  return { context, page, problems };
}

const bench = (page) => page.evaluate(() => window.fakeApp.bench);
const next = (page) => page.locator('.inspect-actions button', { hasText: 'Good, next' }).click();

async function start(page) {
  await page.locator('button', { hasText: 'Start inspection' }).click();
  await page.locator('.inspect-step-view h2', { hasText: '1 / 6' }).waitFor();
}

async function atStep(page, id) {
  await page.locator(`.inspect-step-view[data-step="${id}"]`).waitFor();
}

test('the automatic run passes all six steps and saves as pass', async () => {
  const { context, page, problems } = await openPage('inspect');
  await start(page);
  assert.match(await page.locator('.facts').innerText(), /SIM0000000000001[\s\S]*1\.4\.0 \(protocol 2\)[\s\S]*v1\.2[\s\S]*4 faders, 4 knobs, 24 keys, 8 presets[\s\S]*calibration, OLED host[\s\S]*500 mA of 1500 mA supply[\s\S]*2 on record/);
  await page.screenshot({ path: join(tmpdir(), 'korven-tools-bench-step.png') });
  await page.locator('.inspect-actions button', { hasText: 'Run automatically' }).click();
  const summary = page.locator('.inspect-summary');
  await summary.waitFor({ timeout: 20000 });
  assert.equal(await summary.getAttribute('data-verdict'), 'pass');
  assert.deepEqual(
    await page.locator('.inspect-step').evaluateAll((n) => n.map((x) => x.dataset.state)),
    ['pass', 'pass', 'pass', 'pass', 'pass', 'pass'],
  );
  assert.match(await page.locator('.inspect-outcome[data-step="keys"]').innerText(), /26 keys detected/);
  assert.match(await page.locator('.inspect-outcome[data-step="faders"]').innerText(), /4 of 4 good/);
  await page.screenshot({ path: join(tmpdir(), 'korven-tools-bench-summary.png') });
  await page.locator('.inspect-summary button', { hasText: 'Save record' }).click();
  await page.locator('.notice', { hasText: 'Saved as Passed' }).waitFor();
  const b = await bench(page);
  assert.deepEqual([b.saved.length, b.saved[0].verdict, b.saved[0].settled], [1, 'pass', 'pass']);
  assert.deepEqual(b.saved[0].steps.map((s) => s.pass), [true, true, true, true, true, true]);
  assert.match(b.saved[0].started_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
  await page.locator('[data-json-path]', { hasText: 'inspections.jsonl' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('faders left unmoved fail their step; steps passed by hand without keys save with the app’s verdict', async () => {
  const { context, page, problems } = await openPage('inspect');
  await start(page);
  await next(page);
  await atStep(page, 'keys');
  await page.keyboard.press('ArrowRight');
  await atStep(page, 'leds');
  for (let i = 0; i < 5; i++) await next(page);
  await atStep(page, 'faders');
  await page.locator('.inspect-prompt', { hasText: 'All 4 faders to the bottom' }).waitFor();
  for (let i = 0; i < 3; i++) await next(page);
  await atStep(page, 'pots');
  assert.equal(await page.locator('.inspect-step[data-step="faders"]').getAttribute('data-state'), 'fail');
  await page.keyboard.press('ArrowRight');
  await atStep(page, 'display');
  await page.keyboard.press('ArrowRight');
  await page.locator('.inspect-summary').waitFor();
  assert.match(await page.locator('.inspect-outcome[data-step="faders"]').innerText(), /0 of 4 good, 4 rejected/);
  assert.equal(await page.locator('.inspect-summary').getAttribute('data-verdict'), 'fail');
  await context.close();

  // A second run: every step passed by hand, no key ever pressed.
  const second = await openPage('inspect');
  await start(second.page);
  for (const id of ['identity', 'keys', 'leds', 'faders', 'pots', 'display']) {
    await atStep(second.page, id);
    await second.page.keyboard.press('ArrowRight');
  }
  await second.page.locator('.inspect-summary[data-verdict="pass"]').waitFor();
  await second.page.locator('.inspect-summary button', { hasText: 'Save record' }).click();
  await second.page.locator('.notice .notice-text', { hasText: /^Saved as (fail|incomplete), not as shown\. Check verdict_reasons\.$/ }).waitFor();
  await second.page.locator('.inspect-summary button', { hasText: 'Next device' }).waitFor();
  assert.deepEqual([...problems, ...second.problems], []);
  await second.context.close();
});

test('edits made before a run stay in the draft after it, beside the calibration the run saved, and undo as before', async () => {
  const { context, page, problems } = await openPage('edit');
  const faderCc = (doc, n) => doc.preset[0].fader.find((f, i) => (f.index ?? i + 1) === n).cc;
  const draft = () => page.evaluate(() => window.fakeApp.units[0].draft);
  const before = faderCc(await draft(), 2);
  await page.locator('.top-panel [data-control="fader:2"]').click();
  const sends = page.locator('.element-editor').getByRole('group', { name: 'Sends', exact: true }).locator('input').first();
  await sends.fill('99');
  await sends.press('Tab');
  await page.locator('.header .unwritten').waitFor();
  assert.equal(faderCc(await draft(), 2), 99);

  await page.evaluate(() => window.showPage('inspect'));
  await start(page);
  await page.locator('.inspect-actions button', { hasText: 'Run automatically' }).click();
  await page.locator('.inspect-summary[data-verdict="pass"]').waitFor({ timeout: 20000 });
  const after = await draft();
  assert.equal(faderCc(after, 2), 99, 'the unwritten edit is in the draft');
  assert.deepEqual([after.calibration.fader.length, after.calibration.pot.length], [4, 4], 'beside the rows the run saved');
  await page.evaluate(() => window.showPage('edit'));
  await page.locator('.header .unwritten').waitFor();

  // Undo takes the edit back and keeps the calibration.
  await page.locator('.header button[aria-label="Undo"]').click();
  await page.waitForFunction((want) => window.fakeApp.units[0].draft.preset[0].fader[1].cc === want, before);
  assert.equal((await draft()).calibration.fader.length, 4);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the ADC page: capturing, the facts, the table, charts with a read-out, and old firmware', async () => {
  const { context, page, problems } = await openPage('measure');
  // Long enough to be seen on a loaded machine; the answer is waited for, not the time.
  await page.evaluate(() => (window.fakeApp.delays.adc_capture = 3000));
  await page.locator('button', { hasText: /^Capture$/ }).click();
  const busy = page.locator('button', { hasText: 'Capturing…' });
  await busy.waitFor();
  assert.equal(await busy.isDisabled(), true);
  await page.locator('.measure-facts', { hasText: '116 ms, 512 readings per input at 4401 Hz' }).waitFor({ timeout: 15000 });
  const row = (n) => page.locator(`.measure-table tr[data-input="${n}"] td`).allInnerTexts();
  assert.deepEqual(await row(0), ['Fader 1', '2000.1', '14', '3.34', '3.82 at 52 Hz']);
  assert.equal((await row(7))[0], 'Knob 4');
  assert.equal(await page.locator('.measure-input[data-input="3"] .field-error', { hasText: 'Move to the middle' }).count(), 1);
  assert.equal(await page.locator('.measure-input[data-input="0"] .field-error').count(), 0);
  const chart = page.locator('.measure-input[data-input="0"] .measure-chart.spectrum');
  const box = await chart.boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
  const readout = chart.locator('.readout');
  assert.match(await readout.textContent(), /^\d+ Hz {2}\d+\.\d\d$/);
  assert.equal(await readout.getAttribute('visibility'), 'visible');
  await page.screenshot({ path: join(tmpdir(), 'korven-tools-adc.png') });
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  assert.equal(await readout.getAttribute('visibility'), 'hidden', 'the margin hides the read-out');

  await page.evaluate(() => {
    window.fakeApp.delays.adc_capture = 0;
    window.fakeApp.failures.adc_capture = {
      code: 'device_unexpected',
      message: 'The device gave an unexpected answer.',
      params: {},
      detail: 'the device answered command 0x24 with UnknownCmd: no such command',
    };
  });
  await page.locator('button', { hasText: /^Capture$/ }).click();
  await page.locator('.gate-error', { hasText: "This firmware can't capture raw readings" }).waitFor();
  await page.locator('.gate-error button', { hasText: 'Update firmware' }).click();
  await page.locator('.tabs [data-page="device"][aria-current="true"]').waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});
