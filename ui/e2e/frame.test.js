// The frame in Chromium over a fake app (e2e/fixtures/fakeApp.js): the page's own
// flows, without korven-app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fixtureSuite, watchProblems } from './harness.js';
import { waitFor } from './app.js';

const suite = fixtureSuite('frame.js');

// `feed`: the release feed the page reads and is answered; `query`: the fixture's other switches.
async function openPage({ feed = null, query = '' } = {}) {
  const context = await suite.browser.newContext({ viewport: { width: 1280, height: 900 } });
  if (feed) await context.route('**/latest.json', (route) => route.fulfill({ json: feed }));
  const page = await context.newPage();
  const problems = watchProblems(page);
  const params = new URLSearchParams(query);
  if (feed) params.set('feed', 'latest.json');
  await page.goto(`${suite.server.url}/${String(params) ? `?${params}` : ''}`);
  await page.locator('.top-panel [data-control="key:pad:1:1"]').waitFor();
  return { context, page, problems };
}

const calls = (page, cmd) => page.evaluate((c) => window.fakeApp.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

// Two frames on: a render asked for before has been drawn, and what the fake app's answers set off has run.
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('the panel is the unit: every control, the OLED, selection by click, box and keys', async () => {
  const { context, page, problems } = await openPage();
  const count = (prefix) => page.locator(`.top-panel [data-control^="${prefix}"]`).count();
  assert.deepEqual([await count('fader:'), await count('pot:'), await count('key:')], [4, 4, 24]);
  assert.match(await page.locator('.device-menu .menu-trigger').innerText(), /Virtual/);
  assert.equal(await page.locator('.top-panel [aria-pressed="true"]').getAttribute('data-control'), 'fader:1', 'the first unit selects fader 1');

  await page.locator('[data-control="key:pad:2:2"]').click();
  await page.locator('[data-control="key:pad:2:4"]').click({ modifiers: ['Shift'] });
  await nextFrames(page);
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
    await nextFrames(page);
  };
  const boxed = () => page.locator('.top-panel [aria-pressed="true"]').evaluateAll((n) => n.map((x) => x.getAttribute('data-control')));
  await box('pot:1', 'key:pad:2:2');
  assert.deepEqual(await boxed(), ['key:pad:1:1', 'key:pad:1:2', 'key:pad:2:1', 'key:pad:2:2']);
  await box('pot:1', 'key:pad:1:2');
  assert.deepEqual(await boxed(), ['pot:1', 'pot:2']);

  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('.top-panel [aria-pressed="true"]') === null);
  await page.screenshot({ path: join(tmpdir(), 'korven-frame-panel.png') });
  assert.deepEqual(problems, []);
  await context.close();
});

test('a clearing made while the unit is still coming up stands: start-up selects nothing over it', async () => {
  // The app has the unit selected already; the page takes it up while the user acts.
  const { context, page, problems } = await openPage({ query: 'selected&hold=connection_get' });
  await page.waitForFunction(() => window.fakeApp.calls.some((c) => c.cmd === 'connection_get'));
  await page.locator('.top-panel').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.releaseHold());
  await page.locator('.top-panel [data-control="fader:1"].selectable').waitFor();
  assert.equal(await page.locator('.top-panel [aria-pressed="true"]').count(), 0);
  await page.locator('[data-category="light"]').first().waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('clicks within one frame are drawn by one render at that frame, showing the last', async () => {
  const { context, page, problems } = await openPage();
  const seen = await page.evaluate(
    () =>
      new Promise((resolve) => {
        // A mark the page never draws: a render takes it away, and it is put back at once.
        const areas = document.querySelector('main.areas');
        const seen = { atOnce: 0, inFrame: 0, shown: null };
        new MutationObserver(() => {
          if (areas.hasAttribute('data-stray')) return;
          seen.inFrame++;
          areas.setAttribute('data-stray', '');
        }).observe(areas, { attributes: true, attributeFilter: ['data-stray'] });
        areas.setAttribute('data-stray', '');
        for (const slot of ['2', '3', '4']) {
          document.querySelector(`.preset-strip [data-slot="${slot}"]`).click();
          if (!areas.hasAttribute('data-stray')) seen.atOnce++;
          areas.setAttribute('data-stray', '');
        }
        // Asked for after the clicks, this frame's callback runs after the render they asked for.
        requestAnimationFrame(() => {
          seen.shown = document.querySelector('.preset-strip [aria-selected="true"]').getAttribute('data-slot');
          resolve(seen);
        });
      }),
  );
  assert.deepEqual(seen, { atOnce: 0, inFrame: 1, shown: '4' });
  assert.deepEqual(problems, []);
  await context.close();
});

test('renders keep the unit drawing in the page, a preset switch included', async () => {
  const { context, page, problems } = await openPage();
  // Taken out and put back would lose its layout: watch for the drawing leaving the page.
  await page.evaluate(() => {
    window.kept = { device: document.querySelector('.device'), drawing: document.querySelector('.top-panel'), text: document.querySelector('.top-panel .control-label'), left: 0 };
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.removedNodes) if (n === window.kept.device || n === window.kept.drawing || n.contains?.(window.kept.device)) window.kept.left++;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.locator('.preset-strip [data-slot="2"]').click();
  await page.locator('.preset-strip [aria-selected="true"][data-slot="2"]').waitFor();
  const kept = await page.evaluate(() => ({
    device: window.kept.device === document.querySelector('.device'),
    drawing: window.kept.drawing === document.querySelector('.top-panel'),
    text: window.kept.text.isConnected,
    left: window.kept.left,
  }));
  assert.deepEqual(kept, { device: true, drawing: true, text: true, left: 0 });
  // The kept drawing still selects with the page's newest state.
  await page.locator('[data-control="key:pad:2:2"]').click();
  await page.locator('[data-control="key:pad:2:3"]').click({ modifiers: ['Shift'] });
  await page.locator('.top-panel [aria-pressed="true"][data-control="key:pad:2:3"]').waitFor();
  assert.equal(await page.locator('.top-panel [aria-pressed="true"]').count(), 2);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the assignment table stays in the page; its cells act on what the newest render shows', async () => {
  const { context, page, problems } = await openPage();
  await page.keyboard.press('Escape');
  await page.locator('[data-category="assignments"]').first().click();
  const note = page.locator('.assign-table tr[data-id="pad:1:1"] input.cell-number').nth(1);
  await note.waitFor();
  await page.evaluate(() => {
    window.keptTable = { table: document.querySelector('.table-scroll'), left: 0 };
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.removedNodes) if (n === window.keptTable.table || n.contains?.(window.keptTable.table)) window.keptTable.left++;
    }).observe(document.body, { childList: true, subtree: true });
  });
  const first = await note.inputValue();
  // A click in a cell's field stays with the field; a click elsewhere on the row selects its control.
  await note.click();
  await note.press('ArrowRight');
  assert.equal(await page.locator('.element-editor').count(), 0);
  assert.equal(await page.locator('.assign-table tr.current').count(), 0);
  await page.locator('.preset-strip [data-slot="2"]').click();
  await page.locator('.preset-strip [aria-selected="true"][data-slot="2"]').waitFor();
  await note.fill('50');
  await note.press('Tab');
  await waitFor(async () => (await note.inputValue()) === '50');
  // Not a number: the cell shows again what this preset sends, not what the cell held when it was made.
  await note.fill('x');
  await note.press('Tab');
  await waitFor(async () => (await note.inputValue()) === '50');
  await page.locator('.preset-strip [data-slot="1"]').click();
  await page.locator('.preset-strip [aria-selected="true"][data-slot="1"]').waitFor();
  await waitFor(async () => (await note.inputValue()) === first);
  assert.deepEqual(await page.evaluate(() => ({ same: window.keptTable.table === document.querySelector('.table-scroll'), left: window.keptTable.left })), { same: true, left: 0 });
  assert.deepEqual(problems, []);
  await context.close();
});

test('preset strip: arrows wrap, the name field refuses more than 12 bytes and keeps the refusal across a render', async () => {
  const { context, page, problems } = await openPage();
  await page.locator('.preset-strip [data-slot="1"]').focus();
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-slot') === '8');
  assert.equal(await page.locator('.preset-strip [aria-selected="true"]').innerText(), '8');
  await page.keyboard.press('Home');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-slot') === '1');
  // The focused tab the user picked is the strip's one tab stop as soon as its render is done.
  await page.evaluate(() => {
    const third = document.querySelector('.preset-strip [data-slot="3"]');
    third.focus();
    third.click();
  });
  await nextFrames(page);
  const stops = await page.evaluate(() => [...document.querySelectorAll('.preset-strip [data-slot]')].map((b) => b.getAttribute('tabindex')));
  assert.deepEqual(stops, ['-1', '-1', '0', '-1', '-1', '-1', '-1', '-1']);

  const name = page.locator('.preset-name-row input');
  await name.fill('ドラム五つ');
  await name.press('Tab');
  assert.equal(await name.getAttribute('aria-invalid'), 'true');
  // The unit's event asks for a render, which waits while the next typed field has the focus and comes
  // once the focus moves on to the sweep. A mark the page never draws tells that it came.
  await page.evaluate(() => document.querySelector('main.areas').setAttribute('data-stray', ''));
  await page.evaluate(() => window.fakeApp.events.push({ event: 'confirm', state: 2, action: 1 }));
  await page.waitForFunction(() => window.fakeApp.events.length === 0);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.type), 'range');
  await page.waitForFunction(() => !document.querySelector('main.areas').hasAttribute('data-stray'));
  // The refused text is still there with its error.
  assert.deepEqual(
    [await name.inputValue(), await name.getAttribute('aria-invalid'), await page.locator('.preset-name-row .field-error').innerText()],
    ['ドラム五つ', 'true', 'Up to 12 bytes: a letter outside A–Z takes 2 or more'],
  );
  await page.keyboard.press('Control+s');
  await page.locator('.notice.error', { hasText: 'Fix the invalid field to write' }).waitFor();
  assert.equal((await calls(page, 'config_commit_slot')).length + (await calls(page, 'config_commit')).length, 0);
  const names = (await calls(page, 'config_set')).map((a) => a.config.preset[0].name);
  assert.ok(!names.includes('ドラム五つ'), 'a refused name is never sent');

  // A key typed past the limit goes nowhere, and the field says why.
  await name.fill('Twelve chars');
  await name.press('End');
  await page.keyboard.type('X');
  assert.equal(await name.inputValue(), 'Twelve chars');
  assert.deepEqual(
    [await page.locator('.preset-name-row .field-error').innerText(), await name.getAttribute('aria-invalid')],
    ['Up to 12 bytes: a letter outside A–Z takes 2 or more', 'false'],
  );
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
  await nextFrames(page);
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

test('a self-update asks first when only a parked unit holds unwritten edits; declining installs nothing', async () => {
  const { context, page, problems } = await openPage({ feed: { app: { version: '1.3.0', notes: 'Writes take half the time.' } } });
  const offer = page.locator('.confirm[aria-label="KORVEN Tobrin 1.3.0 is available"]');
  await offer.waitFor();
  // A second unit open beside the selected one holds the only edits.
  await page.evaluate(() => {
    const parked = window.fakeApp.addUnit('socket:127.0.0.1:6000', 'Second', 'SIM2');
    parked.open = true;
    parked.draft.device.name = 'Edited';
  });
  assert.equal(await page.evaluate(() => window.fakeApp.commands.config_get().dirty), false);
  const ask = page.locator('.confirm[aria-label="Unwritten edits will be lost when Tobrin restarts."]');
  await offer.getByRole('button', { name: 'Update and restart' }).click();
  await ask.waitFor();
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await ask.waitFor({ state: 'detached' });

  // About offers the update again; this time the user goes on.
  await page.locator('.preferences-button').click();
  await page.locator('.sheet .field', { hasText: 'Tobrin' }).getByRole('button', { name: 'Update and restart' }).click();
  await ask.getByRole('button', { name: 'Update' }).click();
  await page.waitForFunction(() => window.fakeApp.quit === 'confirmed');
  assert.equal((await calls(page, 'plugin:korven-release|update_install')).length, 1, 'the declined update installed nothing');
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
  // Focus moves into the sheet: its first control, or its close button when it has none.
  assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('.sheet[role="dialog"]'))), true);
  assert.equal(await page.locator('.header').evaluate((h) => h.inert), true);
  await page.keyboard.press('Escape');
  await page.locator('.sheet').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('preferences-button')), true);
  assert.equal(await page.locator('.top-panel [aria-pressed="true"]').getAttribute('data-control'), 'pot:2', 'Escape closed the sheet, not the selection');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the gear names itself on hover and says nothing more over the sheet it opens', async () => {
  const { context, page, problems } = await openPage();
  const gear = page.locator('.preferences-button');
  const tip = () => gear.evaluate((b) => {
    const s = getComputedStyle(b, '::after');
    return s.display !== 'none' && s.visibility === 'visible' && Number(s.opacity) > 0 ? s.content : null;
  });
  assert.equal(await gear.getAttribute('aria-label'), 'Preferences');
  await gear.hover();
  await waitFor(async () => (await tip()) === '"Preferences"', { what: 'the tooltip', held: tip });
  await gear.click();
  await page.locator('.sheet[aria-label="Preferences"]').waitFor();
  // Held hovered, as an engine that waits for the pointer to move holds it, the gear still shows nothing.
  const cdp = await context.newCDPSession(page);
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.preferences-button' });
  await cdp.send('CSS.enable');
  await cdp.send('CSS.forcePseudoState', { nodeId, forcedPseudoClasses: ['hover'] });
  assert.equal(await gear.evaluate((b) => b.matches(':hover')), true);
  assert.equal(await gear.evaluate((b) => getComputedStyle(b, '::after').display), 'none');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Preferences opens at its full height: nothing moves About from under a click', async () => {
  const { context, page, problems } = await openPage();
  await waitFor(async () => (await calls(page, 'midi_out_ports')).length > 0);
  // The sections of the sheet as first drawn, and About's place then.
  await page.evaluate(() => {
    new MutationObserver((_, observer) => {
      const sheet = document.querySelector('.sheet .preferences');
      if (!sheet) return;
      observer.disconnect();
      window.firstSheet = {
        heads: [...sheet.querySelectorAll('.section-head')].map((h) => h.textContent),
        about: sheet.querySelector('.about-version').getBoundingClientRect().top,
      };
    }).observe(document.body, { subtree: true, childList: true });
  });
  await page.locator('.preferences-button').click();
  await page.locator('.sheet .preferences .section-head', { hasText: 'MIDI' }).waitFor();
  const first = await page.evaluate(() => window.firstSheet);
  const heads = await page.locator('.sheet .preferences .section-head').allTextContents();
  assert.deepEqual(first.heads, heads);
  assert.equal(first.about, await page.locator('.sheet .about-version').evaluate((v) => v.getBoundingClientRect().top));
  assert.deepEqual(problems, []);
  await context.close();
});

test('a MIDI input ticked while the app opens it stays ticked through renders, then follows the app', async () => {
  const { context, page, problems } = await openPage();
  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.category-list [data-category="midi"]').click();
  const box = page.locator('.midi-monitor input[data-port="Keys Out"]');
  await box.waitFor();
  await page.evaluate(() => (window.fakeApp.delays.midi_open = 1500));
  await box.click();
  // Renders while the port opens: each one clears a mark the page never draws.
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => {
      document.querySelector('main.areas').setAttribute('data-stray', '');
      window.fakeApp.events.push({ event: 'confirm', state: 2, action: 1 });
    });
    await page.waitForFunction(() => !document.querySelector('main.areas')?.hasAttribute('data-stray'));
    assert.equal(await box.isChecked(), true, 'the box went back while the port opened');
  }
  await page.locator('[data-section="midiMonitor"] .section-summary', { hasText: 'Keys Out' }).waitFor();
  assert.equal(await box.isChecked(), true);
  assert.equal((await calls(page, 'midi_open')).length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('typing holds renders back; Ctrl+S takes the typed edit and writes the preset', async () => {
  const { context, page, problems } = await openPage();
  const cc = page.locator('[data-scope="fader"] input[type="text"]');
  await cc.fill('40');
  // A render asked for while typing waits: the field keeps its node, text and focus.
  await page.evaluate(() => {
    document.querySelector('[data-scope="fader"] input[type="text"]').__typed = true;
    window.fakeApp.events.push({ event: 'confirm', state: 2, action: 1 });
  });
  await page.waitForFunction(() => window.fakeApp.events.length === 0);
  assert.equal(await cc.evaluate((n) => n.__typed === true && document.activeElement === n), true);
  assert.equal((await page.evaluate(() => window.fakeApp.editPending)), true, 'the app hears of the typed edit');

  await page.keyboard.press('Control+s');
  await page.locator('.notice', { hasText: 'Written to the device.' }).waitFor();
  const set = await calls(page, 'config_set');
  assert.equal(set[set.length - 1].config.preset[0].fader[0].cc, 40);
  assert.deepEqual(await calls(page, 'config_commit_slot'), [{ n: 1 }]);
  assert.equal(await page.locator('.unwritten').count(), 0);
  assert.equal(await page.evaluate(() => window.fakeApp.editPending), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a range being dragged survives the renders its own edits cause', async () => {
  const { context, page, problems } = await openPage();
  const range = page.locator('.test-range');
  await range.evaluate((n) => (n.__kept = true));
  const box = await range.boundingBox();
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + (box.width * i) / 10, box.y + box.height / 2);
  await page.waitForFunction(() => window.fakeApp.calls.filter((c) => c.cmd === 'config_set').length >= 2);
  assert.equal(await range.evaluate((n) => n.__kept === true && n.isConnected), true, 'the same input, still in the page');
  await page.mouse.up();
  // The release lets the whole page render: the header shows the edit.
  await page.locator('.unwritten', { hasText: 'Preset 1 not written' }).waitFor();
  assert.equal(await page.locator('.test-range').inputValue(), '127');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the editor stays in the page across a preset switch; its kept fields check and edit the shown preset', async () => {
  const { context, page, problems } = await openPage();
  const cc = page.locator('[data-scope="fader"] input[type="text"]');
  const before = await cc.inputValue();
  await cc.evaluate((n) => (n.__kept = true));
  await page.locator('.preset-strip [data-slot="2"]').click();
  await page.locator('.preset-strip [aria-selected="true"][data-slot="2"]').waitFor();
  assert.equal(await cc.evaluate((n) => n.__kept === true), true, 'the same field');
  await cc.fill('300');
  await cc.press('Tab');
  await page.locator('[data-scope="fader"] .field-error', { hasText: '0–127' }).waitFor();
  assert.equal(await cc.getAttribute('aria-invalid'), 'true');
  await cc.fill('41');
  await cc.press('Tab');
  await waitFor(async () => {
    const set = await calls(page, 'config_set');
    return set.length > 0 && set[set.length - 1].config.preset[1].fader[0].cc === 41;
  });
  const set = await calls(page, 'config_set');
  assert.equal(String(set[set.length - 1].config.preset[0].fader[0].cc), before, 'preset 1 is left as it was');
  assert.equal(await page.locator('[data-scope="fader"] .field-error').isVisible(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an issue names its place; a click opens that preset and selects the control', async () => {
  const { context, page, problems } = await openPage();
  await page.evaluate(() => {
    window.fakeApp.report = { errors: [], warnings: [{ rule: 'W07', path: 'preset[2].key[0]', message: 'pad:1:1 sends note 36 like `fn:1`' }] };
    // The unit changed by itself: the clean draft is read again, with its report.
    window.fakeApp.events.push({ event: 'config_changed' });
  });
  await page.waitForFunction(() => window.fakeApp.calls.some((c) => c.cmd === 'config_reload'));
  await page.locator('[data-control="pot:1"]').click();
  await page.locator('[data-control="pot:2"]').click();
  await page.keyboard.press('Escape');
  const row = page.locator('.issues li', { hasText: 'Key 13 sends note 36 like Key 17' });
  await page.locator('[data-slot="2"]').click();
  await row.waitFor();
  const where = row.locator('.where');
  assert.equal(await where.innerText(), 'Preset 3, Key 13');
  assert.equal(await where.getAttribute('title'), 'W07 preset[2].key[0]');
  await where.click();
  // The click opens the preset and selects the control on the next render: wait for both.
  await page.locator('.preset-strip [aria-selected="true"]', { hasText: /^3$/ }).waitFor();
  await page.locator('.top-panel [aria-pressed="true"][data-control="key:pad:1:1"]').waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test('on the Device page the panel plays the unit: a fader dragged to the top reads 127 and stays', async () => {
  const { context, page, problems } = await openPage();
  await page.locator('.tabs [data-page="device"]').click();
  await page.locator('.top-panel .playable').first().waitFor();
  const fader = page.locator('[data-control="fader:1"]');
  const box = await fader.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y - 40, { steps: 8 });
  await page.mouse.up();
  const value = page.locator('[data-control="fader:1"] .control-value');
  await page.waitForFunction(() => document.querySelector('[data-control="fader:1"] .control-value')?.textContent === '127');
  // The unit still reports the old place: the screen's value holds.
  await page.evaluate(() => window.fakeApp.events.push({ event: 'control_moved', kind: 0, index: 1, value: 64, full_scale: 127, channel: 1, flags: 0 }));
  await page.waitForFunction(() => window.fakeApp.events.length === 0);
  const sent = await calls(page, 'simulate_control');
  assert.deepEqual(sent[sent.length - 1], { kind: 0, index: 1, value: 4095 });
  await page.screenshot({ path: join(tmpdir(), 'korven-frame-device.png') });
  assert.notEqual(await value.textContent(), '', 'a value is shown');
  assert.deepEqual(problems, []);
  await context.close();
});
