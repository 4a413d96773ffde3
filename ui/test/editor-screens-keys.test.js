import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { addMessage, removeMessage, setFunction, setKeyboardType, sysexBytes } from '../src/editor/keyEditor.js';
import { resolutionPlan } from '../src/editor/controlEditor.js';
import { setShiftBits, gridChips } from '../src/editor/shiftScreen.js';
import { showcaseSteps } from '../src/editor/presetLight.js';
import { colourClass } from '../src/editor/keyLight.js';
import { store } from '../src/store/index.js';
import { defaultPresets, forgetCcMemory } from '../src/editor/defaults.js';

describe('key functions and messages', () => {
  test('SysEx texts', () => {
    const cases = [
      ['F07D01F7', [0xf0, 0x7d, 0x01, 0xf7]],
      ['f0 7d 01 f7', [0xf0, 0x7d, 0x01, 0xf7]],
      ['F0 7D 80 F7', null],
      ['F0 7D', null],
      ['F0 7 F7', null],
      ['F0 ' + '01 '.repeat(30) + 'F7', [0xf0, ...Array(30).fill(1), 0xf7]],
      ['F0 ' + '01 '.repeat(31) + 'F7', null],
      ['', null],
    ];
    for (const [text, want] of cases) assert.deepEqual(sysexBytes(text), want, text);
  });

  test('typing type changes carry the old text over', () => {
    const brace = { keystroke: null, text: 'hi{', macro: null };
    setKeyboardType(brace, 'macro');
    assert.deepEqual(brace, { keystroke: null, text: null, macro: 'hi{{' });
    const chord = { keystroke: 'ctrl+c' };
    setKeyboardType(chord, 'macro');
    assert.equal(chord.macro, '{ctrl+c}');
    setKeyboardType(chord, 'text');
    assert.deepEqual([chord.text, chord.macro, chord.keystroke], ['', null, null]);
  });

  test('function changes keep the fields of the old function', () => {
    const k = { id: 'pad:1:1', mode: 'note', note: 40 };
    setFunction(k, 'preset');
    assert.deepEqual([k.mode, k.preset, k.note], ['preset', 1, 40]);
    setFunction(k, 'midi');
    assert.deepEqual([k.mode, k.note], ['note', 40]);
    const s = { id: 'fn:1', mode: 'note', extra: [{ mode: 'cc', cc: 3 }] };
    setFunction(s, 'shift');
    assert.deepEqual([s.shift_preset, s.extra], [2, []]);
  });

  test('removing the own message promotes the first extra one', () => {
    const k = { mode: 'note', note: 36, velocity: 100, channel: 10, extra: [{ mode: 'cc', cc: 20, channel: 0 }, { mode: 'note', note: 61 }] };
    removeMessage(k, 0, true);
    assert.deepEqual([k.mode, k.cc, k.note, k.velocity, k.channel, k.extra], ['cc', 20, null, null, 0, [{ mode: 'note', note: 61 }]]);
    const lone = { mode: 'cc', cc: 5, extra: [] };
    removeMessage(lone, 0, true);
    assert.equal(lone.mode, 'none');
    addMessage(lone, true);
    assert.deepEqual([lone.mode, lone.note, lone.extra], ['note', 36, []]);
    addMessage(lone, true);
    assert.deepEqual(lone.extra, [{ mode: 'note', channel: 0, note: 60 }]);
  });
});

describe('fader resolution', () => {
  test('CC numbers fold going to 14-bit and come back while unchanged', () => {
    forgetCcMemory();
    store.config = { preset: defaultPresets() };
    store.editingPreset = 1;
    store.config.preset[0].fader[0].cc = 70;
    store.config.preset[0].fader[1].cc = 40;
    const wide = resolutionPlan('fader', ['1', '2'], '14bit');
    assert.deepEqual(wide.plan.map((p) => p.cc), [31, 8]);
    assert.deepEqual(wide.moves, ['CC 70 → 31', 'CC 40 → 8']);
    store.config.preset[0].fader[0] = { ...store.config.preset[0].fader[0], cc: 31, resolution: '14bit' };
    store.config.preset[0].fader[1] = { ...store.config.preset[0].fader[1], cc: 9, resolution: '14bit' };
    const back = resolutionPlan('fader', ['1', '2'], '7bit');
    assert.deepEqual(back.plan.map((p) => p.cc), [70, 9]);
  });
});

describe('shift bits, showcase steps and colour classes', () => {
  test('setting bits clears the shift keys themselves', () => {
    const keys = gridChips().filter((c) => c.kind === 'key');
    const a = { id: 'fn:1', mode: 'shift' };
    setShiftBits(a, keys, true, ['fn:1', 'fn:2']);
    assert.equal(a.shift_preset, 2);
    assert.equal(a.shift_keys, 0xffffff & ~(1 << 16) & ~(1 << 17));
    assert.equal(a.shift_faders, undefined);
    setShiftBits(a, gridChips().filter((c) => c.kind === 'pot' && c.id === '1'), false, ['fn:1']);
    assert.equal(a.shift_pots, 0b1110);
  });

  test('twelve showcase steps and colour classes', () => {
    const steps = showcaseSteps();
    assert.equal(steps.length, 12);
    assert.deepEqual([steps[11].kind, steps[11].color, steps[11].color2, steps[11].direction], ['wave', '#A0E8FF', '#000410', 'left']);
    assert.deepEqual(['#000000', '#101010', '#2F0000', '#300000', '#FFFFFF'].map(colourClass), ['off', 'dim', 'dim', null, null]);
  });
});
