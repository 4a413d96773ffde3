import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  keyIds,
  ledIndex,
  keyOrdinal,
  keyNumber,
  keysByNumber,
  PANEL_LAYOUT,
  controlIds,
  neighbourControl,
  controlsInBox,
} from '../src/widgets/geometry.js';
import { Generation, singleFlight, unlessStale, protocolTooOld, compareVersions } from '../src/widgets/late.js';
import { numericText } from '../src/widgets/numeric.js';
import { commonValue, normaliseColour, MIXED } from '../src/widgets/fields.js';

test('key identifiers, LED indices and the numbers users see', () => {
  const cases = [
    ['pad:1:1', 0, 12, 13],
    ['pad:1:4', 3, 15, 16],
    ['pad:4:1', 12, 0, 1],
    ['pad:2:3', 6, 10, 11],
    ['fn:1', 16, 16, 17],
    ['ch:1', 20, 20, 21],
    ['ch:4', 23, 23, 24],
    ['pad:5:1', -1, -1, -1],
    ['pad:1:0', -1, -1, -1],
    ['fn:0', -1, -1, -1],
    ['fn:5', -1, -1, -1],
    ['pad:10:1', -1, -1, -1],
    ['key:pad:1:1', -1, -1, -1],
    ['', -1, -1, -1],
  ];
  for (const [id, led, ordinal, number] of cases) {
    assert.deepEqual([ledIndex(id), keyOrdinal(id), keyNumber(id)], [led, ordinal, number], id);
  }
  assert.equal(keyIds.length, 24);
  assert.deepEqual(keyIds.map(ledIndex), [...Array(24).keys()]);
  assert.deepEqual(keysByNumber.slice(0, 5), ['pad:4:1', 'pad:4:2', 'pad:4:3', 'pad:4:4', 'pad:3:1']);
  assert.deepEqual(keysByNumber.slice(16), ['fn:1', 'fn:2', 'fn:3', 'fn:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4']);
});

test('panel layout and control lists', () => {
  assert.equal(PANEL_LAYOUT.length, 2 + 4 + 16 + 4 + 4 + 4);
  const pad = PANEL_LAYOUT.find((e) => e.id === 'pad:3:2');
  assert.deepEqual([pad.x, pad.y, pad.w], [-14, 31.5, 17.8]);
  const fader = PANEL_LAYOUT.find((e) => e.kind === 'fader' && e.id === '4');
  assert.deepEqual([fader.x, fader.y, fader.w, fader.h], [42, -77.6, 19, 57]);
  const keys = controlIds('key');
  assert.deepEqual(keys.slice(15, 20), ['pad:4:4', 'ch:1', 'ch:2', 'ch:3', 'ch:4']);
  assert.deepEqual(keys.slice(20), ['fn:1', 'fn:2', 'fn:3', 'fn:4']);
  assert.deepEqual(controlIds('pot', 2), ['1', '2']);
  assert.deepEqual(controlIds('softkey'), ['1', '2']);
});

test('arrow navigation between controls', () => {
  const cases = [
    [['key', 'pad:1:4', 'up', 2], { kind: 'pot', id: '2' }],
    [['key', 'pad:1:4', 'up', 4], { kind: 'pot', id: '4' }],
    [['pot', '1', 'up', 4], null],
    [['pot', '1', 'left', 4], null],
    [['pot', '1', 'right', 4], { kind: 'pot', id: '2' }],
    [['key', 'pad:4:2', 'down', 4], { kind: 'key', id: 'fn:2' }],
    [['key', 'fn:3', 'down', 4], { kind: 'fader', id: '3' }],
    [['fader', '1', 'down', 4], { kind: 'key', id: 'ch:1' }],
    [['key', 'ch:4', 'down', 4], null],
    [['key', 'pad:1:1', 'up', 0], null],
    [['softkey', '1', 'down', 4], null],
    [['pot', '3', 'down', 2], null],
  ];
  for (const [args, want] of cases) assert.deepEqual(neighbourControl(...args), want, args.join(' '));
});

test('box selection takes centres inside or on the edge, in layout order', () => {
  assert.deepEqual(controlsInBox(-42, 75.5, -14, 53.5), [
    { kind: 'key', id: 'pad:1:1' },
    { kind: 'key', id: 'pad:1:2' },
    { kind: 'key', id: 'pad:2:1' },
    { kind: 'key', id: 'pad:2:2' },
  ]);
  assert.deepEqual(controlsInBox(60, 140, -60, 100, 2), [
    { kind: 'pot', id: '1' },
    { kind: 'pot', id: '2' },
  ], 'corners in any order, softkeys and absent knobs left out');
});

test('late answers', async () => {
  const g = new Generation();
  assert.equal(g.current, 0);
  assert.equal(g.bump(), 1);
  assert.ok(g.isCurrent(1) && !g.isCurrent(0));
  assert.equal(await unlessStale(g, () => true, async () => 'answer'), 'answer');
  assert.equal(await unlessStale(g, () => true, async () => (g.bump(), 'answer')), 'stale');
  assert.equal(await unlessStale(g, () => false, async () => 'answer'), 'stale');

  let release;
  let runs = 0;
  const task = singleFlight(() => {
    runs += 1;
    return new Promise((r) => (release = r));
  });
  const first = task();
  assert.equal(await task(), false, 'a second call while the first runs starts nothing');
  release();
  assert.equal(await first, true);
  assert.equal(runs, 1);
  const failing = singleFlight(async () => {
    throw new Error('boom');
  });
  await assert.rejects(failing(), /boom/);
  await assert.rejects(failing(), /boom/, 'a failure frees the flight');

  assert.equal(protocolTooOld({ protocol_version: 1 }), true);
  assert.equal(protocolTooOld({ protocol_version: 2 }), false);
  assert.equal(protocolTooOld(null), false);
  const versions = [
    ['1.4.0', '1.4.1', 'behind'],
    ['1.10.0', '1.9.9', 'current'],
    ['1.4.1', '1.4.1', 'current'],
    ['2.0.0', '1.99.99', 'current'],
    ['1.4', '1.4.0', 'unknown'],
    ['1.4.0', 'v1.4.0', 'unknown'],
    ['1.4.0-beta', '1.4.0', 'unknown'],
  ];
  for (const [a, b, want] of versions) assert.equal(compareVersions(a, b), want, `${a} ${b}`);
});

test('numeric entry keeps only what a number can hold', () => {
  const cases = [
    ['１２．５', { decimal: true, negative: true }, '12.5'],
    ['1.2.3', { decimal: true, negative: true }, '1.23'],
    ['-5', {}, '5'],
    ['−5', { negative: true }, '-5'],
    ['5-', { negative: true }, '5'],
    ['--5', { negative: true }, '-5'],
    ['ー３。５', { negative: true, decimal: true }, '-3.5'],
    ['12a3 ', {}, '123'],
    ['1.5', {}, '15'],
  ];
  for (const [text, options, want] of cases) assert.equal(numericText(text, options), want, text);
});

test('mixed values and colour codes', () => {
  assert.equal(commonValue([]), MIXED);
  assert.equal(commonValue([3, 3]), 3);
  assert.equal(commonValue([3, '3']), MIXED);
  const colours = [
    ['#abc', '#AABBCC'],
    ['abc', '#AABBCC'],
    [' #12ab9f ', '#12AB9F'],
    ['12345', null],
    ['##abc', null],
    ['#ggg', null],
  ];
  for (const [text, want] of colours) assert.equal(normaliseColour(text), want, text);
});
