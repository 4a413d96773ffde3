// What a screen reader, a keyboard and a small window get from the page, against korven-app with its
// virtual unit: every control of the Edit, Device, OSC and Preferences screens has a name the user can
// use (read from Chromium's own accessibility tree), the Device page's panel plays the unit from the
// keyboard, and at 1180 by 780 nothing is cut. Screenshots go to KORVEN_SHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, waitFor } from './app.js';
import { openOnSim, requireSubject, withoutRefusedCommands } from './harness.js';
import { unnamedControls } from './accessibility.js';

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

// The window the tester found names and fits wanting at.
const SMALL = { width: 1180, height: 780 };

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

// Opens each category of the shown screen in turn; `visit` runs on each.
async function eachCategory(page, visit) {
  const ids = await page.locator('.editor .category-list .category').evaluateAll((l) => l.map((b) => b.dataset.category));
  assert.ok(ids.length > 0, 'the screen has categories');
  for (const id of ids) {
    await page.locator(`.editor .category-list .category[data-category="${id}"]`).click();
    await page.locator(`.editor .category-pane[data-category="${id}"]`).waitFor();
    await visit(id);
  }
}

async function choose(page, trigger, option) {
  await trigger.click();
  await page.locator('.select-list .menu-item', { hasText: option }).click();
  await page.locator('.select-list').waitFor({ state: 'detached' });
}

test('no control on the Edit, Device, OSC and Preferences screens is left without a name the user can use', async (t) => {
  const { page, problems } = await openOnSim(browser, null, { t, viewport: SMALL });
  const found = [];
  const check = async (where) => {
    for (const u of await unnamedControls(page)) found.push(`${where}: ${u.role} ${u.why} ${JSON.stringify(u.name)} ${u.markup}`);
    await shot(page, where.replace(/[^a-z0-9]+/gi, '-'));
  };

  // The preset's own screens, with the MIDI and with the OSC assignments, then one control of each kind.
  await page.keyboard.press('Escape');
  await page.locator('.editor .category-list').waitFor();
  await eachCategory(page, (id) => check(`edit ${id}`));
  await page.locator('.heading-menu .menu-trigger').click();
  await page.locator('.menu-item', { hasText: 'OSC labels' }).click();
  await page.locator('.editor .category-list .category[data-category="assignments"]').click();
  await page.locator('.assign-table .osc-address').first().waitFor();
  await check('edit assignments with OSC labels');
  for (const control of ['fader:1', 'pot:1', 'key:pad:1:1', 'key:ch:1']) {
    await page.locator(`.top-panel [data-control="${control}"]`).click();
    await page.locator('.element-editor').waitFor();
    await eachCategory(page, (id) => check(`edit ${control} ${id}`));
  }
  // A key that types text, the field the tester found named only by its example.
  await page.locator('.top-panel [data-control="key:pad:1:1"]').click();
  await page.locator('.editor .category-list .category').first().click();
  await choose(page, page.getByRole('button', { name: /^Function / }), 'Keyboard');
  await page.locator('.element-editor .layer-switch button', { hasText: /^Text$/ }).click();
  await page.getByRole('textbox', { name: 'Text', exact: true }).waitFor();
  await check('edit key typing text');

  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.editor[data-page="device"]').waitFor();
  await eachCategory(page, (id) => check(`device ${id}`));

  await page.locator('.tabs [data-page="osc"]').click();
  await page.locator('.page-title', { hasText: 'OSC bridge' }).waitFor();
  await eachCategory(page, (id) => check(`osc ${id}`));

  await page.locator('.preferences-button').click();
  await page.locator('.sheet[data-sheet="preferences"]').waitFor();
  await check('preferences');
  await page.locator('.about-links a', { hasText: 'Licenses' }).click();
  await page.locator('.licences .category').first().waitFor();
  await check('licenses');

  assert.deepEqual(found, []);
  assert.deepEqual(withoutRefusedCommands(problems).filter((p) => !/MIDI/.test(p)), []);
});

// Every control_moved event the unit reported from now on, as [kind, index, value].
function reportedMoves(page) {
  const moves = [];
  page.on('response', async (r) => {
    if (!r.url().endsWith('/invoke/poll_events')) return;
    let answer;
    try {
      answer = JSON.parse(await r.text());
    } catch {
      return;
    }
    const walk = (v) => {
      if (Array.isArray(v)) v.forEach(walk);
      else if (v && typeof v === 'object') {
        if (Object.values(v).includes('control_moved')) moves.push([v.kind, v.index, v.value]);
        else Object.values(v).forEach(walk);
      }
    };
    walk(answer);
  });
  return moves;
}

test('on the Device page a key and a fader are played from the keyboard on the virtual unit', async (t) => {
  const { page, problems } = await openOnSim(browser, null, { t, viewport: SMALL });
  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.top-panel .playable').first().waitFor();
  const moves = reportedMoves(page);

  // Tab reaches the panel's one stop; arrows walk to the bottom-left pad (key 1, LED 12).
  await page.locator('.top-panel [data-control][tabindex="0"]').focus();
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Key 1, N36');
  await page.keyboard.down('Space');
  await waitFor(() => moves.some(([kind, index, value]) => kind === 2 && index === 12 && value !== 0), { what: 'the unit reporting key 1 pressed', held: () => moves });
  await page.keyboard.up('Space');
  await waitFor(() => moves.some(([kind, index, value]) => kind === 2 && index === 12 && value === 0), { what: 'the unit reporting key 1 released', held: () => moves });

  // Down to the fader below the pads and the function keys; End takes it to the top of its travel.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const fader = page.locator('.top-panel [data-control="fader:1"]');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-control')), 'fader:1');
  await page.keyboard.press('End');
  await page.waitForFunction(() => document.querySelector('[data-control="fader:1"] .control-value')?.textContent === '127');
  await waitFor(() => moves.some(([kind, index, value]) => kind === 0 && index === 1 && value === 127), { what: 'the unit reporting fader 1 at the top', held: () => moves });
  assert.equal(await fader.getAttribute('aria-valuenow'), '100');
  await shot(page, 'device-played-from-the-keyboard');
  assert.deepEqual(withoutRefusedCommands(problems).filter((p) => !/MIDI/.test(p)), []);
});

test('at 1180 by 780 the tables, the palette, the labels and the scroll-down button fit', async (t) => {
  const { page, problems } = await openOnSim(browser, null, { t, viewport: SMALL });
  const overflow = (selector) => page.locator(selector).first().evaluate((n) => n.scrollWidth - n.clientWidth);

  // Preset 5's keys have dim idle colours: their note widens the colour column.
  await page.keyboard.press('Escape');
  await page.locator('.editor .category-list .category[data-category="assignments"]').click();
  await page.locator('.preset-strip button', { hasText: /^5$/ }).first().click();
  await page.locator('.table-colours .muted').first().waitFor();
  assert.equal(await overflow('.table-scroll'), 0, 'the assignments table is wider than the editor');

  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.editor .category[data-category="general"]').click();
  const label = page.locator('.field > label', { hasText: 'Faders and knobs on preset change' });
  assert.ok((await label.boundingBox()).height <= 50, 'a label on two lines keeps its lines together');
  await page.locator('.editor .category[data-category="lights"]').click();
  const rows = await page.locator('.palette-grid .palette-cell').evaluateAll((cells) => new Set(cells.map((c) => c.offsetTop)).size);
  assert.equal(rows, 1, 'the hue circle on one row');

  await page.locator('.tabs [data-page="osc"]').click();
  await page.locator('.editor .category[data-category="monitor"]').click();
  await page.locator('.osc-stats td.empty', { hasText: 'Nothing received yet' }).waitFor();
  assert.equal(await overflow('.osc-stats'), 0, 'the received counts are wider than the editor');

  // A window a little shorter shows the button that scrolls to the rest of the drawing: it stays off the plate.
  await page.setViewportSize({ width: SMALL.width, height: 740 });
  await page.locator('.device[data-more] .drawing-more').waitFor();
  const plate = await page.locator('.top-panel .plate').boundingBox();
  const more = await page.locator('.drawing-more').boundingBox();
  assert.ok(more.x >= plate.x + plate.width || more.y >= plate.y + plate.height, `the button ${JSON.stringify(more)} on the plate ${JSON.stringify(plate)}`);
  await shot(page, 'small-window');
  assert.deepEqual(withoutRefusedCommands(problems).filter((p) => !/MIDI/.test(p)), []);
});
