// The Device page, Preferences and the sheets against korven-app with its virtual unit
// (a korven-sim child reached over its socket). Screenshots go to KORVEN_SHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';
import { POLL_MS as DEVICE_POLL_MS } from '../src/frame/devices.js';

const SIM = process.env.KORVEN_SIM;
const SHOTS = process.env.KORVEN_SHOTS || null;
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'] });

let browser;
const running = [];

before(async () => {
  browser = await launchChromium();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  for (const stop of running.splice(0)) await stop();
});

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

const openFresh = (t) => openOnSim(browser, running, { t });

async function openCategory(page, id) {
  if ((await page.locator('.editor[data-page="device"]').count()) === 0) await page.locator('.tabs button[data-page="device"]').click();
  await page.locator(`.category[data-category="${id}"]`).click();
  await page.locator(`.category-pane[data-category="${id}"]`).waitFor();
}

// Typed once and taken with Tab; done when the app has it.
async function typeOnce(field, text, stored) {
  await field.fill(text);
  await field.press('Tab');
  await waitFor(stored, { timeoutMs: 10000 });
}

const fact = (page, label) => page.locator('.facts dt', { hasText: new RegExp(`^${label}$`) }).locator('xpath=following-sibling::dd[1]');

test('the Device page shows the virtual unit reached over its socket, its port name rule and its categories', async (t) => {
  const { app, context, page, problems } = await openFresh(t);
  await openCategory(page, 'firmware');
  await page.locator('.device-title', { hasText: /^Virtual$/ }).waitFor();
  const facts = {
    Firmware: '1.4.1',
    Serial: 'SIM0000000000001',
    'Hardware rev.': 'Pre-production',
    Transport: 'Socket',
    Layout: '4 faders, 4 knobs, 24 keys, 8 presets',
    State: 'Idle',
  };
  for (const [label, value] of Object.entries(facts)) assert.equal(await fact(page, label).textContent(), value, label);
  assert.equal(await page.locator('.facts dt', { hasText: /^Product$/ }).count(), 1);
  // korven-sim over a socket takes no firmware.
  assert.equal(await page.locator('[data-section="firmware"]').count(), 0);

  await openCategory(page, 'general');
  await shot(page, 'device-general');
  const port = page.locator('.field', { hasText: 'MIDI port name' }).locator('input');
  await port.fill('korven x');
  await page.locator('.field-error', { hasText: 'Starts with KORVEN; letters, digits, space . _ -' }).waitFor();
  await typeOnce(port, 'KORVEN Left', async () => (await app.invoke('config_get')).body.config.usb.name === 'KORVEN Left');
  await typeOnce(port, 'KORVEN', async () => {
    const usb = (await app.invoke('config_get')).body.config.usb;
    return usb.name === undefined || usb.name === null;
  });

  await openCategory(page, 'lights');
  await page.locator('[data-section="leds"] .section-summary', { hasText: '60%' }).waitFor();
  await shot(page, 'device-lights');
  await openCategory(page, 'midi');
  await page.locator('button[data-route="trs_thru"]').click();
  await page.locator('.routing-caution', { hasText: 'Loops if TRS out leads back to TRS in.' }).waitFor();
  const midi = (await app.invoke('config_get')).body.config.midi;
  assert.deepEqual([midi.usb_to_trs, midi.trs_to_usb, midi.trs_thru], [false, true, true]);
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('every tap on a drawn key plays on the unit, however short the press', async (t) => {
  const { app, context, page, problems } = await openFresh(t);
  await page.locator('.tabs button[data-page="device"]').click();
  const key = page.locator('.top-panel [data-control="key:pad:1:1"]');
  await key.waitFor();
  // The inspection's tally counts what the unit took: every press and release it reported.
  assert.equal((await app.invoke('inspect_begin')).status, 200);
  const tally = async () => (await app.invoke('inspect_keys')).body.tally['pad:1:1'] ?? { presses: 0, releases: 0 };
  for (let n = 1; n <= 5; n++) {
    // Press and release in one go, as a trackpad tap can.
    await key.evaluate((g) => {
      const at = { bubbles: true, button: 0, pointerId: 1, isPrimary: true };
      g.dispatchEvent(new PointerEvent('pointerdown', at));
      g.dispatchEvent(new PointerEvent('pointerup', at));
    });
    await waitFor(async () => {
      const { presses, releases } = await tally();
      return presses === n && releases === n;
    }, { timeoutMs: 10000 }).catch(async () => assert.fail(`tap ${n}: the unit took ${JSON.stringify(await tally())}`));
  }
  await app.invoke('inspect_end', { saveCalibration: false });
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('a reboot to BOOTSEL asks on the unit: the left button cancels, the right one held reboots', async (t) => {
  const { app, context, page } = await openFresh(t);
  await openCategory(page, 'firmware');
  const ask = page.locator('.unit-ask-title', { hasText: 'Hold the right button on KORVEN for a second' });
  const button = (index, value) => app.invoke('simulate_control', { kind: 3, index, value });
  // The overlay shows at once, the unit asks once the request reaches it, and a press that came before
  // would be its own. The unit's screen proves nothing (a unit just taken up leaves its start screen by
  // itself); its "confirm" event (waiting), as the page's poll takes it, does.
  const asks = (events) => Array.isArray(events) && events.some((e) => e.event === 'confirm' && e.state === 1);
  // Cleared before each click; the listener runs from the start, so an event the page takes early is not missed.
  let unitAsked = false;
  page.on('response', async (r) => {
    if (r.url().endsWith('/invoke/poll_events') && asks(await r.json().catch(() => null))) unitAsked = true;
  });
  // One press (held `holdMs`) once the unit asks.
  const pressOnce = async (index, holdMs, outcome) => {
    await waitFor(() => unitAsked, { timeoutMs: 10000, what: 'the unit asking' });
    await button(index, 1);
    await new Promise((r) => setTimeout(r, holdMs));
    await button(index, 0);
    await outcome.waitFor({ timeout: 10000 });
  };

  unitAsked = false;
  await page.getByRole('button', { name: 'Reboot to BOOTSEL' }).click();
  await ask.waitFor();
  await pressOnce(0, 200, page.locator('.notice.error', { hasText: 'Cancelled on KORVEN' }));
  await ask.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.device-title').count(), 1);
  assert.equal((await app.invoke('connection_get')).status, 200);

  unitAsked = false;
  await page.getByRole('button', { name: 'Reboot to BOOTSEL' }).click();
  await ask.waitFor();
  await pressOnce(1, 1200, page.locator('.notice', { hasText: 'Rebooted into update mode.' }));
  await page.locator('.gate').waitFor();
  await context.close();
});

test('a write that turns the USB keyboard on is answered by holding the drawn right button; Escape stays with the question', async (t) => {
  const { app, context, page, problems } = await openFresh(t);
  const config = (await app.invoke('config_get')).body.config;
  config.usb = { ...(config.usb ?? {}), keyboard_enabled: true };
  assert.equal((await app.invoke('config_set', { config })).status, 200);
  await page.reload();
  await page.locator('.top-panel [data-control="fader:2"].selectable').click();
  await page.locator('.header .write-button').click();
  const ask = page.locator('.unit-ask');
  await ask.waitFor();

  // The drawn right button is there to be held, and nothing covers it.
  const right = ask.locator('[data-unit-button="2"]');
  const box = await right.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-unit-button]')?.dataset.unitButton ?? null, at), '2');
  await shot(page, 'unit-ask-virtual');
  await page.keyboard.press('Escape');
  // Two frames on, a render the key asked for has been drawn.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await ask.count(), 1, 'Escape leaves the question up');
  assert.equal(await page.locator('.top-panel [data-control="fader:2"]').getAttribute('aria-pressed'), 'true', 'Escape reached the editor under the question');

  // Held until the unit takes the answer, as on the unit.
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await ask.waitFor({ state: 'detached', timeout: 15000 });
  await page.mouse.up();
  await waitFor(async () => {
    const { status, body } = await app.invoke('config_get');
    return status === 200 && body.dirty === false && body.config.usb?.keyboard_enabled === true;
  }, { timeoutMs: 15000 });
  assert.deepEqual(withoutRefusedCommands(problems), []);
  await context.close();
});

test('preferences: the theme stays across a reload, Alt-clicks toggle bench mode, licences list their licences', async (t) => {
  const { context, page } = await openFresh(t);
  await page.locator('.preferences-button').click();
  await page.locator('.sheet .layer-switch button', { hasText: /^Light$/ }).click();
  await waitFor(async () => (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) === 'light');
  await shot(page, 'preferences');
  const bench = () => page.evaluate(() => localStorage.getItem('korven-tobrin.bench'));
  const before = await bench();
  const version = page.locator('.about-version');
  await version.click({ modifiers: ['Alt'] });
  assert.equal(await bench(), '1');
  await page.locator('.sheet .section-head', { hasText: 'Bench' }).waitFor();
  await page.locator('.about-version').click({ modifiers: ['Alt'] });
  assert.notEqual(await bench(), '1');
  assert.ok(before === null || before !== '1');

  await page.reload();
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor({ timeout: 15000 });
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light');

  await page.locator('.preferences-button').click();
  await page.locator('.about-links a', { hasText: 'Licenses' }).click();
  await page.locator('.licences .category').first().waitFor();
  const labels = await page.locator('.licences .category').allTextContents();
  assert.ok(labels.some((l) => /^BSD-2-clause \(\d+\)/.test(l)), labels.join(' | '));
  assert.ok(labels.some((l) => /^OFL-1\.1 \(1\)/.test(l)), labels.join(' | '));
  await shot(page, 'licences');
  await page.locator('.licence-search').fill('sodium');
  await waitFor(async () => (await page.locator('.licences .category').count()) === 1);
  // Escape in the search box first empties it, then closes the sheet as anywhere else.
  await page.locator('.licence-search').press('Escape');
  await waitFor(async () => (await page.locator('.licences .category').count()) > 1, { what: 'every licence again' });
  assert.equal(await page.locator('.licence-search').inputValue(), '');
  await page.locator('.licence-search').press('Escape');
  await page.locator('.sheet').waitFor({ state: 'detached' });
  await context.close();
});

test('the raw view applies an edited config.toml and refuses a mistake with its line, changing nothing', async (t) => {
  const { app, context, page } = await openFresh(t);
  let tomlBefore;
  await waitFor(async () => typeof (tomlBefore = (await app.invoke('config_get')).body.toml) === 'string');
  await page.locator('.preferences-button').click();
  await page.getByRole('button', { name: 'Show raw config' }).click();
  await page.locator('.raw-view .code-line').first().waitFor();
  await page.locator('.raw-actions button', { hasText: 'Edit' }).click();
  await page.locator('.raw-editor').fill('schema_version = 1\n[device]\nname = "broken\n');
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.locator('.sheet .notice.error', { hasText: /The file has a mistake at line 3, column \d+\./ }).waitFor();
  assert.equal((await app.invoke('config_get')).body.toml, tomlBefore);

  // The whole file arrives as one paste would: typing 20 KB through Chromium's text input takes
  // seconds per page-full of lines, past the step's limit on a loaded machine.
  await page.locator('.raw-editor').evaluate((area, text) => {
    area.value = text;
    area.dispatchEvent(new Event('input', { bubbles: true }));
  }, tomlBefore.replace('schema_version = 1\n', 'schema_version = 1\n\n[device]\nname = "Raw"\n'));
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.locator('.raw-view .code-line', { hasText: 'name = "Raw"' }).waitFor();
  assert.equal((await app.invoke('config_get')).body.config.device.name, 'Raw');
  await context.close();
});

test('a page whose app has ended says so once and asks for nothing more', async (t) => {
  const { app, page } = await openFresh(t);
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await app.stop();
  await page.locator('.app-ended', { hasText: /^Tobrin has ended; start it again and reload this page$/ }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.shell').count(), 0);
  // Quiet: no request once every poll of the page has come round again. The device list's is the
  // slowest; a page timer of its period, set now, runs after every tick that was due before it.
  const before = asked.length;
  await page.evaluate((ms) => new Promise((r) => setTimeout(r, ms + 1)), DEVICE_POLL_MS);
  assert.deepEqual(asked.slice(before), []);
});
