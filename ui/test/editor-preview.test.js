import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { KEY_IDS } from '../src/editor/keys.js';
import {
  ambientColours, effectColours, effectsRunning, mirrorKeyColours, patternColours, previewColours, pushPress,
  raisedCosine, SHOWCASE_EFFECTS,
} from '../src/editor/lightPreview.js';

const BLACK = '#000000';
const uniq = (colours) => new Set(Object.values(colours)).size;

describe('ambient patterns', () => {
  test('a wave repeats every twice its length', () => {
    // Length 98 mm: pad row 1 (y 151) and the fn row (y -45) are one spatial period apart.
    const wave = { kind: 'wave', color: '#FFFFFF', color2: '#000000', period_ms: 4000, length: 98, direction: 'up' };
    for (const t of [0, 700, 2100]) {
      const c = patternColours(wave, KEY_IDS, t);
      assert.equal(c['pad:1:2'], c['fn:2'], `t ${t}`);
      assert.notEqual(c['pad:1:2'], c['pad:3:2'], `t ${t}`);
    }
  });

  test('breathe, cycle, rainbow and solid', () => {
    const breathe = { kind: 'breathe', color: '#FF8000', color2: '#000020', period_ms: 2000 };
    assert.deepEqual(new Set(Object.values(patternColours(breathe, KEY_IDS, 0))), new Set(['#000020']));
    assert.deepEqual(new Set(Object.values(patternColours(breathe, KEY_IDS, 1000))), new Set(['#FF8000']));
    assert.deepEqual(new Set(Object.values(patternColours({ kind: 'cycle' }, KEY_IDS, 0))), new Set(['#FF0000']));
    assert.ok(uniq(patternColours({ kind: 'rainbow', direction: 'right', length: 84 }, KEY_IDS, 0)) > 1);
    const rainbow = patternColours({ kind: 'rainbow', direction: 'right', length: 84 }, KEY_IDS, 1234);
    assert.equal(rainbow['pad:2:1'], rainbow['pad:2:4']);
    assert.deepEqual(patternColours({ kind: 'solid', color: '#123456' }, ['fn:1', 'bogus'], 99), { 'fn:1': '#123456' });
    assert.equal(ambientColours({ ambient: { kind: 'none' } }, KEY_IDS, 0), null);
    assert.equal(ambientColours({}, KEY_IDS, 0), null);
  });

  test('scan sweeps the pads and back once a period', () => {
    const scan = { kind: 'scan', color: '#FFFFFF', color2: '#000000', period_ms: 4000, length: 20, direction: 'up' };
    assert.equal(patternColours(scan, KEY_IDS, 0)['pad:4:1'], '#FFFFFF');
    assert.equal(patternColours(scan, KEY_IDS, 0)['pad:1:1'], BLACK);
    assert.equal(patternColours(scan, KEY_IDS, 2000)['pad:1:1'], '#FFFFFF');
    const across = patternColours({ ...scan, direction: 'left' }, KEY_IDS, 0);
    assert.equal(across['pad:2:1'], '#FFFFFF');
    assert.equal(across['pad:2:4'], BLACK);
    assert.deepEqual(patternColours({ ...scan, direction: 'left' }, KEY_IDS, 0), patternColours({ ...scan, direction: 'right' }, KEY_IDS, 0));
  });

  test('comet lights the ring only; a short tail is one ring place', () => {
    const comet = { kind: 'comet', color: '#FFFFFF', color2: '#101010', period_ms: 1200, length: 20 };
    const c = patternColours(comet, KEY_IDS, 0);
    assert.equal(c['pad:1:1'], '#FFFFFF');
    for (const id of ['pad:2:2', 'pad:3:3', 'fn:1', 'ch:4']) assert.equal(c[id], BLACK, id);
    const ring = ['pad:1:2', 'pad:1:3', 'pad:2:4', 'pad:4:1'];
    for (const id of ring) assert.equal(c[id], '#101010', id);
    const long = patternColours({ ...comet, length: 200 }, KEY_IDS, 0);
    assert.notEqual(long['pad:2:1'], '#101010');
  });

  test('sparkle flashes about one key in four, in a mix of the two colours', () => {
    const sparkle = { kind: 'sparkle', color: '#FF0000', color2: '#0000FF', period_ms: 1000 };
    let lit = 0;
    for (let t = 0; t < 20000; t += 250) lit += Object.values(patternColours(sparkle, KEY_IDS, t)).filter((c) => c !== BLACK).length;
    const share = lit / (80 * 24);
    assert.ok(share > 0.1 && share < 0.25, `share ${share}`);
    for (const c of Object.values(patternColours(sparkle, KEY_IDS, 777))) assert.equal(parseInt(c.slice(3, 5), 16), 0);
  });

  test('showcase cross-fades into the next scene in the last third', () => {
    const showcase = { kind: 'showcase', period_ms: 3000 };
    assert.deepEqual(patternColours(showcase, KEY_IDS, 500), patternColours({ kind: 'wave', color: '#7C40FF', color2: '#06021A', period_ms: 5000, length: 150, direction: 'up' }, KEY_IDS, 500));
    const before = patternColours(showcase, KEY_IDS, 1999);
    const during = patternColours(showcase, KEY_IDS, 2500);
    const next = patternColours({ kind: 'wave', color: '#30B8FF', color2: '#020614', period_ms: 3200, length: 90, direction: 'out' }, KEY_IDS, 2999);
    assert.notDeepEqual(during, before);
    assert.deepEqual(patternColours(showcase, KEY_IDS, 2999), next);
  });
});

describe('scene sequences and formulas', () => {
  const red = { kind: 'solid', color: '#FF0000', time_ms: 1000, blend_ms: 500 };
  const blue = { kind: 'solid', color: '#0000FF', time_ms: 1000, blend_ms: 0 };

  test('steps follow each other and blend into the next', () => {
    const preset = { ambient: { kind: 'sequence' }, scene: [red, blue] };
    assert.equal(ambientColours(preset, ['pad:1:1'], 100)['pad:1:1'], '#FF0000');
    assert.equal(ambientColours(preset, ['pad:1:1'], 750)['pad:1:1'], '#80007F');
    assert.equal(ambientColours(preset, ['pad:1:1'], 1999)['pad:1:1'], '#0000FF');
    assert.equal(ambientColours(preset, ['pad:1:1'], 2000)['pad:1:1'], '#FF0000');
    assert.equal(ambientColours({ ambient: { kind: 'sequence' }, scene: [red] }, ['pad:1:1'], 999)['pad:1:1'], '#FF0000');
    assert.equal(ambientColours({ ambient: { kind: 'sequence' }, scene: [] }, ['pad:1:1'], 0), null);
  });

  test('a code step uses the preset formula with its own colours', () => {
    const preset = { ambient: { kind: 'sequence', code: 'u' }, scene: [{ kind: 'code', color: '#00FF00', time_ms: 1000, blend_ms: 0 }] };
    const c = ambientColours(preset, KEY_IDS, 0);
    assert.equal(c['pad:1:4'], '#00FF00');
    assert.equal(c['pad:1:1'], BLACK);
    const formula = ambientColours({ ambient: { kind: 'code', code: 'v', color: '#0000FF' } }, ['pad:1:1', 'ch:1'], 0);
    assert.deepEqual(formula, { 'pad:1:1': '#0000FF', 'ch:1': BLACK });
    assert.deepEqual(ambientColours({ ambient: { kind: 'code', code: 'v +' } }, ['pad:1:1'], 0), { 'pad:1:1': BLACK });
  });
});

describe('key-press effects', () => {
  const ripple = { kind: 'ripple', speed: 300, width: 20, decay_ms: 500 };
  const pressed = () => '#FFFFFF';
  const noOverride = () => 'preset';
  const at = (fx, history, now, over = noOverride, ambient = null) =>
    effectColours(fx, ambient, history, KEY_IDS, now, pressed, over);

  test('a ripple front passes a pad 56 units away', () => {
    const history = [{ key: 'pad:2:2', release: false, atMs: 1000 }];
    assert.equal(at(ripple, history, 1000)['pad:2:2'], '#FFFFFF');
    assert.equal(at(ripple, history, 1000)['pad:2:3'], BLACK);
    const level = (now) => parseInt(at(ripple, history, now)['pad:2:3'].slice(1, 3), 16);
    assert.equal(level(1000 + 27), 0);
    assert.ok(level(1000 + 40) > 0);
    // At 94 ms the front stands on the pad: the whole of the fading press shows.
    assert.equal(level(1000 + 94), raisedCosine(128 + Math.floor((94 * 128) / 500)));
    assert.ok(level(1000 + 80) < level(1000 + 94));
    assert.equal(level(1000 + 160), 0);
    assert.equal(effectsRunning(ripple, null, history, 1499, noOverride), true);
    assert.equal(effectsRunning(ripple, null, history, 1500, noOverride), false);
  });

  test('afterglow starts on release; a ripple ignores releases', () => {
    const glow = { kind: 'afterglow', color: '#00FF00' };
    const press = [{ key: 'fn:1', release: false, atMs: 0 }];
    const release = [{ key: 'fn:1', release: true, atMs: 0 }];
    assert.equal(uniq(at(glow, press, 10)), 1);
    assert.equal(at(glow, release, 10)['fn:1'], '#00FF00');
    assert.equal(at(glow, release, 10)['fn:2'], BLACK);
    assert.equal(uniq(at(ripple, release, 10)), 1);
  });

  test('a ripple with color2 fades toward it behind the front', () => {
    const fx = { ...ripple, color: '#FFFFFF', color2: '#0000FF', width: 30, decay_ms: 2000 };
    const c = at(fx, [{ key: 'pad:4:1', release: false, atMs: 0 }], 200);
    assert.equal(c['pad:4:1'], BLACK);
    const mid = c['pad:4:2'];
    assert.ok(parseInt(mid.slice(5, 7), 16) > parseInt(mid.slice(1, 3), 16), mid);
  });

  test('press overrides per key', () => {
    const over = (id) => (id === 'pad:1:1' ? 'none' : id === 'pad:1:2' ? 'cross' : 'preset');
    assert.equal(uniq(at(ripple, [{ key: 'pad:1:1', release: false, atMs: 0 }], 0, over)), 1);
    const cross = at(ripple, [{ key: 'pad:1:2', release: false, atMs: 0 }], 150, over);
    assert.notEqual(cross['pad:1:4'], BLACK);
    assert.notEqual(cross['pad:3:2'], BLACK);
    assert.equal(cross['pad:2:1'], BLACK);
    // An override lights even without a preset effect.
    assert.notEqual(at(null, [{ key: 'pad:1:2', release: false, atMs: 0 }], 0, over)['pad:1:2'], BLACK);
    assert.equal(uniq(at(null, [{ key: 'pad:2:2', release: false, atMs: 0 }], 0)), 1);
  });

  test('a showcase plays its scene effects, also without a period (read as 4000)', () => {
    const history = [{ key: 'pad:2:2', release: false, atMs: 12000 }];
    const fxOf = (fx) => at(fx, history, 12100, noOverride);
    assert.deepEqual(at(ripple, history, 12100, noOverride, { kind: 'showcase', period_ms: 5000 }), fxOf(SHOWCASE_EFFECTS[2]));
    assert.deepEqual(at(ripple, history, 12100, noOverride, { kind: 'showcase' }), fxOf(SHOWCASE_EFFECTS[3]));
  });

  test('the press history keeps the unit\'s 16 lighting events, dropping a finished one first', () => {
    const light = (now, over = noOverride) => ({ effect: ripple, ambient: null, pressOverrideOf: over, now });
    let h = [];
    h = pushPress(h, { key: 'pad:1:1', release: true, atMs: 0 }, light(0));
    assert.equal(h.length, 0);
    h = pushPress(h, { key: 'pad:1:1', release: false, atMs: 0 }, light(0));
    h = pushPress(h, { key: 'pad:1:2', release: false, atMs: 10 }, light(10));
    for (let k = 2; k < 16; k++) h = pushPress(h, { key: 'pad:1:3', release: false, atMs: 10 + k }, light(10 + k));
    assert.equal(h.length, 16);
    // pad:1:2 no longer lights: it makes room although pad:1:1 is older.
    const muted = (id) => (id === 'pad:1:2' ? 'none' : 'preset');
    h = pushPress(h, { key: 'pad:1:4', release: false, atMs: 100 }, light(100, muted));
    assert.deepEqual(h.slice(0, 2).map((r) => r.key), ['pad:1:1', 'pad:1:3']);
    // All still animate: the oldest goes.
    h = pushPress(h, { key: 'pad:1:4', release: false, atMs: 101 }, light(101));
    assert.deepEqual([h.length, h[0].key], [16, 'pad:1:3']);
    // Finished by age.
    h = pushPress(h, { key: 'fn:1', release: false, atMs: 530 }, light(530));
    assert.deepEqual([h.length, h[0].atMs, h.at(-1).key], [16, 13, 'fn:1']);
    assert.equal(pushPress([], { key: 'fn:1', release: true, atMs: 0 }).length, 1);
  });
});

test('mirror of a virtual unit and the panel colours', () => {
  assert.equal(mirrorKeyColours({ leds_shown: false, leds: [[1, 2, 3]] }), null);
  assert.equal(mirrorKeyColours({ leds_shown: true, leds: [] }), null);
  assert.deepEqual(mirrorKeyColours({ leds_shown: true, leds: [[255, 0, 16], [1, 2, 3]] }), { 'pad:1:1': '#FF0010', 'pad:1:2': '#010203' });
  const preset = { key: [{ id: 'pad:1:1', led: { idle: '#200000', pressed: '#00FF00' } }], effect: { kind: 'afterglow' } };
  const c = previewColours(preset, ['pad:1:1', 'pad:1:2'], 10, [{ key: 'pad:1:1', release: true, atMs: 0 }]);
  assert.deepEqual(c, { 'pad:1:1': '#20FF00', 'pad:1:2': '#0A0A0A' });
});
