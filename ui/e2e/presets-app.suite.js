// The Device page, "Your presets", the file sections and calibration against korven-app in
// loopback mode with korven-sim as the virtual unit (its own ctest entry: the suite is long). Every test starts from a fresh data folder;
// file dialogs are answered through the app's test hooks.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, waitFor } from './app.js';
import { openOnSim, requireSubject, watchProblems, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const DATA = 'app.ostrelwerk.korven-tobrin';
const SHOTS = process.env.KORVEN_SCREENSHOTS || tmpdir();
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'] });

let browser;
const running = [];

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0)) await stop();
});

// `prepare(dataFolder)` runs before the app starts, to lay out its kept lists.
const openFresh = (prepare) => openOnSim(browser, running, { prepare });

async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `korven-presets-${name}.png`) });
}

const notice = (page, text) => page.locator('.notice', { hasText: text }).waitFor();

async function devicePage(page, category) {
  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.device-title').waitFor();
  if (category) {
    await page.locator(`.category[data-category="${category}"]`).click();
    await page.locator(`.category-pane[data-category="${category}"]`).waitFor();
  }
}

// The next file dialog's answer: a path, or null to close it.
function answerDialog(app, path) {
  return app.hook('dialog/answer', JSON.stringify(path === null ? { cancel: true } : { path }));
}

async function askedDialogs(app) {
  return JSON.parse((await app.hook('dialog/asked')).text);
}

const keptFile = (data) => join(data, 'library', 'presets.json');
const readKept = (data) => JSON.parse(readFileSync(keptFile(data), 'utf8'));

async function yourPresets(page) {
  await page.locator('.tabs [data-page="edit"]').click();
  // With no control selected the editor shows the preset's own tabs.
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.locator('.category[data-category="mine"]').click();
  await page.locator('.category-pane[data-category="mine"] .mine-actions').waitFor();
}

const mineButton = (page, name) => page.locator('.mine-actions button', { hasText: name });
const dialogButton = (page, name) => page.locator('.confirm button', { hasText: name });

test('Your presets: add, add again (keep both), remove, import; names stay text', async () => {
  const { app, data, context, page, problems } = await openFresh();
  await yourPresets(page);
  await page.waitForFunction(() => !document.querySelector('.mine-actions button[disabled]'));
  assert.equal(await page.locator('.kept-entry').count(), 0);

  await mineButton(page, 'Add preset 1').click();
  await notice(page, 'Basic added to Your presets.');
  let kept = readKept(data);
  assert.equal(kept.length, 1);
  assert.equal(kept[0].name, 'Basic');
  assert.match(kept[0].saved, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.match(kept[0].toml, /^\[\[preset\]\]$/m);
  const first = kept[0].id;

  await mineButton(page, 'Add preset 1').click();
  await page.locator('.confirm', { hasText: 'Basic is already in Your presets.' }).waitFor();
  await dialogButton(page, 'Keep both').click();
  await page.locator('.kept-entry').nth(1).waitFor();
  kept = readKept(data);
  assert.deepEqual(kept.map((e) => e.name), ['Basic', 'Basic']);
  assert.notEqual(kept[0].id, first);
  assert.equal(kept[1].id, first);
  await shot(page, 'your-presets-two');

  await page.locator('.kept-entry').first().locator('button', { hasText: 'Remove' }).click();
  await page.locator('.confirm', { hasText: 'Remove Basic from your presets?' }).waitFor();
  await dialogButton(page, 'Remove').click();
  await waitFor(async () => (await page.locator('.kept-entry').count()) === 1);
  assert.deepEqual(readKept(data).map((e) => e.id), [first]);

  const odd = '<img src=x onerror=alert(1)>';
  const file = join(app.configHome, 'odd.toml');
  writeFileSync(file, `[[preset]]\nname = "${odd}"\n`);
  await answerDialog(app, file);
  await mineButton(page, 'Import a file…').click();
  await notice(page, `${odd} added to Your presets.`);
  assert.equal(await page.locator('.kept-entry .kept-name').first().textContent(), odd);
  assert.equal(await page.locator('.kept-list img').count(), 0);

  const plain = join(app.configHome, 'plain.toml');
  writeFileSync(plain, '[device]\nname = "K"\n');
  await answerDialog(app, plain);
  await mineButton(page, 'Import a file…').click();
  await page.locator('.notice.error .notice-text', { hasText: /plain\.toml is not a preset file\.$/ }).waitFor();
  assert.equal(readKept(data).length, 2);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('a broken list is set aside and starts empty; a list that cannot be read disables the buttons and offers Try again', async () => {
  const { data, context, page, problems } = await openFresh((folder) => {
    mkdirSync(join(folder, 'library'), { recursive: true });
    writeFileSync(join(folder, 'library', 'presets.json'), '{}');
  });
  await yourPresets(page);
  await notice(page, 'The list could not be read. It was kept as presets.json.broken and starts empty.');
  assert.ok(existsSync(join(data, 'library', 'presets.json.broken')));
  await page.waitForFunction(() => !document.querySelector('.mine-actions button[disabled]'));

  mkdirSync(keptFile(data));
  await page.reload();
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  await yourPresets(page);
  const again = page.locator('.notice button', { hasText: 'Try again' });
  await again.waitFor();
  assert.equal(await mineButton(page, 'Add preset 1').isDisabled(), true);
  assert.equal(await mineButton(page, 'Import a file…').isDisabled(), true);
  await again.click();
  await again.waitFor();
  assert.equal(await mineButton(page, 'Add preset 1').isDisabled(), true);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

const filesButton = (page, name) => page.locator('.category-pane[data-category="files"] button', { hasText: name });
const noticeText = (page, text) => page.locator('.notice .notice-text', { hasText: text }).waitFor();

// The menu asks for the library when it opens; the open menu shows the list once it arrives.
async function openPresetMenuItem(page, label) {
  await page.locator('.preset-bar .heading-menu .menu-trigger').click();
  await page.locator('.menu-item', { hasText: label }).click();
}

test('the Device page and its files: the title and categories, save a preset, refuse a two-preset file, a library starting point, the factory settings', async () => {
  const { app, context, page, problems } = await openFresh();
  await devicePage(page);
  assert.equal(await page.locator('.device-title').textContent(), 'Virtual');
  const labels = await page.locator('.category .category-label').allTextContents();
  assert.ok(labels.indexOf('Calibration') >= 0 && labels.indexOf('Calibration') < labels.indexOf('Files'), labels.join(','));
  assert.equal(await page.locator('.category[data-category="calibration"] .category-summary').textContent(), 'Not calibrated');
  await devicePage(page, 'files');
  const titles = await page.locator('.category-pane .section-title').allTextContents();
  assert.deepEqual(titles, ['Preset 1, Basic', 'All 8 presets', 'Other devices', 'Everything on KORVEN']);
  await shot(page, 'files-category');

  const saved = join(app.configHome, 'Basic.toml');
  await answerDialog(app, saved);
  await filesButton(page, 'Save preset 1 to a file…').click();
  await noticeText(page, /^Saved .*Basic\.toml with OSC\.$/);
  const asked = (await askedDialogs(app)).at(-1);
  assert.deepEqual([asked.kind, asked.title, asked.name], ['save', 'Save preset', 'Basic.toml']);
  assert.match(readFileSync(saved, 'utf8'), /^\[\[preset\]\]$/m);

  const two = join(app.configHome, 'two.toml');
  writeFileSync(two, 'schema_version = 1\n[[preset]]\nname = "One"\n\n[[preset]]\nname = "Two"\n');
  await answerDialog(app, two);
  await filesButton(page, 'Load a file into preset 1…').click();
  await noticeText(page, 'This file holds 2 presets. Load it under All presets.');

  await page.locator('.tabs [data-page="edit"]').click();
  await openPresetMenuItem(page, 'Load Chromatic pads');
  await noticeText(page, 'Chromatic pads loaded into preset 1.');
  assert.equal(await page.locator('.preset-name-row input').inputValue(), 'Chromatic');

  await devicePage(page, 'files');
  await filesButton(page, 'Load factory settings').click();
  await page.locator('.confirm', { hasText: 'Replace all settings with the factory settings? Calibration stays.' }).waitFor();
  await dialogButton(page, 'Load factory settings').click();
  await noticeText(page, 'Factory settings loaded.');
  assert.match(await page.locator('.category-pane .section-title').first().textContent(), /^Preset 1/);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

// Typed once; done once the app's draft has the name.
async function renamePreset(app, page, text) {
  await page.locator('.tabs [data-page="edit"]').click();
  const name = page.locator('.preset-name-row input');
  await name.fill(text);
  await name.press('Tab');
  await waitFor(async () => (await app.invoke('config_get')).body?.config?.preset?.[0]?.name === text, { timeoutMs: 30000 });
}

test('copy to the other open unit: counted once per click, and edits there are asked about first', async () => {
  const { app, context, page, problems } = await openFresh();
  const sim = await page.evaluate(async () => {
    const c = await window.korvenHost.invoke('connect', { target: 'simulator' });
    await window.korvenHost.invoke('device_select', { id: 'virtual' });
    return c.version.serial;
  });
  await page.reload();
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  await page.locator('.device-menu .device-name', { hasText: /^Virtual$/ }).waitFor();
  await renamePreset(app, page, 'Drums');

  const applied = [];
  page.on('request', (r) => {
    if (r.url().includes('/invoke/preset_apply_all')) applied.push(r.url());
  });
  await devicePage(page, 'files');
  await page.locator('.others-note', { hasText: sim }).waitFor();
  await filesButton(page, /^Preset 1$/).dblclick();
  await noticeText(page, '1 presets copied to 1 devices, not written');
  assert.equal(applied.length, 1);

  await renamePreset(app, page, 'Bass');
  await devicePage(page, 'files');
  await filesButton(page, /^Preset 1$/).click();
  await page.locator('.confirm', { hasText: `Unwritten edits to preset 1 on ${sim} will be lost.` }).waitFor();
  await dialogButton(page, 'Cancel').click();
  await page.locator('.confirm').waitFor({ state: 'detached' });
  assert.equal(applied.length, 1);

  const units = (await app.invoke('devices_list')).body;
  const other = units.find((u) => u.id !== 'virtual');
  assert.deepEqual(units.map((u) => [u.serial, u.changed_presets]).sort(), [[sim, [1]], [units.find((u) => u.id === 'virtual').serial, [1]]].sort());
  await app.invoke('device_select', { id: other.id });
  assert.equal((await app.invoke('config_get')).body.config.preset[0].name, 'Drums');
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

// --- calibration -----------------------------------------------------------------------------


// Controls of the virtual unit, numbered from 1 as its console numbers them.
async function move(page, kind, values) {
  await page.evaluate(
    async ([k, list]) => {
      for (const [n, value] of list) await window.korvenHost.invoke('simulate_control', { kind: k, index: n, value });
    },
    [kind === 'fader' ? 0 : 1, Object.entries(values).map(([n, v]) => [Number(n), v])],
  );
}

const guideLabel = (page, text) => page.locator('.cal-guide-drawing .cal-label', { hasText: text });
const calButton = (page, name) => page.locator('.calibration button', { hasText: name });

async function nextTo(page, place) {
  await calButton(page, 'Next').click();
  await page.locator('.cal-place', { hasText: place }).waitFor();
}

test('calibration: six steps, refused faders, an off-centre knob, centres kept through a write', async () => {
  const { app, context, page, problems } = await openFresh();
  await devicePage(page, 'calibration');
  await move(page, 'fader', { 1: 2000, 2: 2000, 3: 0, 4: 2000 });
  await calButton(page, 'Start calibration').click();
  await page.locator('.cal-place', { hasText: '1/6' }).waitFor();
  assert.equal(await page.locator('.cal-step-title').textContent(), 'All 4 faders to the bottom');

  // The guide follows the controls in place: the focused button stays the same node (marked
  // with a property, as a render takes away attributes it did not draw).
  await calButton(page, 'Discard').evaluate((b) => {
    b.focus();
    b.korvenMark = 'kept';
  });
  await move(page, 'fader', { 1: 20, 2: 20, 4: 20 });
  for (const n of [1, 2, 3, 4]) await guideLabel(page, `${n} OK`).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.korvenMark), 'kept');
  assert.equal(await calButton(page, 'Next').getAttribute('class'), 'action primary');

  await nextTo(page, '2/6');
  await move(page, 'fader', { 1: 4075, 2: 4075, 4: 4075 });
  await guideLabel(page, '4 OK').waitFor();
  assert.equal(await page.locator('.cal-cap').count(), 4);
  await shot(page, 'guide-2of6');
  await nextTo(page, '3/6');
  await noticeText(page, 'Fader 3: moved too little and not saved. Calibrate again.');

  await move(page, 'pot', { 1: 20, 2: 20, 3: 20, 4: 20 });
  await guideLabel(page, '4 OK').waitFor();
  await nextTo(page, '4/6');
  await move(page, 'pot', { 1: 2048, 2: 2048, 3: 2048, 4: 1000 });
  await guideLabel(page, '3 OK').waitFor();
  await nextTo(page, '5/6');
  await move(page, 'pot', { 1: 4075, 2: 4075, 3: 4075, 4: 4075 });
  await guideLabel(page, '4 OK').waitFor();
  await nextTo(page, '6/6');
  await page.locator('.cal-table[data-table="pot"]').waitFor();
  await shot(page, 'review-tables');
  await calButton(page, 'Save calibration').click();
  await noticeText(page, 'Knob 4: the center was not at the click and was not saved.');

  await calButton(page, 'Start calibration').waitFor();
  const faderRows = await page.locator('.cal-table[data-table="fader"] tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  for (const n of [0, 1, 3]) assert.notEqual(faderRows[n][1], '—', `fader ${n + 1} bottom`);
  assert.deepEqual(faderRows[2].slice(1, 3), ['—', '—']);

  const centres = (config) => (config.calibration?.pot ?? []).filter((r) => r.index <= 3).map((r) => r.raw_center);
  const near = (list) => list.length === 3 && list.every((c) => Math.abs(c - 2048) <= 2);
  const draft = (await app.invoke('config_get')).body;
  assert.ok(near(centres(draft.config)), JSON.stringify(draft.config.calibration));
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+s');
  await noticeText(page, 'Written to the device.');
  const fresh = (await app.invoke('config_reload')).body;
  assert.ok(near(centres(fresh.config)), JSON.stringify(fresh.config.calibration));
  assert.deepEqual(withoutRefusedCommands(problems), []);

  await calButton(page, 'Start calibration').click();
  await page.locator('.cal-place', { hasText: '1/6' }).waitFor();
  const unitState = async () => (await app.invoke('device_status')).body.state;
  assert.equal(await unitState(), 'Calibrating');
  await calButton(page, 'Discard').click();
  await calButton(page, 'Start calibration').waitFor();
  await waitFor(async () => (await unitState()) === 'Idle', { everyMs: 200 });
  await context.close();
});
