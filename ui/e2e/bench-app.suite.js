// The inspection bench and the ADC page against korven-app in bench mode: the built-in simulated
// unit for the bench's automatic run, and korven-sim with noise and a ripple for the ADC capture.
// Screenshots go to KORVEN_SHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const SHOTS = process.env.KORVEN_SHOTS || null;
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'] });

let browser;

before(async () => {
  browser = await launchChromium();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
});

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

// korven-app in bench mode with its page open; `simulator` switches to the built-in simulated unit.
async function openBench(t, { env = {}, simulator = false } = {}) {
  const { app, context, page, problems } = await openOnSim(browser, null, { t, env });
  // Bench mode, set once the page has started (set before, it would count as an earlier run of the app).
  await page.evaluate(() => localStorage.setItem('korven-tobrin.bench', '1'));
  if (simulator) {
    const answer = await page.evaluate(() => window.korvenHost.invoke('connect', { target: 'simulator' }));
    assert.equal(answer.description.simulated, true);
    await page.reload();
    await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  }
  return { app, context, page, problems };
}

async function openTool(page, label) {
  await page.locator('.preferences-button').click();
  await page.locator('.sheet button', { hasText: label }).click();
}

async function startInspection(page) {
  await openTool(page, 'Inspect a device');
  await page.locator('button', { hasText: 'Start inspection' }).click();
  await page.locator('.inspect-step-view h2', { hasText: '1 / 6' }).waitFor({ timeout: 10000 });
}

const atStep = (page, id) => page.locator(`.inspect-step-view[data-step="${id}"]`).waitFor({ timeout: 10000 });

// Passes step `id` by hand: one press, also while the page waits on the unit.
async function passByHand(page, id) {
  const here = page.locator(`.inspect-step-view[data-step="${id}"]`);
  await here.waitFor({ timeout: 10000 });
  await page.keyboard.press('ArrowRight');
  await here.waitFor({ state: 'detached', timeout: 10000 });
}
const fact = (page, label) => page.locator('.facts dt', { hasText: new RegExp(`^${label}$`) }).locator('xpath=following-sibling::dd[1]');
const stepStates = (page) => page.locator('.inspect-step').evaluateAll((n) => n.map((x) => x.dataset.state));

test('bench: the automatic run on the built-in simulated unit passes all six steps and saves one record to each file', async (t) => {
  const { context, page, problems } = await openBench(t, { simulator: true });
  await startInspection(page);
  const dir = await fact(page, 'Records folder').innerText();
  assert.ok(dir.length > 0);
  await shot(page, 'bench-step');

  await page.locator('.inspect-actions button', { hasText: 'Run automatically' }).click();
  // Six steps driven through the page's 50 ms poll: about 9 s idle, but well past a minute
  // when the machine runs every browser suite at once.
  const summary = page.locator('.inspect-summary');
  await summary.waitFor({ timeout: 180000 });
  assert.equal(await summary.getAttribute('data-verdict'), 'pass');
  assert.deepEqual(await stepStates(page), ['pass', 'pass', 'pass', 'pass', 'pass', 'pass']);
  assert.match(await page.locator('.inspect-outcome[data-step="faders"]').innerText(), /4 of 4 good/);
  await shot(page, 'bench-summary');

  await page.locator('.inspect-summary button', { hasText: 'Save record' }).click();
  const saved = page.locator('.notice .notice-text', { hasText: /^Saved as / });
  await saved.waitFor();
  assert.equal(await saved.innerText(), 'Saved as Passed');
  const records = readFileSync(join(dir, 'inspections.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  assert.equal(records.length, 1);
  assert.equal(records[0].verdict, 'pass');
  const rows = readFileSync(join(dir, 'inspections.csv'), 'utf8').split(/\r?\n/).filter(Boolean);
  assert.equal(rows.length, 2, rows.join('\n'));
  assert.match(rows[0], /^[a-z_]+(,[a-z_0-9]+)+$/, 'a header first');
  assert.ok(rows[1].includes(records[0].serial), rows[1]);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('bench: faders left unmoved fail their step; steps passed by hand without a key pressed save with the app’s verdict', async (t) => {
  // korven-sim's faders stay where they are put; the built-in unit's drift on their own.
  const { context, page, problems } = await openBench(t);
  await startInspection(page);
  // korven-sim sits on a computer's port: default USB power, its 350 mA capped at 300.
  assert.equal(await fact(page, 'LED supply').innerText(), '300 mA of 500 mA supply');
  await passByHand(page, 'identity');
  await passByHand(page, 'keys');
  await passByHand(page, 'leds');
  await atStep(page, 'faders');
  // One click per stage; the button stays in the page across the poll's renders.
  // Read in one go: the last stage's prompt leaves the page with its step, and a locator read
  // after a count would wait for it to come back.
  const prompt = () =>
    page.evaluate(() => document.querySelector('.inspect-step-view[data-step="faders"] .inspect-prompt')?.textContent ?? null);
  const gone = async (before) => (await prompt()) !== before;
  for (let i = 0; i < 3; i++) {
    const before = await prompt();
    await page.locator('.inspect-actions button', { hasText: 'Good, next' }).click();
    await waitFor(() => gone(before), { timeoutMs: 15000 });
  }
  await passByHand(page, 'pots');
  await passByHand(page, 'display');
  await page.locator('.inspect-summary[data-verdict="fail"]').waitFor();
  assert.match(await page.locator('.inspect-outcome[data-step="faders"]').innerText(), /0 of 4 good, 4 rejected/);

  // The next device: every step passed by hand, no key ever pressed.
  await page.locator('.inspect-summary button', { hasText: 'Save record' }).click();
  await page.locator('.inspect-summary button', { hasText: 'Next device' }).click();
  await atStep(page, 'identity');
  for (const id of ['identity', 'keys', 'leds', 'faders', 'pots', 'display']) await passByHand(page, id);
  await page.locator('.inspect-summary[data-verdict="pass"]').waitFor();
  await page.locator('.inspect-summary button', { hasText: 'Save record' }).click();
  await page.locator('.notice .notice-text', { hasText: /^Saved as (fail|incomplete), not as shown\. Check verdict_reasons\.$/ }).waitFor();
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

// korven-sim as the virtual unit, its inputs given noise and a 50 Hz ripple and fader 1 put at 2000.
function noisySim() {
  const dir = mkdtempSync(join(tmpdir(), 'korven-noisy-sim-'));
  writeFileSync(join(dir, 'noise.scenario'), 'noise 6\nripple 40 50\nfader 1 2000\n');
  const wrapper = join(dir, 'korven-sim');
  writeFileSync(wrapper, `#!/bin/sh\nexec '${SIM}' --scenario '${join(dir, 'noise.scenario')}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  return { wrapper, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

test('ADC: a capture of a noisy unit shows its facts, each input’s figures and charts; the built-in unit cannot capture', async (t) => {
  const sim = noisySim();
  t.after(sim.remove);
  const { context, page, problems } = await openBench(t, { env: { KORVEN_SIM: sim.wrapper } });
  await openTool(page, 'Measure ADC noise');
  // The answer is held until the busy button has been seen: a quick capture would leave nothing to see.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/invoke/adc_capture', async (route) => {
    const response = await route.fetch();
    await held;
    await route.fulfill({ response });
  }, { times: 1 });
  await page.locator('button', { hasText: /^Capture$/ }).click();
  const busy = page.locator('button', { hasText: 'Capturing…' });
  await busy.waitFor();
  assert.equal(await busy.isDisabled(), true);
  release();

  const facts = page.locator('.measure-facts');
  await facts.waitFor({ timeout: 20000 });
  const [, n, hz] = (await facts.innerText()).match(/^\d+ ms, (\d+) readings per input at (\d+) Hz/).map(Number);
  const row = (i) => page.locator(`.measure-table tr[data-input="${i}"] td`).allInnerTexts();
  const fader1 = await row(0);
  assert.equal(fader1[0], 'Fader 1');
  assert.ok(Math.abs(Number(fader1[1]) - 2000) < 20, `mean ${fader1[1]}`);
  const peakHz = Number(fader1[4].match(/ at (\d+) Hz$/)[1]);
  assert.ok(Math.abs(peakHz - 50) <= hz / n, `largest peak at ${peakHz} Hz, bins of ${hz / n} Hz`);
  assert.equal(await page.locator('.measure-input[data-input="0"] .field-error').count(), 0);
  assert.equal(await page.locator('.measure-input[data-input="1"] .field-error', { hasText: 'Move to the middle' }).count(), 1, 'fader 2 rests at 0');

  for (const kind of ['wave', 'spectrum']) {
    const d = await page.locator(`.measure-input[data-input="0"] .measure-chart.${kind} path.series`).getAttribute('d');
    assert.ok(d && d.split('L').length > 10, `${kind} drawn`);
  }
  const chart = page.locator('.measure-input[data-input="0"] .measure-chart.spectrum');
  await chart.scrollIntoViewIfNeeded();
  const box = await chart.boundingBox();
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
  const readout = chart.locator('.readout');
  assert.equal(await readout.getAttribute('visibility'), 'visible');
  assert.match(await readout.textContent(), /^\d+ Hz {2}\d+\.\d\d$/);
  await shot(page, 'adc');

  // The built-in simulated unit's firmware has no raw capture.
  await page.evaluate(() => window.korvenHost.invoke('connect', { target: 'simulator' }));
  await page.reload();
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  await openTool(page, 'Measure ADC noise');
  await page.locator('button', { hasText: /^Capture$/ }).click();
  await page.locator('.gate-error', { hasText: "This firmware can't capture raw readings" }).waitFor();
  await page.locator('.gate-error button', { hasText: 'Update firmware' }).waitFor();
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});
