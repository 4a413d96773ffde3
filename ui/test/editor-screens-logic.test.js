import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  bipolarResponse, leftCurveOf, liveTravelPercent, responseFraction, setSplitCurves, snapCurve, switchPointPercent,
  unipolarResponse,
} from '../src/editor/response.js';
import { messageId, nextFreeCc, nextFreeNote, nextFreeSplitCc, usedMessages } from '../src/editor/messagesUsed.js';
import { clashes, keyLabel, midiLabels, oscLabels, oscRowCells, shorten } from '../src/editor/assignments.js';
import { shiftReachText, shiftReaches } from '../src/editor/shift.js';
import { canPaste, copyControls, pairTargets, pasteInto, resetInto } from '../src/editor/clipboard.js';
import { defaultPresets } from '../src/editor/defaults.js';

const near = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, `${a} is not ${b}`);

function config(edit = () => {}) {
  const c = { device: { midi_channel: 1 }, preset: defaultPresets() };
  edit(c.preset[0]);
  return c;
}

describe('responses', () => {
  test('unipolar and bipolar responses', () => {
    const cases = [
      [{}, 0.005, 0],
      [{}, 0.995, 1],
      [{ dead_low: 10, dead_high: 10 }, 0.5, 0.5],
      [{ curve: 100 }, 0.5, 0.0625],
      [{ curve: -100 }, 0.5, 0.5 ** 0.25],
      [{ dead_low: 60, dead_high: 40 }, 0.5, 0],
      [{ dead_low: 60, dead_high: 40 }, 0.7, 1],
      // The switch point itself is still off (0.598 is travel 0.6 exactly), and dead zones past 100 % switch too.
      [{ dead_low: 60, dead_high: 40 }, 0.598, 0],
      [{ dead_low: 70, dead_high: 50 }, 0.5, 0],
      // Settings that are not finite numbers count as 0.
      [{ dead_low: '30' }, 0.5, 0.5],
      [{ curve: Infinity }, 0.5, 0.5],
    ];
    for (const [map, x, want] of cases) near(unipolarResponse(map, x), want);
    const bip = { mode: 'bipolar', dead_center: 10 };
    for (const x of [0.45, 0.5, 0.55]) assert.equal(bipolarResponse(bip, x), 0);
    near(bipolarResponse(bip, 0), -1);
    // A split knob with invert uses the left curve on the right half.
    const split = { mode: 'split', invert: true, curve: 0, curve_left: 100 };
    near(bipolarResponse(split, 0.75), (0.25 / 0.49) ** 4);
    near(bipolarResponse({ mode: 'split', curve: 0, curve_left: 100 }, 0.75), 0.25 / 0.49);
    const halves = [
      [{ mode: 'split', curve: 0, curve_left: 100 }, 0.25, -((0.25 / 0.49) ** 4)],
      [{ mode: 'bipolar', curve: 0, curve_left: 100 }, 0.25, -0.25 / 0.49],
      [bip, 0.75, 0.2 / 0.44],
      // Each half has its own end dead zone.
      [{ mode: 'bipolar', dead_low: 50 }, 0.4, -(0.1 / 0.49) / 0.5],
      [{ mode: 'bipolar', dead_low: 50 }, 0.6, 0.1 / 0.49],
      [{ mode: 'bipolar', dead_high: 50 }, 0.4, -0.1 / 0.49],
    ];
    for (const [map, x, want] of halves) near(bipolarResponse(map, x), want);
    // What is sent, as a fraction of the output range, by knob mode.
    const sent = [
      [{ mode: 'bipolar' }, 0, 0], [{ mode: 'bipolar' }, 0.5, 0.5], [{ mode: 'bipolar' }, 0.75, 0.5 + 0.125 / 0.49],
      [{ mode: 'split' }, 0, 1], [{ mode: 'split' }, 0.5, 0], [{ mode: 'split' }, 0.75, 0.25 / 0.49],
      [{ mode: 'absolute' }, 0.5, 0.5], [null, 0.995, 1],
    ];
    for (const [knob, x, want] of sent) near(responseFraction({}, knob, x), want);
    near(responseFraction({ curve: 100 }, { mode: 'bipolar' }, 0.75), 0.5 + (0.25 / 0.49) ** 4 / 2);
  });

  test('travel notes, split curves and the curve snap', () => {
    assert.equal(liveTravelPercent({ dead_low: 10, dead_high: 10 }, null), 80);
    assert.equal(switchPointPercent({ dead_low: 60, dead_high: 40 }, null), 60);
    assert.equal(switchPointPercent({ dead_low: 10, dead_high: 10 }, null), null);
    assert.equal(liveTravelPercent({ dead_low: 20, dead_high: 30 }, { mode: 'absolute' }), 50);
    assert.equal(liveTravelPercent({ dead_center: 10, dead_low: 20, dead_high: 0 }, { mode: 'bipolar' }), 81);
    assert.equal(liveTravelPercent({ dead_center: 10, dead_low: 20, dead_high: 10 }, { mode: 'split' }), 77);
    assert.equal(switchPointPercent({ dead_low: 60, dead_high: 40 }, { mode: 'split' }), null);
    const m = { curve: 5 };
    setSplitCurves(m, 20, 20);
    assert.deepEqual(m, { curve: 20, curve_left: null });
    assert.equal(leftCurveOf(setSplitCurves(m, -30, 20)), -30);
    assert.deepEqual([3, -3, 4, -4].map(snapCurve), [0, 0, 4, -4]);
  });
});

describe('free numbers', () => {
  test('split CC picks skip used and meaningful numbers', () => {
    const used = usedMessages(config(), 1);
    assert.equal(nextFreeSplitCc(used, 1, 21, false), 24);
    assert.ok(used.has(messageId('cc', 1, 24)), 'the pick is taken into the set');
    // 14-bit: candidates whose partner (+32) is used or meaningful are skipped.
    const wide = new Set([messageId('cc', 1, 35)]);
    assert.equal(nextFreeSplitCc(wide, 1, 2, true), 4); // 3+32 used; 6 would be data entry
    assert.equal(nextFreeSplitCc(new Set(), 1, 5, true), 7);
  });

  test('extra CC and note picks', () => {
    const used = new Set([40, 41, 42, 43, 44, 45].map((n) => messageId('cc', 1, n)));
    assert.equal(nextFreeCc(used, 1, 40), 46);
    assert.equal(nextFreeCc(new Set(), 1, 96), 102);
    assert.equal(nextFreeCc(new Set(), 1, 120), 0 + 1); // 120-127 are channel mode, 0 is bank
    assert.equal(nextFreeNote(new Set([messageId('note', 10, 60)]), 10, 60), 61);
    assert.equal(nextFreeNote(new Set([messageId('note', 10, 60)]), 1, 60), 60);
  });
});

describe('labels and clashes', () => {
  test('MIDI labels of faders, knobs and keys', () => {
    const labels = midiLabels(
      config((p) => {
        p.fader[1].resolution = '14bit';
        p.fader[1].cc = 7;
        p.fader[3].channel = 3;
        p.pot[0].mode = 'split';
        p.pot[1].enabled = false;
        p.key[0] = { id: 'pad:1:1', mode: 'cc', cc: 20, channel: 2 };
        p.key[1] = { id: 'pad:1:2', mode: 'preset', preset: 3 };
      }),
      1,
    );
    assert.equal(labels['fader:1'], 'CC16');
    assert.equal(labels['fader:2'], 'CC7/39');
    assert.equal(labels['fader:4'], 'CC19 ch3\nCC19');
    assert.equal(labels['pot:1'], 'CC20/21');
    assert.equal(labels['pot:2'], '—');
    assert.equal(labels['key:pad:4:1'], 'N36');
    assert.equal(labels['key:pad:1:1'], 'CC20 ch2');
    assert.equal(labels['key:pad:1:2'], 'Load P3');
  });

  test('long key labels and other modes', () => {
    const cases = [
      [{ mode: 'note', channel: 10, note: 36 }, 'Ch10 Note 36'],
      [{ mode: 'program', channel: 0 }, 'Ch1 PC 0'],
      [{ mode: 'preset' }, 'PRESET 1'],
      [{ mode: 'shift', shift_preset: 2 }, 'Shift 2'],
      [{ mode: 'keyboard' }, 'KBD'],
      [{ mode: 'none' }, '—'],
    ];
    for (const [key, want] of cases) assert.equal(keyLabel(key, false, { device: 1, keys: 10 }), want);
  });

  test('OSC labels read the bindings that apply, else the built-in addresses', () => {
    const mapping = {
      target: [{ name: 'QLab' }],
      template: [
        { kind: 'fader', address: '{prefix}/fader/{n}', args: [{ value: 'float' }] },
        { kind: 'pot', address: '{prefix}/pot/{n}', addresses: { 'pot:2': '' }, args: [{ value: 'float' }] },
        { kind: 'pad', address: '{prefix}/pad/{n}', addresses: { 'key:pad:2:1': '/korven/mixer/channel/mute/5' }, args: [{ value: 'int' }] },
        { kind: 'fn', address: '{prefix}/fn/{n}', enabled: false },
      ],
      binding: [
        { source: 'fader:1', address: '/korven/mixer/channel/volume/1 7', enabled: true },
        { source: 'fader:3', address: '/off', enabled: false },
        { source: 'fader:4', address: '/only/two', preset: 2 },
        { source: 'pot:1', address: '' },
        { source: 'pot:3', address: '/other', device: 'OTHER-UNIT' },
        { source: 'pot:4', address: '{prefix}/mine', device: 'THIS-UNIT' },
        { source: 'key:pad:1:1', address: '/korven/key/pad/1/1' },
        { source: 'key:ch:1', address: '/go' },
        { source: 'key:ch:3', address: '/cue/{index}' },
        { source: 'key:pad:4:2', address: '/p{index}' },
      ],
    };
    const cases = [
      ['fader:1', 'mixer…lume/1'], // first word only, shortened to 12
      ['fader:2', 'fader/2'],
      ['fader:3', 'fader/3'], // a disabled binding does not count
      ['fader:4', 'fader/4'], // a binding of another preset does not count
      ['pot:1', 'pot/1'], // a binding without an address sends nothing yet
      ['pot:2', '—'], // the built-in address is off for this knob
      ['pot:3', 'pot/3'], // another unit's binding
      ['pot:4', 'mine'],
      ['key:pad:1:1', 'key/pad/1 1'], // split at its last slash
      ['key:pad:1:2', 'pad/14'], // the pad's key number
      ['key:pad:2:1', 'mixer…mute 5'], // an own address
      ['key:ch:1', 'go'],
      ['key:ch:2', '—'], // no template of its kind
      ['key:ch:3', 'cue/3'], // the control's index in place of its placeholder
      ['key:pad:4:2', 'p4:2'],
      ['key:fn:1', '—'], // its template is disabled
    ];
    const labels = oscLabels({ osc: { prefix: '/korven' } }, mapping, { preset: 1, serial: 'THIS-UNIT' });
    for (const [id, want] of cases) assert.equal(labels[id], want, id);
    assert.equal(oscLabels({ osc: { prefix: '/korven' } }, mapping, { preset: 2 })['fader:4'], 'only/two');
    assert.equal(oscLabels({ osc: { prefix: '/x' } }, mapping)['fader:2'], 'fader/2');
    assert.equal(oscLabels({}, null)['fader:1'], '—');
  });

  test('OSC table rows: one per binding, else one for the built-in addresses', () => {
    const mapping = {
      target: [{ name: 'QLab' }, { name: 'Lights' }],
      template: [
        { kind: 'fader', address: '{prefix}/fader/{n}', args: [{ value: 'float' }], min: 0, max: 1 },
        { kind: 'fader_raw', address: '{prefix}/fader/{n}/raw', args: [{ value: 'raw' }], target: 'Lights' },
        { kind: 'pot', address: '{prefix}/pot/{n}', addresses: { 'pot:2': '' }, args: [{ value: 'float' }] },
        { kind: 'fn', address: '{prefix}/fn/{n}', enabled: false, args: [{ value: 'int' }] },
      ],
      binding: [
        { source: 'fader:1', address: '/a', trigger: 'change', value_type: 'float32', min: 0, max: 1, curve: 'linear' },
        { source: 'fader:1', address: '/b', trigger: 'throttle', rate_hz: 30, value_type: 'int32', min: 0, max: 127, curve: 'custom', exponent: 2, invert: true, enabled: false, target: 'Gone' },
        { source: 'key:pad:1:1', address: '/cue/H1/start', trigger: 'press_release', press_value: 1, release_value: 0, value_type: 'float32', target: 'QLab' },
        { source: 'key:pad:1:2', address: '/go', trigger: 'press', args: [] },
        { source: 'key:pad:1:3', address: '/held', trigger: 'hold', rate_hz: 10 },
        { source: 'key:pad:1:4', address: '/' + 'x'.repeat(50), trigger: 'toggle', value_type: 'bool', press_value: 1, release_value: 0 },
      ],
    };
    const where = { prefix: '/korven', oscOn: true, preset: 1, serial: null };
    const pick = (c) => [c.on, c.shown, c.target, c.type, c.send];
    const cases = [
      ['fader:1', [
        ['On', '/a', 'Main', 'float 0–1, linear', 'Change'],
        ['Off', '/b', 'Gone (missing)', 'int 0–127, x^2 inv', 'Throttle'],
      ]],
      ['fader:2', [['On', '/korven/fader/2  /korven/fader/2/raw', 'Main, Lights', 'float 0–1, int 0–127 / 0–16383', 'Change']]],
      ['pot:2', [['—', '', 'Main', 'float 0–1', 'Change']]],
      ['key:pad:1:1', [['On', '/cue/H1/start', 'QLab', 'float 1/0', 'Press and release']]],
      ['key:pad:1:2', [['On', '/go', 'Main', '', 'Press']]],
      ['key:pad:1:3', [['On', '/held', 'Main', '10 Hz', 'Hold']]],
      ['key:pad:1:4', [['On', `/${'x'.repeat(18)}…${'x'.repeat(20)}`, 'Main', 'bool 1/0', 'Toggle']]],
      ['key:fn:1', [['—', '', 'Main', '', 'Press and release']]],
    ];
    for (const [source, want] of cases) assert.deepEqual(oscRowCells(mapping, source, where).map(pick), want, source);
    assert.equal(oscRowCells(mapping, 'key:pad:1:4', where)[0].address, '/' + 'x'.repeat(50));
    const off = { ...where, oscOn: false };
    assert.deepEqual(['fader:1', 'fader:2'].map((s) => oscRowCells(mapping, s, off)[0].on), ['Off', 'Off']);
  });

  test('shorten keeps short texts and cuts in the middle', () => {
    const cases = [
      ['abc', 5, 'abc'],
      ['abcdefgh', 5, 'ab…gh'],
      ['abcdefgh', 6, 'ab…fgh'],
    ];
    for (const [text, max, want] of cases) assert.equal(shorten(text, max), want);
  });

  test('two keys sending note 36 on channel 10 clash', () => {
    const c = config((p) => {
      p.key.find((k) => k.id === 'pad:1:1').note = 37;
    });
    const found = clashes(c, 1);
    assert.deepEqual(Object.keys(found).sort(), ['key:pad:1:1', 'key:pad:4:2']);
    assert.equal(found['key:pad:1:1'].short, 'Shares Note 37');
    assert.equal(found['key:pad:4:2'].text, 'Note 37 on channel 10 is sent by 2 controls');
    assert.deepEqual(clashes(config(), 1), {});
  });
});

describe('shift reach', () => {
  test('a shift key reaches everything but itself', () => {
    const key = { id: 'fn:1', mode: 'shift' };
    assert.equal(shiftReaches(key, 'key', 'fn:1'), false);
    assert.equal(shiftReaches(key, 'key', 'pad:1:1'), true);
    assert.equal(shiftReaches(key, 'fader', '4'), true);
    assert.equal(shiftReaches({ ...key, mode: 'note' }, 'pot', '1'), false);
    assert.equal(shiftReachText({ id: 'fn:2', mode: 'shift', shift_keys: 1, shift_faders: 0, shift_pots: 15 }), '1 key, 4 knobs');
    assert.equal(shiftReachText({ id: 'fn:2', mode: 'shift', shift_keys: 0, shift_faders: 0, shift_pots: 0 }), 'nothing');
  });
});

describe('copy and paste', () => {
  test('pairing of values and targets', () => {
    const row1 = ['pad:1:1', 'pad:1:2', 'pad:1:3', 'pad:1:4'];
    assert.deepEqual(pairTargets('key', ['pad:3:1'], 4).map((p) => p.id), ['pad:3:1', 'pad:3:2', 'pad:3:3', 'pad:3:4']);
    assert.deepEqual(pairTargets('key', ['fn:3'], 4).map((p) => p.id), ['fn:3', 'fn:4']);
    assert.deepEqual(pairTargets('fader', ['1', '2', '3', '4'], 2).map((p) => p.value), [0, 1, 0, 1]);
    assert.deepEqual(pairTargets('fader', ['3'], 2), [{ id: '3', value: 0 }]);
    assert.deepEqual(pairTargets('key', row1, 1).map((p) => p.value), [0, 0, 0, 0]);
  });

  test('pasting all, the response part and resetting', () => {
    const c = config((p) => {
      p.fader[0].cc = 7;
      p.fader[0].max = 100;
      p.fader[2].resolution = '14bit';
      p.fader[2].cc = 3;
    });
    copyControls(c, 1, 'fader', ['1']);
    assert.equal(canPaste('pot'), false);
    pasteInto(c, 1, 'fader', ['3'], 'response');
    assert.deepEqual([c.preset[0].fader[2].cc, c.preset[0].fader[2].max, c.preset[0].fader[2].resolution], [3, 12900, '14bit']);
    pasteInto(c, 1, 'fader', ['2', '4'], 'all');
    assert.deepEqual(c.preset[0].fader.map((f) => f.cc), [7, 7, 3, 7]);
    assert.equal(c.preset[0].fader[1].index, 2);

    const keys = config();
    resetInto(keys, 4, 'key', ['fn:1']);
    const fn1 = keys.preset[3].key.find((k) => k.id === 'fn:1');
    assert.deepEqual(fn1.led, { idle: '#555555', pressed: '#FFFFFF', host: null });
    copyControls(keys, 4, 'key', ['fn:1']);
    pasteInto(keys, 1, 'key', ['pad:1:1'], 'light');
    const target = keys.preset[0].key.find((k) => k.id === 'pad:1:1');
    assert.deepEqual([target.led.idle, target.feedback, target.note], ['#555555', null, 48]);
  });
});
