// (ctest entry ui_e2e_editors) The editor screens against korven-app in loopback mode and its korven-sim child:
// what the fader, knob and key editors, the shift rows, the preset's light, the
// assignment table and copy and paste do to the document and the panel.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchChromium, runScenario, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
const DATA = 'app.ostrelwerk.korven-tobrin';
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

const openFresh = () => openOnSim(browser, running);

const control = (page, id) => page.locator(`.top-panel [data-control="${id}"]`);
const group = (page, name) => page.locator('.element-editor').getByRole('group', { name, exact: true });

async function labelIs(page, id, text) {
  await page.waitForFunction(
    ([sel, want]) => (document.querySelector(sel)?.getAttribute('aria-label') ?? '').endsWith(`, ${want}`),
    [`.top-panel [data-control="${id}"]`, text],
  );
}

// Opens the select once and takes the option; done when the trigger shows it.
async function choose(page, name, option) {
  const trigger = group(page, name).locator('.select-trigger').first();
  await trigger.click();
  await page.getByRole('option', { name: new RegExp(`^${option}`) }).click();
  await waitFor(async () => (await trigger.innerText()).trim() === option);
}

async function typeInto(input, text) {
  await input.fill(text);
  await input.press('Tab');
}

// The document the page holds now, as the app last answered it.
async function documentOf(app) {
  const { body } = await app.invoke('config_get');
  return body.config;
}

test('fader and knob editor: CC, resolution with the CC memory, dead zones', async () => {
  const { app, context, page, problems } = await openFresh();
  await control(page, 'fader:2').click();
  await page.locator('.element-editor .editor-heading', { hasText: /^Fader 2$/ }).waitFor();
  await labelIs(page, 'fader:2', 'CC17');

  await typeInto(group(page, 'Sends').locator('input').first(), '40');
  await labelIs(page, 'fader:2', 'CC40');
  await group(page, 'Resolution').getByRole('button', { name: '14-bit' }).click();
  await page.locator('.notice', { hasText: 'CC 40 → 8. 14-bit uses CC 0–31 and sends the fine half on CC + 32.' }).waitFor();
  await labelIs(page, 'fader:2', 'CC8/40');
  assert.equal(await group(page, 'Sends').locator('input').first().inputValue(), '8');
  await group(page, 'Resolution').getByRole('button', { name: '7-bit' }).click();
  await labelIs(page, 'fader:2', 'CC40');
  // The live guide beside the graph follows the unit's fader, through the renders above.
  await app.invoke('simulate_control', { kind: 0, index: 1, value: 4095 });
  await page.locator('.live-gauge .gauge-text', { hasText: /^127$/ }).waitFor();

  await control(page, 'pot:1').click();
  await page.locator('.element-editor .editor-heading', { hasText: /^Knob 1$/ }).waitFor();
  await typeInto(group(page, 'Low end').locator('input[type="text"]'), '20');
  await page.locator('.travel-note', { hasText: '80% of travel active' }).waitFor();
  await typeInto(group(page, 'High end').locator('input[type="text"]'), '30');
  await page.locator('.travel-note', { hasText: '50% of travel active' }).waitFor();
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('knob Split row, and undo and redo of an editor change', async () => {
  const { app, context, page, problems } = await openFresh();
  const pot1 = async () => (await documentOf(app)).preset[0].pot?.[0] ?? {};
  await control(page, 'pot:1').click();
  await page.locator('.element-editor .editor-heading', { hasText: /^Knob 1$/ }).waitFor();
  assert.equal(await group(page, 'Left').count(), 0);
  // Knobs 2-4 hold CC 21-23, so the left half takes the next free CC with no meaning of its own.
  await group(page, 'Mode').getByRole('button', { name: 'Split' }).click();
  await labelIs(page, 'pot:1', 'CC20/24');
  assert.equal(await group(page, 'Left').locator('input').first().inputValue(), '24');
  assert.equal(await group(page, 'Right').locator('input').first().inputValue(), '20');
  assert.equal(await group(page, 'Sends').count(), 0);
  assert.deepEqual([(await pot1()).mode, (await pot1()).cc_left], ['split', 24]);

  // The frame's undo takes the change back on the panel, in the editor and in the document; redo restores it.
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await control(page, 'pot:1').click();
  await page.keyboard.press('Control+z');
  await labelIs(page, 'pot:1', 'CC20');
  await waitFor(async () => (await pot1()).mode !== 'split');
  await group(page, 'Sends').waitFor();
  assert.equal(await group(page, 'Mode').getByRole('button', { name: 'Normal' }).getAttribute('aria-pressed'), 'true');
  await page.locator('header').getByRole('button', { name: 'Redo', exact: true }).click();
  await labelIs(page, 'pot:1', 'CC20/24');
  await waitFor(async () => (await pot1()).mode === 'split' && (await pot1()).cc_left === 24);
  await group(page, 'Left').first().waitFor();

  // Back to Normal: an absolute knob again, its CC kept.
  await group(page, 'Mode').getByRole('button', { name: 'Normal' }).click();
  await labelIs(page, 'pot:1', 'CC20');
  await waitFor(async () => ((await pot1()).mode ?? 'absolute') === 'absolute' && ((await pot1()).cc ?? 20) === 20);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('key editor: a recorded shortcut, the risky-shortcut caution and SysEx checks; written with Ctrl+S', async () => {
  const { app, context, page, problems } = await openFresh();
  await control(page, 'key:pad:1:1').click();
  await choose(page, 'Function', 'Keyboard');
  await group(page, 'Keystroke').getByRole('button', { name: 'Record' }).click();
  await group(page, 'Keystroke').getByRole('button', { name: 'Press the keys' }).waitFor();
  await page.keyboard.press('Control+Shift+KeyK');
  await page.waitForFunction(() => document.querySelector('.element-editor [aria-label="Keystroke"]')?.value === 'ctrl+shift+k');
  await labelIs(page, 'key:pad:1:1', 'KBD');

  await control(page, 'key:pad:1:2').click();
  await choose(page, 'Function', 'Keyboard');
  await typeInto(page.locator('.element-editor [aria-label="Keystroke"]'), 'gui+w');
  await page.locator('.element-editor .caution', { hasText: 'gui+w quits, closes or interrupts on most computers' }).waitFor();

  await control(page, 'key:pad:1:3').click();
  await choose(page, 'Function', 'SysEx');
  const sysex = page.locator('.element-editor [aria-label="SysEx"]');
  await typeInto(sysex, 'F0 7D');
  await page.locator('.element-editor .field-error', { hasText: 'Hex bytes F0 … F7, up to 32' }).waitFor();
  const held = (await documentOf(app)).preset[0].key.find((k) => k.id === 'pad:1:3');
  assert.equal(held.sysex ?? null, null);
  await typeInto(sysex, ' F07D01F7 ');
  await waitFor(async () => (await documentOf(app)).preset[0].key.find((k) => k.id === 'pad:1:3').sysex === 'F07D01F7');

  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await waitFor(async () => (await app.invoke('config_get')).body.dirty === true);
  await page.keyboard.press('Control+s');
  await waitFor(async () => (await app.invoke('config_get')).body.dirty === false, {
    timeoutMs: 15000,
    what: 'the draft written (dirty false)',
    held: async () => (await app.invoke('config_get')).body?.changed_presets,
  });
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();

  const flash = join(app.configHome, DATA, 'virtual-flash.bin');
  const ended = new Promise((resolve) => app.child.once('exit', (code) => resolve(code)));
  app.child.kill('SIGTERM');
  assert.equal(await ended, 0);
  let lines = [];
  await waitFor(async () => {
    lines = await runScenario(flash, 'config-grep ctrl+shift+k\n').catch(() => []);
    return lines.length > 0;
  });
  assert.ok(lines.some((l) => l.endsWith('keystroke = "ctrl+shift+k"')), lines.join('\n'));
});

test('a key set to Keyboard without a shortcut: its field says why, and Write brings the issue into view at 1180×780', async () => {
  const { context, page, problems } = await openFresh();
  await page.setViewportSize({ width: 1180, height: 780 });
  await control(page, 'key:pad:1:1').click();
  await choose(page, 'Function', 'Keyboard');
  const shortcut = page.locator('.element-editor [aria-label="Keystroke"]');
  await page.waitForFunction(() => document.querySelector('.element-editor [aria-label="Keystroke"]')?.getAttribute('aria-invalid') === 'true');
  const issue = page.locator('.messages .issues li.error').first();
  const note = group(page, 'Keystroke').locator('.field-error');
  assert.equal(await note.isVisible(), true);
  assert.equal(await note.innerText(), await issue.locator('.issue-text').innerText());

  const write = page.locator('.header .write-button');
  assert.equal(await write.getAttribute('aria-disabled'), 'true');
  // Greyed, yet it takes the click (the locator's click waits for a button that is not greyed).
  const at = await write.boundingBox();
  await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
  await page.locator('.messages .notice', { hasText: 'Fix the listed issues before writing.' }).waitFor();
  const inView = (n) => {
    const r = n.getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
  };
  await waitFor(() => issue.evaluate(inView));
  assert.equal(await issue.locator('button.where').evaluate((b) => b === document.activeElement), true);

  // Typed into, the field says what it says of the typed text; the shortcut taken, Write writes.
  await shortcut.fill('ctrl+k');
  assert.equal(await shortcut.getAttribute('data-issue'), null);
  await shortcut.press('Tab');
  await page.waitForFunction(() => !document.querySelector('.messages .issues li.error'));
  assert.equal(await write.isEnabled(), true);
  assert.equal(await write.getAttribute('aria-disabled'), null);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('shift rows, the assignment table and its clashes', async () => {
  const { app, context, page, problems } = await openFresh();
  await control(page, 'key:fn:1').click();
  await choose(page, 'Function', 'Shift');
  await group(page, 'Borrow from preset').getByRole('button', { name: '2', exact: true }).waitFor();
  assert.equal(await group(page, 'Borrow from preset').getByRole('button', { name: '2', exact: true }).getAttribute('aria-pressed'), 'true');
  assert.equal(await group(page, 'Borrow from preset').getByRole('button', { name: '1', exact: true }).isDisabled(), true);
  await group(page, 'Affected controls').getByRole('button', { name: 'None' }).click();
  await page.locator('.shift-reach', { hasText: /^nothing$/ }).waitFor();
  await page.locator('.shift-grid [data-chip="pot:1"]').click();
  await page.locator('.shift-reach', { hasText: /^1 knob$/ }).waitFor();
  assert.equal(await page.locator('.shift-grid [data-chip="key:fn:1"]').isDisabled(), true);
  await page.locator('.element-editor').getByRole('button', { name: 'Show shifted controls' }).click();
  await page.locator('.top-panel [data-control="pot:1"] .shift-target').waitFor();
  assert.equal(await page.locator('.top-panel [data-control="pot:2"] .shift-target').count(), 0);
  const fn1 = (await documentOf(app)).preset[0].key.find((k) => k.id === 'fn:1');
  assert.deepEqual([fn1.mode, fn1.shift_preset, fn1.shift_keys, fn1.shift_faders, fn1.shift_pots], ['shift', 2, 0, 0, 1]);

  // A band started on an unpressed chip turns on every chip it covers.
  const box = async (id) => page.locator(`.shift-grid [data-chip="${id}"]`).boundingBox();
  const [second, third] = [await box('pot:2'), await box('pot:3')];
  await page.mouse.move(second.x + second.width / 2, second.y + 4);
  await page.mouse.down();
  await page.mouse.move(second.x + second.width, second.y + second.height - 2, { steps: 3 });
  await page.mouse.move(third.x + third.width / 2 + 4, third.y + third.height - 2, { steps: 3 });
  await page.mouse.up();
  await waitFor(async () => (await documentOf(app)).preset[0].key.find((k) => k.id === 'fn:1').shift_pots === 7);
  await page.locator('.shift-reach', { hasText: /^3 knobs$/ }).waitFor();

  // A band started on empty space beside the knob chips: it sets them unless all it covers are on, then clears them.
  const fourth = await box('pot:4');
  const start = { x: fourth.x + fourth.width + 8, y: fourth.y + 2 };
  assert.equal(await page.evaluate(({ x, y }) => {
    const at = document.elementFromPoint(x, y);
    return Boolean(at && at.closest('.shift-grid') && !at.closest('[data-chip]'));
  }, start), true, 'the band starts on the grid, not on a chip');
  const band = async (from, to) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 3 });
    await page.mouse.move(to.x, to.y, { steps: 3 });
    await page.mouse.up();
  };
  await band(start, { x: third.x + third.width / 2 - 4, y: fourth.y + fourth.height - 2 });
  await waitFor(async () => (await documentOf(app)).preset[0].key.find((k) => k.id === 'fn:1').shift_pots === 15);
  await page.locator('.shift-reach', { hasText: /^4 knobs$/ }).waitFor();
  const first = await box('pot:1');
  await band(start, { x: first.x + 2, y: fourth.y + fourth.height - 2 });
  await waitFor(async () => (await documentOf(app)).preset[0].key.find((k) => k.id === 'fn:1').shift_pots === 0);
  await page.locator('.shift-reach', { hasText: /^nothing$/ }).waitFor();
  await page.locator('.shift-grid [data-chip="pot:1"]').click();
  await page.locator('.shift-reach', { hasText: /^1 knob$/ }).waitFor();

  await control(page, 'pot:1').click();
  await page.locator('.element-editor [data-category="shift"]').first().click();
  await page.locator('.element-editor .shift-via', { hasText: 'via preset 2' }).waitFor();

  // A clash: pad:1:1 takes the note key 2 (pad:4:2) plays.
  await control(page, 'key:pad:1:1').click();
  await typeInto(group(page, 'Sends').locator('input.num').first(), '37');
  await page.keyboard.press('Escape');
  await page.locator('[data-category="assignments"]').first().click();
  await page.locator('.clash-count', { hasText: '2 controls share a message' }).waitFor();
  for (const id of ['pad:1:1', 'pad:4:2']) {
    const row = page.locator(`.assign-table tr[data-id="${id}"]`);
    assert.match(await row.getAttribute('class'), /clash/);
    assert.equal(await row.locator('.clash-mark').innerText(), 'Shares Note 37');
  }

  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

const padFill = (page, id) =>
  page.evaluate((sel) => {
    const g = document.querySelector(sel);
    const rect = g && [...g.querySelectorAll('rect')].find((r) => /^#/.test(r.getAttribute('fill') ?? ''));
    return rect ? rect.getAttribute('fill') : null;
  }, `.top-panel [data-control="key:${id}"]`);

test('key colours, the background light on the Device page and a sequence started from the showcase', async () => {
  const { app, context, page, problems } = await openFresh();
  await control(page, 'key:pad:2:2').click();
  await typeInto(page.locator('.swatch[data-state="idle"] .color-code'), '#202020');
  await page.locator('.swatch[data-state="idle"] .swatch-label', { hasText: /^Idle \(dim\)$/ }).waitFor();

  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.locator('[data-category="light"]').first().click();
  const ambient = page.locator('[data-section="ambient"]');
  await ambient.getByRole('group', { name: 'Light', exact: true }).getByRole('button', { name: 'On' }).click();
  await ambient.locator('.select-trigger').first().click();
  await page.getByRole('option', { name: 'Wave', exact: true }).click();
  await waitFor(async () => (await ambient.locator('.select-trigger').first().innerText()).trim() === 'Wave');
  assert.equal((await documentOf(app)).preset[0].ambient.kind, 'wave');
  await page.locator('header').getByRole('button', { name: 'Device', exact: true }).click();
  const seen = new Set();
  await waitFor(async () => {
    seen.add(await padFill(page, 'pad:1:1'));
    return seen.size >= 3;
  }, { timeoutMs: 10000, everyMs: 100 });

  // A sequence without steps, set from outside the page.
  const config = await documentOf(app);
  config.preset[0].ambient = { kind: 'sequence' };
  delete config.preset[0].scene;
  assert.equal((await app.invoke('config_set', { config })).status, 200);
  await page.reload();
  await control(page, 'key:pad:1:1').waitFor({ timeout: 15000 });
  await page.locator('header').getByRole('button', { name: 'Edit', exact: true }).click();
  // Start-up selects a control; the preset's light shows with nothing selected.
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.locator('[data-category="light"]').first().click();
  await page.getByRole('button', { name: 'Start from the showcase' }).click();
  await waitFor(async () => (await page.locator('.scene-step').count()) === 12);
  assert.equal(await page.getByRole('button', { name: 'Add step' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Start from the showcase' }).count(), 0);
  const steps = (await documentOf(app)).preset[0].scene;
  assert.deepEqual([steps.length, steps[11].color, steps[11].direction, steps[11].time_ms, steps[11].blend_ms], [12, '#A0E8FF', 'left', 10000, 3000]);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('copy and paste of faders, and a key reset from its context menu', async () => {
  const { app, context, page, problems } = await openFresh();
  await control(page, 'fader:1').click();
  await typeInto(group(page, 'Sends').locator('input').first(), '7');
  await labelIs(page, 'fader:1', 'CC7');
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await control(page, 'fader:1').click();
  await page.keyboard.press('Control+c');
  await page.locator('.notice', { hasText: 'Copied' }).waitFor();
  await control(page, 'fader:2').click();
  await control(page, 'fader:4').click({ modifiers: ['Shift'] });
  await page.locator('.element-editor .editor-heading', { hasText: '3 faders' }).waitFor();
  await page.keyboard.press('Control+v');
  for (const n of [2, 3, 4]) await labelIs(page, `fader:${n}`, 'CC7');
  assert.deepEqual((await documentOf(app)).preset[0].fader.map((f) => f.cc), [7, 7, 7, 7]);

  // Preset 4 starts with coloured fn keys; a changed one goes back to them.
  await page.locator('.preset-strip [data-slot="4"]').click();
  await control(page, 'key:fn:1').click();
  await typeInto(page.locator('.swatch[data-state="idle"] .color-code'), '#123456');
  await waitFor(async () => (await documentOf(app)).preset[3].key.find((k) => k.id === 'fn:1').led?.idle === '#123456');
  // The context menu stays open across the renders that land meanwhile.
  await control(page, 'key:fn:1').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Reset to default' }).click();
  await waitFor(async () => {
    const fn1 = (await documentOf(app)).preset[3].key.find((k) => k.id === 'fn:1');
    return fn1.led?.idle === '#555555' && fn1.led?.pressed === '#FFFFFF';
  }, { timeoutMs: 30000 });

  // OSC labels and table on preset 4: its own messages where it has them, else the mapping's built-in addresses.
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.locator('[data-category="assignments"]').first().click();
  await page.locator('.preset-bar .heading-menu .menu-trigger').click();
  await page.getByRole('menuitem', { name: 'OSC labels' }).click();
  await page.locator('.assign-table th', { hasText: 'Address' }).first().waitFor({ timeout: 30000 });
  await labelIs(page, 'fader:1', 'fader/1');
  await labelIs(page, 'key:pad:4:1', 'cue/H… start'); // /cue/H13/start, shortened and split
  await labelIs(page, 'key:fn:1', 'reset');
  const faderRow = page.locator('.assign-table tr[data-kind="fader"][data-id="1"] td');
  assert.equal(await faderRow.nth(2).textContent(), '/korven/fader/1  /korven/fader/1/raw');
  assert.equal(await faderRow.nth(5).innerText(), 'Change');
  const fnRow = page.locator('.assign-table tr[data-id="fn:1"] td');
  // OSC is off in the app's settings, so nothing sends.
  assert.deepEqual(await fnRow.allInnerTexts(), ['Key 17', 'Off', '/reset', 'QLab', '', 'Press']);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});
