// The frame in Chromium over a fake app (e2e/fixtures/fakeApp.js): the page's own
// flows, without korven-app.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fixturePage, launch, serveFolder, watchProblems } from './harness.js';

let server;
let browser;

before(async () => {
  server = await serveFolder(await fixturePage('frame.js'));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await page.goto(server.url);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor();
  return { context, page, problems };
}

const calls = (page, cmd) => page.evaluate((c) => window.fakeApp.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

test('the panel is the unit: every control, the OLED, selection by click, box and keys', async () => {
  const { context, page, problems } = await openPage();
  const count = (prefix) => page.locator(`.top-panel [data-control^="${prefix}"]`).count();
  assert.deepEqual([await count('fader:'), await count('pot:'), await count('key:')], [4, 4, 24]);
  assert.match(await page.locator('.device-menu .menu-trigger').innerText(), /Virtual/);
  assert.equal(await page.locator('.top-panel [aria-pressed="true"]').getAttribute('data-control'), 'fader:1', 'the first unit selects fader 1');

  await page.locator('[data-control="key:pad:2:2"]').click();
  await page.locator('[data-control="key:pad:2:4"]').click({ modifiers: ['Shift'] });
  const pressed = await page.locator('.top-panel [aria-pressed="true"]').evaluateAll((n) => n.map((x) => x.getAttribute('data-control')));
  assert.deepEqual(pressed, ['key:pad:2:2', 'key:pad:2:3', 'key:pad:2:4']);

  // A box over two knobs and four pads selects the pads; on a tie the kind met first wins.
  const box = async (from, to) => {
    const a = await page.locator(`[data-control="${from}"]`).boundingBox();
    const b = await page.locator(`[data-control="${to}"]`).boundingBox();
    await page.mouse.move(a.x - 4, a.y - 4);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width + 4, b.y + b.height + 4, { steps: 5 });
    await page.mouse.up();
  };
  const boxed = () => page.locator('.top-panel [aria-pressed="true"]').evaluateAll((n) => n.map((x) => x.getAttribute('data-control')));
  await box('pot:1', 'key:pad:2:2');
  assert.deepEqual(await boxed(), ['key:pad:1:1', 'key:pad:1:2', 'key:pad:2:1', 'key:pad:2:2']);
  await box('pot:1', 'key:pad:1:2');
  assert.deepEqual(await boxed(), ['pot:1', 'pot:2']);

  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.top-panel [aria-pressed="true"]').count(), 0);
  await page.screenshot({ path: join(tmpdir(), 'korven-frame-panel.png') });
  assert.deepEqual(problems, []);
  await context.close();
});

test('preset strip: arrows wrap, the name field refuses more than 12 bytes and keeps the refusal across renders', async () => {
  const { context, page, problems } = await openPage();
  await page.locator('.preset-strip [data-slot="1"]').focus();
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-slot') === '8');
  assert.equal(await page.locator('.preset-strip [aria-selected="true"]').innerText(), '8');
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-slot') === '1');

  const name = page.locator('.preset-name-row input');
  await name.fill('ドラム五つ');
  await name.press('Tab');
  assert.equal(await name.getAttribute('aria-invalid'), 'true');
  // Something else renders the page; the refused text comes back with its error.
  await page.evaluate(() => window.fakeApp.events.push({ event: 'confirm', state: 2, action: 1 }));
  await page.waitForFunction(() => window.fakeApp.events.length === 0);
  await page.waitForFunction(() => document.querySelector('.preset-name-row input')?.value === 'ドラム五つ');
  assert.equal(await page.locator('.preset-name-row .field-error').innerText(), 'Up to 12 characters');
  await page.keyboard.press('Control+s');
  await page.locator('.notice.error', { hasText: 'Fix the invalid field to write' }).waitFor();
  assert.equal((await calls(page, 'config_commit_slot')).length + (await calls(page, 'config_commit')).length, 0);
  assert.equal((await calls(page, 'config_set')).length, 0, 'a refused name is never sent');
  assert.deepEqual(problems, []);
  await context.close();
});

test('dialogs come one at a time; a quit request asks once and answers the app', async () => {
  const { context, page, problems } = await openPage();
  const name = page.locator('.preset-name-row input');
  await name.fill('Drums');
  await name.press('Enter');
  await page.locator('.unwritten', { hasText: 'Preset 1 not written' }).waitFor();

  await page.evaluate(() => window.fakeApp.emit('quit-requested'));
  const dialog = page.locator('.confirm[role="alertdialog"]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('p').innerText(), 'Unwritten edits will be lost.');
  await page.evaluate(() => window.fakeApp.emit('quit-requested'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await page.locator('.confirm').count(), 1, 'a second request adds no second dialog');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.fakeApp.quit === 'cancelled');
  assert.equal(await page.locator('.confirm').count(), 0);

  await page.evaluate(() => window.fakeApp.emit('quit-requested'));
  await dialog.locator('button', { hasText: 'Quit' }).click();
  await page.waitForFunction(() => window.fakeApp.quit === 'confirmed');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the unit asks on its own screen; a sheet takes focus and gives it back', async () => {
  const { context, page, problems } = await openPage();
  await page.evaluate(() => window.fakeApp.events.push({ event: 'confirm', state: 1, action: 1 }));
  await page.locator('.unit-ask', { hasText: 'Hold the right button on KORVEN for a second' }).waitFor();
  await page.screenshot({ path: join(tmpdir(), 'korven-frame-unitask.png') });
  await page.evaluate(() => window.fakeApp.events.push({ event: 'confirm', state: 3, action: 1 }));
  await page.locator('.unit-ask').waitFor({ state: 'detached' });
  await page.locator('.notice', { hasText: 'Cancelled on KORVEN' }).waitFor();

  await page.locator('[data-control="pot:2"]').click();
  const gear = page.locator('.preferences-button');
  await gear.focus();
  await gear.press('Enter');
  await page.locator('.sheet[role="dialog"]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('sheet-close')), true);
  assert.equal(await page.locator('.header').evaluate((h) => h.inert), true);
  await page.keyboard.press('Escape');
  await page.locator('.sheet').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('preferences-button')), true);
  assert.equal(await page.locator('.top-panel [aria-pressed="true"]').getAttribute('data-control'), 'pot:2', 'Escape closed the sheet, not the selection');
  assert.deepEqual(problems, []);
  await context.close();
});
