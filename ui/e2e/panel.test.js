// The unit drawing updated in place (e2e/fixtures/panel.js): the same elements, the
// same result as a fresh drawing, and listeners that act on the newest props.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtureSuite, watchProblems } from './harness.js';

const suite = fixtureSuite('panel.js');

async function openPage() {
  const page = await suite.browser.newPage();
  const problems = watchProblems(page);
  await page.goto(`${suite.server.url}/`);
  await page.waitForFunction(() => window.ready);
  return { page, problems };
}

test('a drawing updated in place equals a fresh drawing of the same props and keeps its label elements', async () => {
  const { page, problems } = await openPage();
  const result = await page.evaluate(() => {
    const noop = () => {};
    const selectedKeys = {
      onSelect: noop,
      onRubberBand: noop,
      labels: { 'fader:1': 'CC16', 'pot:1': 'CC20/24', 'key:pad:1:1': 'Play', 'key:pad:1:2': 'Play Stop' },
      selected: { kind: 'key', ids: ['pad:1:1', 'pad:1:2'] },
      ledColors: { 'pad:1:1': '#FF0000', 'pad:1:2': '#101010' },
    };
    const faderSelected = {
      onSelect: noop,
      onRubberBand: noop,
      labels: { 'fader:2': 'CC17 ch 3' },
      values: { 'fader:2': '64', 'pot:1': '' },
      selected: { kind: 'fader', ids: ['2'] },
      faderPositions: [0.2, 0.8],
      shiftMarks: { sources: ['fn:1'], targets: { key: ['pad:1:1'], fader: ['1'], pot: ['2'] } },
    };
    const cases = {
      bare: {},
      selectedKeys,
      otherLabels: {
        onSelect: noop,
        onRubberBand: noop,
        labels: { 'fader:1': 'CC40', 'pot:1': 'CC8/40', 'key:pad:1:1': 'Rec', 'key:pad:1:2': 'Rec' },
        selected: { kind: 'key', ids: ['pad:1:1'] },
      },
      faderSelected,
      // The same looks with other texts (more, fewer and no label lines) or other key colours.
      relabelled: {
        ...selectedKeys,
        labels: { 'pot:1': 'CC8/40', 'key:pad:1:1': 'Note 36 ch10', 'key:pad:1:3': 'Play Stop' },
        ledColors: { 'pad:1:1': '#00FF00', 'pad:1:3': '#FFFFFF' },
      },
      recoloured: { ...selectedKeys, ledColors: { 'pad:1:2': '#0000FF', 'pad:1:4': '#FFFFFF' } },
      otherValues: { ...faderSelected, labels: { 'fader:2': 'CC1/33', 'pot:2': 'Mod' }, values: { 'fader:2': '12000', 'pot:2': '5' } },
      softkey: { onSelect: noop, onRubberBand: noop, selected: { kind: 'softkey', ids: ['1'] }, softkeyColors: { 2: '#00FF00' }, oledTop: { preset: 2, name: 'Two' } },
      twoKnobs: { potCount: 2, onSelect: noop, onRubberBand: noop },
      playing: { performing: true, onControl: noop, potPositions: [0.3], oledFrame: 'M0 0h1v1h-1z' },
    };
    const mismatches = [];
    const refused = [];
    for (const [from, a] of Object.entries(cases)) {
      for (const [to, b] of Object.entries(cases)) {
        const handle = window.drawPanel(a);
        if (!handle.update(b)) refused.push(`${from}>${to}`);
        else if (!handle.root.isEqualNode(window.drawPanel(b).root)) mismatches.push(`${from}>${to}`);
      }
    }
    // The live layer moved things in between: the update still draws the props.
    const moved = window.drawPanel(cases.faderSelected);
    moved.setLive({ faders: [1, 0, 1, 0], pots: [0, 1], ledColors: { 'pad:1:1': '#00FF00' }, values: { 'fader:2': '3', 'pot:3': '7' } });
    moved.update(cases.faderSelected);
    if (!moved.root.isEqualNode(window.drawPanel(cases.faderSelected).root)) mismatches.push('live>faderSelected');

    // Only the control whose inputs changed is touched.
    const one = window.drawPanel(cases.selectedKeys);
    const watch = new MutationObserver(() => {});
    watch.observe(one.root, { subtree: true, attributes: true, childList: true, characterData: true });
    one.update({ ...cases.selectedKeys, labels: { ...cases.selectedKeys.labels, 'key:pad:1:2': 'Stop' } });
    const touched = [
      ...new Set(
        watch.takeRecords().map((r) => {
          const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          return node.closest('[data-control]')?.getAttribute('data-control') ?? node.getAttribute('class');
        }),
      ),
    ];
    const handle = window.drawPanel(cases.selectedKeys);
    document.getElementById('app').append(handle.root);
    const before = [...handle.root.querySelectorAll('[data-control="key:pad:1:1"] text')];
    const textBefore = before.map((t) => t.textContent);
    handle.update(cases.otherLabels);
    const after = [...handle.root.querySelectorAll('[data-control="key:pad:1:1"] text')];
    return { mismatches, refused, keptText: before.length > 0 && before[0] === after[0], textBefore, text: after.map((t) => t.textContent), touched };
  });
  assert.deepEqual(result.mismatches, []);
  // A change of kind is drawn anew: play mode either way, a different knob count.
  const kindChanges = (r) => /playing|twoKnobs/.test(r) || /^bare>|>bare$/.test(r);
  assert.deepEqual(result.refused.filter((r) => !kindChanges(r)), []);
  assert.ok(result.refused.includes('selectedKeys>playing') && result.refused.includes('selectedKeys>twoKnobs'));
  assert.ok(result.keptText, 'the key label element is kept');
  assert.deepEqual(result.touched, ['key:pad:1:2']);
  assert.notDeepEqual(result.text, result.textBefore);
  assert.deepEqual(problems, []);
  await page.close();
});

test('after an update the listeners use the newest props and the live layer moves the kept elements', async () => {
  const { page, problems } = await openPage();
  await page.evaluate(() => {
    window.calls = [];
    const onSelect = (tag) => (kind, id) => window.calls.push([tag, `${kind}:${id}`]);
    window.handle = window.drawPanel({ onSelect: onSelect('old'), onRubberBand: () => {}, selected: { kind: 'fader', ids: ['1'] } });
    document.getElementById('app').append(window.handle.root);
    window.handle.update({ onSelect: onSelect('new'), onRubberBand: () => {}, selected: null, labels: { 'fader:3': 'CC18' } });
  });
  await page.locator('[data-control="pot:2"]').click();
  // With nothing selected an arrow key selects the focused control.
  await page.locator('[data-control="fader:3"]').focus();
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await page.evaluate(() => window.calls), [
    ['new', 'pot:2'],
    ['new', 'fader:3'],
  ]);

  const capY = () => page.locator('[data-control="fader:3"] rect.outline').getAttribute('y');
  const topY = await page.evaluate(() => window.drawPanel({ faderPositions: [0.5, 0.5, 1] }).root.querySelector('[data-control="fader:3"] rect.outline').getAttribute('y'));
  await page.evaluate(() => window.handle.setLive({ faders: [0.5, 0.5, 1], values: { 'fader:3': '127' } }));
  assert.equal(await capY(), topY);
  assert.equal(await page.locator('[data-control="fader:3"] .control-value').textContent(), '127');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a kept element takes the fresh element\'s attributes, field values, children and listeners', async () => {
  const { page, problems } = await openPage();
  const result = await page.evaluate(() => {
    const { el, morph } = window;
    const log = [];
    const make = (tag, n) =>
      el('div', { class: `row r${n}`, onClick: () => log.push(`${tag} row`) }, [
        el('input', { type: 'text', value: String(n), onChange: (e) => log.push(`${tag} ${e.currentTarget.value}`) }),
        n > 1 ? el('span', { text: `extra ${n}` }) : null,
        el('button', { type: 'button', text: `go ${n}`, onClick: () => log.push(`${tag} go`) }),
        el('details', {}, [el('summary', { text: 'more' })]),
      ]);
    const kept = make('old', 1);
    document.getElementById('app').append(kept);
    const input = kept.querySelector('input');
    const button = kept.querySelector('button');
    kept.querySelector('details').open = true;
    morph(kept, make('new', 2));
    const shown = input.value;
    input.value = '7';
    input.dispatchEvent(new Event('change'));
    button.click();
    return {
      html: kept.outerHTML,
      log,
      keptInput: kept.querySelector('input') === input,
      shown,
    };
  });
  // A section the user opened stays open.
  assert.equal(result.html, '<div class="row r2"><input type="text"><span>extra 2</span><button type="button">go 2</button><details open=""><summary>more</summary></details></div>');
  assert.deepEqual(result.log, ['new 7', 'new go', 'new row']);
  assert.ok(result.keptInput);
  assert.equal(result.shown, '2');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a kept element turns into another of its tag only when neither has its own kind further on', async () => {
  const { page, problems } = await openPage();
  const result = await page.evaluate(() => {
    const { el, morph } = window;
    const bar = (names) => el('div', {}, names.map((n) => el('button', { type: 'button', class: n, text: n })));
    const kept = bar(['menu', 'settings']);
    document.getElementById('app').append(kept);
    const settings = kept.querySelector('.settings');
    settings.focus();
    // A chip and a group come in before the settings button.
    morph(kept, bar(['menu', 'chip', 'undo', 'settings']));
    const stays = kept.querySelector('.settings') === settings && document.activeElement === settings;
    // The same button with another look is still the same button.
    const chip = kept.querySelector('.chip');
    morph(kept, bar(['menu', 'chip on', 'undo', 'settings']));
    const restyled = kept.querySelector('.chip.on') === chip;
    // Gone before it: the rest keep their elements.
    morph(kept, bar(['menu', 'settings']));
    return { stays, restyled, after: kept.querySelector('.settings') === settings, html: kept.innerHTML };
  });
  assert.deepEqual(
    { stays: result.stays, restyled: result.restyled, after: result.after },
    { stays: true, restyled: true, after: true },
  );
  assert.equal(result.html, '<button type="button" class="menu">menu</button><button type="button" class="settings">settings</button>');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a kept field keeps what the user typed while the page still draws the value it was drawn with', async () => {
  const { page, problems } = await openPage();
  const result = await page.evaluate(() => {
    const { el, morph } = window;
    // [focused, typed, fresh value]
    const cases = [
      [true, 'ab', '1'],
      [true, 'ab', '5'],
      [false, 'ab', '1'],
      [true, null, '5'],
    ];
    return cases.map(([focused, typed, fresh]) => {
      const box = el('div', {}, [el('input', { type: 'text', value: '1' })]);
      document.getElementById('app').replaceChildren(box);
      const input = box.querySelector('input');
      if (focused) input.focus();
      if (typed !== null) input.value = typed;
      morph(box, el('div', {}, [el('input', { type: 'text', value: fresh })]));
      return [box.querySelector('input') === input, input.value];
    });
  });
  assert.deepEqual(result, [
    [true, 'ab'], // typed and not taken
    [true, '5'], // the page's value moved: it is shown
    [true, '1'], // a field left without a commit shows the page's value
    [true, '5'],
  ]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a key label with a channel mark keeps the mark on its own line when the rest is shortened', async () => {
  const { page, problems } = await openPage();
  const lines = await page.evaluate(async () => {
    await document.fonts.ready;
    const handle = window.drawPanel({ labels: { 'key:pad:1:1': 'Note 36 long ch10\nN36 ch10' } });
    document.getElementById('app').replaceChildren(handle.root);
    return [...handle.root.querySelectorAll('[data-control="key:pad:1:1"] text')].map((t) => t.textContent);
  });
  assert.deepEqual(lines, ['N36', 'ch10']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a key label on two lines is fitted line by line, not as one line', async () => {
  const { page, problems } = await openPage();
  const cases = [
    ['chpad 2', ['chpad', '2']],
    ['chpad 12', ['chpad', '12']],
    ['Note 36', ['Note', '36']],
    ['Mute', ['Mute']],
    ['Unbelievably long words here\nShort', ['Short']],
  ];
  for (const [label, want] of cases) {
    const lines = await page.evaluate(async (text) => {
      await document.fonts.ready;
      const handle = window.drawPanel({ labels: { 'key:ch:2': text } });
      document.getElementById('app').replaceChildren(handle.root);
      return [...handle.root.querySelectorAll('[data-control="key:ch:2"] text')].map((t) => t.textContent);
    }, label);
    assert.deepEqual(lines, want, label);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a played panel is played from the keyboard as by the pointer, and arrows move between its controls', async () => {
  const { page, problems } = await openPage();
  await page.evaluate(() => {
    window.sent = [];
    const handle = window.drawPanel({ performing: true, onControl: (kind, index, value) => window.sent.push([kind, index, value]), faderPositions: [0.5, 0.5, 0.5, 0.5] });
    document.getElementById('app').replaceChildren(handle.root);
  });
  const sent = () => page.evaluate(() => window.sent.splice(0));
  const focused = () => page.evaluate(() => document.activeElement.getAttribute('data-control'));
  assert.equal(await page.locator('.top-panel').getAttribute('role'), 'group');
  assert.deepEqual(await page.locator('[data-control][tabindex="0"]').evaluateAll((l) => l.map((g) => g.dataset.control)), ['pot:1']);
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'pot:1');
  // [key, where the focus is after it, what was sent]
  const steps = [
    ['ArrowUp', 'pot:1', [[1, 0, 0.5 + 1 / 32]]],
    ['ArrowDown', 'pot:1', [[1, 0, 0.5]]],
    ['ArrowRight', 'pot:2', []],
    ['ArrowLeft', 'pot:1', []],
    ['ArrowLeft', 'softkey:2', []],
    ['ArrowDown', 'pot:1', []],
    ['ArrowRight', 'pot:2', []],
    ['ArrowRight', 'pot:3', []],
    ['ArrowRight', 'pot:4', []],
    ['ArrowRight', 'key:pad:1:1', []],
    ['Space', 'key:pad:1:1', [[2, 0, 1], [2, 0, 0]]],
    ['Enter', 'key:pad:1:1', [[2, 0, 1], [2, 0, 0]]],
    ['ArrowDown', 'key:pad:2:1', []],
    ['ArrowDown', 'key:pad:3:1', []],
    ['ArrowDown', 'key:pad:4:1', []],
    ['ArrowDown', 'key:fn:1', []],
    ['ArrowDown', 'fader:1', []],
    ['End', 'fader:1', [[0, 0, 1]]],
    ['PageDown', 'fader:1', [[0, 0, 1 - 1 / 8]]],
    ['Home', 'fader:1', [[0, 0, 0]]],
    ['ArrowDown', 'fader:1', [[0, 0, 0]]],
    ['ArrowRight', 'fader:2', []],
    ['ArrowLeft', 'fader:1', []],
    ['ArrowLeft', 'key:fn:4', []],
    ['ArrowRight', 'key:fn:4', []],
  ];
  for (const [key, where, want] of steps) {
    await page.keyboard.press(key);
    assert.equal(await focused(), where, `${key} to ${where}`);
    assert.deepEqual(await sent(), want, `${key} sends`);
  }
  // A key held down plays once and lets go when released, also when the focus leaves it first.
  await page.keyboard.down('Space');
  await page.keyboard.down('Space');
  assert.deepEqual(await sent(), [[2, 19, 1]]);
  await page.keyboard.press('Tab');
  assert.deepEqual(await sent(), [[2, 19, 0]]);
  await page.keyboard.up('Space');
  assert.deepEqual(await sent(), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a fader cap at the top of its travel leaves its label and value clear', async () => {
  const { page, problems } = await openPage();
  const gaps = await page.evaluate(async () => {
    await document.fonts.ready;
    const handle = window.drawPanel({ labels: { 'fader:1': 'CC18' }, values: { 'fader:1': '127' }, faderPositions: [1], selected: { kind: 'fader', ids: ['1'] } });
    document.getElementById('app').replaceChildren(handle.root);
    const g = handle.root.querySelector('[data-control="fader:1"]');
    const cap = g.querySelector('rect.outline').getBBox();
    // the cap's outline is drawn 2 pixels wide around its box when selected
    const stroke = 2 / handle.root.getScreenCTM().a;
    return [...g.querySelectorAll('text')].map((t) => [t.textContent, Math.round((cap.y - stroke / 2 - (t.getBBox().y + t.getBBox().height)) * 100) / 100]);
  });
  for (const [text, gap] of gaps) assert.ok(gap >= 0, `${text} overlaps the cap by ${-gap}`);
  assert.deepEqual(gaps.map(([t]) => t), ['CC18', '127']);
  assert.deepEqual(problems, []);
  await page.close();
});
