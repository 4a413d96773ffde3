// Input under renders: korven-app with its virtual unit, the page drawn every 16 ms
// ("?render-every=16"). Every key typed, menu chosen, bench key pressed and range dragged
// must arrive once, as the user gave it; nothing is typed, opened or pressed a second time.
// Prints how long the page took to show each input (keydown or press to the next frame).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';

const SIM = process.env.KORVEN_SIM;
requireSubject({ env: ['KORVEN_APP', 'KORVEN_SIM'] });

let browser;
const lags = [];

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (lags.length) {
    const sorted = [...lags].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
    console.log(`input under renders: ${sorted.length} inputs, first visible change p50 ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${sorted.at(-1).toFixed(1)} ms`);
  }
});

// Records, in the page, the time from each key or press to the frame after the page answered it.
function meterLag() {
  window.inputLags = [];
  const frameAfter = (start) => requestAnimationFrame(() => window.inputLags.push(performance.now() - start));
  document.addEventListener('input', (e) => frameAfter(window.lastKeyAt ?? e.timeStamp), true);
  document.addEventListener('keydown', (e) => (window.lastKeyAt = e.timeStamp), true);
  document.addEventListener('pointerdown', (e) => (window.lastPressAt = e.timeStamp), true);
  new MutationObserver((records) => {
    if (window.lastPressAt === undefined) return;
    if (records.some((r) => [...r.addedNodes].some((n) => n.nodeType === 1 && n.matches('.menu')))) {
      frameAfter(window.lastPressAt);
      window.lastPressAt = undefined;
    }
  }).observe(document.body, { childList: true });
}

async function collectLags(page) {
  const got = await page.evaluate(() => window.inputLags.splice(0));
  lags.push(...got);
  // A generous bound: a render that held the page up would show here by far.
  for (const lag of got) assert.ok(lag < 1000, `an input took ${lag.toFixed(0)} ms to show`);
}

// korven-app and its page drawn every 16 ms; `bench` turns bench mode on first.
async function stressed(t, { bench = false } = {}) {
  const opened = await openOnSim(browser, null, { t });
  const { app, page } = opened;
  if (bench) await page.evaluate(() => localStorage.setItem('korven-tobrin.bench', '1'));
  await page.goto(`${app.origin}/?render-every=16`);
  // The panel is a bare picture until the unit's draft is in; its controls answer only after that.
  await page.locator('.top-panel [data-control="fader:1"]:is(.playable, .selectable)').waitFor({ timeout: 15000 });
  await page.evaluate(meterLag);
  await rendered(page);
  return opened;
}

// Waits for a render: a mark the page never draws is gone once the page has been drawn again.
async function rendered(page) {
  await page.evaluate(() => document.querySelector('main.areas').setAttribute('data-stray', ''));
  await page.waitForFunction(() => !document.querySelector('main.areas')?.hasAttribute('data-stray'), null, { timeout: 5000 });
}

const config = async (app) => (await app.invoke('config_get')).body.config;

async function openCategory(page, pageId, id) {
  await page.locator(`.tabs button[data-page="${pageId}"]`).click();
  await page.locator(`.category[data-category="${id}"]`).click();
  await page.locator(`.category-pane[data-category="${id}"]`).waitFor();
}

// Focuses the field, lets renders land while nothing is typed yet, types key by key, and
// takes the text with Tab: the field keeps focus and every key, and the app gets the text.
async function typeUnderRenders(page, field, text) {
  await field.focus();
  await field.evaluate((n) => n.select());
  await rendered(page);
  assert.equal(await field.evaluate((n) => n === document.activeElement), true, 'a render took the focus away before anything was typed');
  await page.keyboard.type(text, { delay: 20 });
  assert.equal(await field.evaluate((n) => n === document.activeElement), true, 'a render took the focus away while typing');
  assert.equal(await field.inputValue(), text);
  await page.keyboard.press('Tab');
}

const fieldNamed = (page, label) => page.locator('.field', { has: page.locator(':scope > label', { hasText: new RegExp(`^${label}$`) }) }).locator('input');

test('typing into a field of each screen while the page is drawn every 16 ms loses nothing', async (t) => {
  const { app, page, problems } = await stressed(t);
  const cases = [
    {
      what: 'Device page, device name',
      open: () => openCategory(page, 'device', 'general'),
      field: () => fieldNamed(page, 'Device name'),
      text: 'Stage left',
      taken: async () => (await config(app)).device?.name === 'Stage left',
    },
    {
      what: 'Device page, MIDI port name',
      open: () => openCategory(page, 'device', 'general'),
      field: () => fieldNamed(page, 'MIDI port name'),
      text: 'KORVEN Left',
      taken: async () => (await config(app)).usb?.name === 'KORVEN Left',
    },
    {
      what: 'Device page, unit channel',
      open: () => openCategory(page, 'device', 'general'),
      field: () => fieldNamed(page, 'MIDI channel'),
      text: '12',
      taken: async () => (await config(app)).device?.midi_channel === 12,
    },
    {
      what: 'OSC page, receive port',
      open: () => openCategory(page, 'osc', 'receive'),
      field: () => page.locator('.field', { hasText: 'Receive port' }).locator('input'),
      text: '9123',
      taken: async () => JSON.stringify((await config(app)).osc ?? {}).includes('9123'),
    },
    {
      what: 'Edit page, preset name',
      open: () => page.locator('.tabs [data-page="edit"]').click(),
      field: () => page.locator('.preset-name-row input'),
      text: 'Drums',
      taken: async () => (await config(app)).preset?.[0]?.name === 'Drums',
    },
  ];
  for (const c of cases) {
    await c.open();
    await typeUnderRenders(page, c.field(), c.text);
    await waitFor(c.taken, { timeoutMs: 10000 }).catch(() => assert.fail(`${c.what}: the app did not get "${c.text}"`));
  }
  await collectLags(page);
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('the assignment table shows every control again after the preset’s other tabs and a control’s editor', async (t) => {
  const { page, problems } = await stressed(t);
  await page.locator('.tabs [data-page="edit"]').click();
  await page.keyboard.press('Escape');
  const tab = (id) => page.locator(`.editor .category-list [data-category="${id}"]`);
  const rows = () => page.locator('.category-pane[data-category="assignments"] .assign-table tbody tr').count();
  await tab('assignments').click();
  await waitFor(async () => (await rows()) === 32);
  // The next render would mend a table left out of a render: every render's outcome is looked at.
  await page.evaluate(() => {
    window.tablesLeftOut = 0;
    new MutationObserver(() => {
      if (document.querySelector('[data-section="assignments"] .section-body > div:empty')) window.tablesLeftOut += 1;
    }).observe(document.body, { childList: true, subtree: true });
  });
  // Each way away from the table draws its pane, or the whole editor, anew on the way back.
  const away = [
    ['the light tab', () => tab('light').click()],
    ['the starting points', () => tab('mine').click()],
    ['the editors of knob 1 and a key', async () => {
      await page.locator('.top-panel [data-control="pot:1"]').click();
      await page.locator('.top-panel [data-control="key:pad:4:2"]').click();
      await page.keyboard.press('Escape');
    }],
  ];
  for (const [what, go] of away) {
    await go();
    await rendered(page);
    await tab('assignments').click();
    await rendered(page);
    assert.equal(await rows(), 32, `after ${what}`);
    assert.equal(await page.evaluate(() => window.tablesLeftOut), 0, `a render after ${what} left the table out`);
  }
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('a sheet keeps its typed text and its text area the caret while the page is drawn every 16 ms', async (t) => {
  const { page, problems } = await stressed(t);
  await page.locator('.preferences-button').click();
  await page.locator('.sheet button', { hasText: 'Show raw config' }).click();
  await page.locator('.raw-actions button', { hasText: 'Edit' }).click();
  const area = page.locator('.raw-editor');
  await area.focus();
  await area.evaluate((n) => n.setSelectionRange(0, 0));
  await rendered(page);
  await page.keyboard.type('# kept\n', { delay: 20 });
  assert.match(await area.inputValue(), /^# kept\n/);
  assert.deepEqual(await area.evaluate((n) => [n === document.activeElement, n.selectionStart]), [true, 7]);
  await collectLags(page);
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('menus opened while the page is drawn every 16 ms stay open until a choice is made', async (t) => {
  const { app, page, problems } = await stressed(t);
  await openCategory(page, 'device', 'general');
  const shift = page.locator('.field', { hasText: 'Faders and knobs on shift' });
  await shift.locator('.select-trigger').click();
  const jump = page.getByRole('option', { name: /^Jump/ });
  await jump.waitFor();
  await rendered(page);
  assert.equal(await jump.isVisible(), true, 'a render closed the open list');
  await jump.click();
  await waitFor(async () => (await config(app)).device?.shift_pickup === 'jump', { timeoutMs: 10000 });

  // A typed name, then a click on a menu trigger: the click takes the name and opens the menu.
  await page.locator('.tabs [data-page="edit"]').click();
  const name = page.locator('.preset-name-row input');
  await name.focus();
  await name.evaluate((n) => n.select());
  await page.keyboard.type('Keys', { delay: 20 });
  await page.locator('.preset-bar .heading-menu .menu-trigger').click();
  const menu = page.locator('.menu[role="menu"]');
  await menu.waitFor();
  await waitFor(async () => (await config(app)).preset?.[0]?.name === 'Keys', { timeoutMs: 10000 });
  await rendered(page);
  assert.equal(await menu.isVisible(), true, 'the render after the name was taken closed the menu');
  await page.keyboard.press('Escape');
  await collectLags(page);
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('bench keys pressed once each move the inspection on while the page is drawn every 16 ms', async (t) => {
  const { page, problems } = await stressed(t, { bench: true });
  await page.locator('.preferences-button').click();
  await page.locator('.sheet button', { hasText: 'Inspect a device' }).click();
  await page.locator('button', { hasText: 'Start inspection' }).click();
  for (const id of ['identity', 'keys', 'leds']) {
    await page.locator(`.inspect-step-view[data-step="${id}"]`).waitFor({ timeout: 10000 });
    await page.keyboard.press('ArrowRight');
  }
  await page.locator('.inspect-step-view[data-step="faders"]').waitFor({ timeout: 10000 });
  assert.deepEqual(
    await page.locator('.inspect-step').evaluateAll((n) => n.slice(0, 3).map((x) => x.dataset.state)),
    ['pass', 'pass', 'pass'],
  );
  await page.locator('.inspect-actions button', { hasText: 'Abandon' }).click();
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('a range dragged while the page is drawn every 16 ms follows the pointer and keeps its value', async (t) => {
  const { app, page, problems } = await stressed(t);
  await page.locator('.tabs [data-page="edit"]').click();
  await page.locator('.top-panel [data-control="fader:1"]').click();
  const range = page.locator('.element-editor input[type="range"]').first();
  await range.waitFor();
  const box = await range.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 2, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + (box.width * i) / 10, y, { steps: 2 });
  // While held, a render patches the editor around the range: a mark beside it goes.
  await range.evaluate((n) => n.parentElement.setAttribute('data-stray', ''));
  await range.evaluate((n) => new Promise((resolve) => {
    const box = n.parentElement;
    const check = () => (box.hasAttribute('data-stray') ? requestAnimationFrame(check) : resolve());
    check();
  }));
  const held = await range.evaluate((n) => [n === document.querySelector('.element-editor input[type="range"]'), Number(n.value) >= Number(n.max) * 0.9]);
  await page.mouse.up();
  assert.deepEqual(held, [true, true], 'the range was replaced or lost the pointer while held');
  const shown = await range.inputValue();
  await waitFor(async () => JSON.stringify((await config(app)).preset?.[0]?.fader?.[0] ?? {}).length > 2, { timeoutMs: 10000 });
  assert.equal(await range.inputValue(), shown);
  assert.deepEqual(withoutRefusedCommands(problems), []);
});

test('"Add OSC message" puts the focus on the new message\'s address, twice in a row', async (t) => {
  const { app, page, problems } = await stressed(t);
  await page.locator('.tabs [data-page="edit"]').click();
  await page.locator('.top-panel [data-control="fader:3"]').click();
  await page.locator('.element-editor .category-list [data-category="osc"]').click();
  // Fader 3's own section: a message added anywhere else would be a lost click.
  const add = page.locator('.osc-section[data-osc-section="fader:3"] button', { hasText: 'Add OSC message' });
  for (const text of ['/first', '/second']) {
    const before = await page.locator('.osc-action').count();
    await add.click();
    // Keys typed at once go to the new message.
    await page.waitForFunction((n) => document.querySelectorAll('.osc-action').length === n + 1, before);
    await page.waitForFunction(() => document.activeElement?.closest('.osc-action') === [...document.querySelectorAll('.osc-action')].at(-1));
    await page.keyboard.type(text, { delay: 20 });
    await page.keyboard.press('Tab');
    await waitFor(async () => (await app.invoke('mapping_get')).body.mapping.binding.some((b) => b.source === 'fader:3' && b.address === text), { timeoutMs: 10000 }).catch(async () => {
      const fields = await page.locator('.osc-action .osc-action-head input[type="text"]').evaluateAll((n) => n.map((i) => `${i.value} invalid=${i.getAttribute('aria-invalid')}`));
      const notice = await page.locator('.notice').allTextContents();
      const held = (await app.invoke('mapping_get')).body.mapping.binding.filter((b) => b.source === 'fader:3').map((b) => b.address);
      assert.fail(`the app never got ${text}; fields ${JSON.stringify(fields)}, notices ${JSON.stringify(notice)}, the app holds ${JSON.stringify(held)}`);
    });
  }
  const addresses = (await app.invoke('mapping_get')).body.mapping.binding.filter((b) => b.source === 'fader:3').map((b) => b.address);
  assert.deepEqual(addresses.slice(-2), ['/first', '/second']);
  await collectLags(page);
  assert.deepEqual(withoutRefusedCommands(problems), []);
});
