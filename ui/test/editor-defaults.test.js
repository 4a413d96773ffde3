import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import {
  activePresetInfo, allBits, bitList, carryCc, ccMeaning, ccSlot, clamp01, countOwnChannels, defaultKey,
  defaultPot, defaultPresets, editFader, editKey, editPreset, faderOf, fold14, forgetCcMemory,
  hardwareRevisionText, keyOf, ledPaletteColour, midiBytes, paletteColour, potOf, presetOrDefault, rescale,
  rescaleRange, setAllChannels, startingPreset, usbNameAllowed, defaultExtraCc, valueMax, ccMax, feedbackOf,
} from '../src/editor/defaults.js';
import { PRESETS } from '../src/editor/defaults.js';
import { KEY_IDS, keyNumberOf } from '../src/editor/keys.js';

// The unit's factory presets as the core reads them (korven_core_tests writes the file).
const UNIT_FACTORY = JSON.parse(readFileSync(new URL('./fixtures/factory-presets.json', import.meta.url), 'utf8'));

// The page writes absent settings as null where the app leaves the key out.
function withoutNulls(v) {
  if (Array.isArray(v)) return v.map(withoutNulls);
  if (v === null || typeof v !== 'object') return v;
  return Object.fromEntries(Object.entries(v).filter(([, x]) => x !== null && x !== undefined).map(([k, x]) => [k, withoutNulls(x)]));
}

describe('defaults', () => {
  test('the starting presets are the unit\'s factory presets, control by control', () => {
    assert.equal(UNIT_FACTORY.length, PRESETS);
    for (let n = 1; n <= PRESETS; n++) {
      const page = withoutNulls(startingPreset(n));
      const unit = UNIT_FACTORY[n - 1];
      assert.equal(page.name, unit.name, `preset ${n} name`);
      for (const part of ['fader', 'pot', 'key']) {
        assert.equal(page[part].length, unit[part].length, `preset ${n} ${part} count`);
        page[part].forEach((record, i) => assert.deepEqual(record, unit[part][i], `preset ${n} ${part} ${record.index ?? record.id}`));
      }
      assert.deepEqual(page, unit, `preset ${n}`);
    }
  });

  test('default pads play notes 36-51 from the bottom left, fn 52-55, ch 56-59, on channel 10', () => {
    assert.equal(keyNumberOf('pad:4:1'), 1);
    assert.equal(keyNumberOf('pad:1:4'), 16);
    assert.equal(defaultKey('pad:4:1').note, 36);
    assert.equal(defaultKey('pad:1:4').note, 51);
    assert.equal(defaultKey('fn:1').note, 52);
    assert.equal(defaultKey('ch:4').note, 59);
    assert.equal(defaultKey('ch:4').channel, 10);
    assert.deepEqual(defaultPot(2), {
      index: 2, enabled: true, channel: 0, cc: 21, resolution: '7bit', curve: 0, invert: false, pickup: 'jump',
      mode: 'absolute', detent_snap: true,
    });
    const presets = defaultPresets();
    assert.equal(presets.length, 8);
    assert.equal(presets[7].name, 'Preset 8');
    assert.deepEqual(presets[0].key.map((k) => k.id), KEY_IDS);
    assert.deepEqual(feedbackOf({ feedback: { channel: 3 } }), { source: 'auto', channel: 3, omni: false, map: 'fixed' });
  });

  test('reading accessors fall back to defaults and store nothing', () => {
    const preset = { fader: [{ index: 2, cc: 40 }], key: [{ id: 'fn:1', mode: 'cc' }] };
    assert.equal(faderOf(preset, 2).cc, 40);
    assert.equal(faderOf(preset, 3).cc, 18);
    assert.equal(potOf(preset, 1).cc, 20);
    assert.equal(keyOf(preset, 'fn:1').mode, 'cc');
    assert.equal(keyOf(preset, 'fn:2').note, 53);
    assert.equal(presetOrDefault([], 3).name, 'Preset 3');
    assert.equal(preset.fader.length, 1);
    assert.equal(preset.pot, undefined);
  });

  test('creating accessors store the defaults and keep lists in index order', () => {
    const config = {};
    const preset = editPreset(config, 2);
    assert.equal(config.preset.length, 8);
    preset.fader = [{ index: 3 }];
    editFader(preset, 1).cc = 99;
    assert.deepEqual(preset.fader.map((f) => f.index), [1, 3]);
    preset.key = [];
    editKey(preset, 'ch:1').channel = 4;
    assert.equal(preset.key[0].note, 56);
    const short = { preset: [{ name: 'one' }] };
    editPreset(short, 3);
    assert.equal(short.preset.length, 3);
    assert.equal(short.preset[0].name, 'one');
  });
});

describe('starting presets', () => {
  test('slot 3: 14-bit faders on CC 16-19 with pickup, keys idle in the ground colour', () => {
    const p = startingPreset(3);
    assert.equal(p.name, '14-bit');
    assert.deepEqual(p.fader.map((f) => [f.cc, f.resolution, f.pickup]), [16, 17, 18, 19].map((cc) => [cc, '14bit', 'pickup']));
    assert.deepEqual(p.key[0].led, { idle: '#00FFA0', pressed: null, host: null });
    assert.deepEqual(p.effect, { kind: 'ripple', color: '#FFFFFF', color2: '#4868A8', speed: 240, width: 26, decay_ms: 1500 });
    assert.equal(p.ambient, null);
  });

  test('ring colour, ambient, channels and key colours by slot', () => {
    assert.equal(startingPreset(6).effect.color2, '#00C0FF');
    assert.equal(startingPreset(6).effect.speed, 220);
    assert.deepEqual(startingPreset(8).ambient, { kind: 'wave', color: '#FF4A00', color2: '#120200', period_ms: 2600, direction: 'up', length: 110 });
    for (let n = 1; n <= 7; n++) assert.equal(startingPreset(n).ambient, null, `slot ${n}`);
    assert.equal(startingPreset(1).effect, null);
    assert.equal(startingPreset(2).key[5].behavior, 'toggle');
    assert.equal(startingPreset(7).key[5].channel, 3);
    assert.equal(startingPreset(7).pot[0].channel, 3);
    const qlab = startingPreset(4);
    assert.deepEqual(qlab.key[17].led, { idle: '#550000', pressed: '#FF0000', host: null });
    assert.deepEqual(qlab.key[0].led, { idle: '#555555', pressed: '#FFFFFF', host: null });
    const vr = startingPreset(5);
    assert.equal(vr.key[0].led.pressed, '#FFD79A');
    assert.equal(vr.key[7].led, null);
    assert.equal(startingPreset(0).name, 'Basic');
    assert.equal(startingPreset(9).name, 'Basic');
  });
});

describe('channels', () => {
  test('countOwnChannels counts each control once', () => {
    const config = { preset: [{
      fader: [{ index: 1, channel: 2 }, { index: 2, channel: 3, enabled: false }],
      pot: [{ index: 1, mode: 'split', channel: 0, channel_left: 5 }],
      key: KEY_IDS.map((id) => ({ id, mode: 'keyboard', channel: 4 })).map((k, i) =>
        i === 0 ? { ...k, mode: 'note', extra: [{ channel: 2 }] } : i === 1 ? { ...k, extra: [{ channel: 9 }] }
          : i === 2 ? { ...k, mode: 'shift', extra: [{ channel: 9 }] } : k),
    }] };
    assert.equal(countOwnChannels(config, 1), 4);
    // Default keys play on channel 10 of their own.
    assert.equal(countOwnChannels({}, 2), 24);
  });

  test('setAllChannels puts every control on one channel', () => {
    const config = { preset: [{
      fader: [{ index: 2, channel: 5, extra: [{ kind: 'follow', channel: 7 }] }],
      pot: [{ index: 1, channel_left: 4 }, { index: 3 }],
      key: [{ id: 'fn:1', mode: 'keyboard', channel: 6, extra: [{ channel: 2 }] }, { id: 'fn:2', mode: 'shift', extra: [{ channel: 2 }] }],
    }] };
    setAllChannels(config, 1, 0);
    const p = config.preset[0];
    assert.equal(config.preset.length, 1);
    assert.deepEqual(p.fader.map((f) => [f.index, f.channel]), [[1, 0], [2, 0], [3, 0], [4, 0]]);
    assert.equal(p.fader[1].extra[0].channel, 0);
    assert.equal(p.pot[0].channel_left, null);
    assert.equal('channel_left' in p.pot[2], false);
    assert.equal(p.key.length, 24);
    assert.equal(p.key[0].channel, 6);
    assert.equal(p.key[0].extra[0].channel, 0);
    assert.equal(p.key[1].extra[0].channel, 2);
    assert.equal(p.key.find((k) => k.id === 'pad:1:1').channel, 0);
    assert.equal(countOwnChannels(config, 1), 0);
  });
});

describe('palettes', () => {
  test('palette colours by base', () => {
    const table = [
      ['korven', 0, '#000000'], ['korven', 3, '#FF8000'], ['korven', 40, '#FFFFFF'], ['korven', -1, '#000000'],
      ['rgb', 0b110100, '#FF1800'], ['rgb', 0b101011, '#6868FF'], ['rgb', 64 + 0b000111, '#0018FF'], ['rgb', 0b000111, '#0018FF'], ['apc', 5, '#FF0000'], ['launchpad', 127, '#4B1502'],
      ['apc', 128, '#000000'], ['launchpad', 72, '#FF0000'],
    ];
    for (const [base, index, want] of table) assert.equal(paletteColour(base, index), want, `${base} ${index}`);
  });

  test('the document palette comes first; korven numbers above 15 take 15', () => {
    assert.equal(ledPaletteColour({}, 40), '#FFFFFF');
    assert.equal(ledPaletteColour({ palette: [{ index: 15, color: '#123456' }] }, 40), '#123456');
    assert.equal(ledPaletteColour({ palette: [{ index: 15, color: '#123456' }, { index: 40, color: '#ABCDEF' }] }, 40), '#ABCDEF');
    assert.equal(ledPaletteColour({ palette_base: 'apc', palette: [{ index: 15, color: '#123456' }] }, 40), '#4C88FF');
  });
});

describe('value rules', () => {
  test('ranges, folding, meanings and rescaling', () => {
    assert.deepEqual([31, 32, 45, 63, 64, 120].map(fold14), [31, 0, 13, 31, 31, 31]);
    assert.deepEqual([valueMax('14bit'), valueMax('7bit'), ccMax('14bit'), ccMax('7bit')], [16383, 127, 31, 127]);
    assert.deepEqual([0, 32, 6, 38, 96, 101, 102, 120, 127, 7, null].map(ccMeaning),
      ['bank', 'bank', 'dataEntry', 'dataEntry', 'rpn', 'rpn', null, 'mode', 'mode', null, null]);
    assert.deepEqual([0, 17, 18, 40].map(defaultExtraCc), [102, 119, 102, 106]);
    assert.equal(rescale(127, '7bit', '14bit'), 16383);
    assert.equal(rescale(64, '7bit', '14bit'), 8256);
    assert.equal(rescale(undefined, '7bit', '14bit'), undefined);
    assert.equal(rescale(100, '7bit', '7bit'), 100);
    assert.deepEqual(rescaleRange({ min: 0, max: 16383 }, '14bit', '7bit'), { min: 0, max: 127 });
  });

  test('a CC number folded for 14 bits comes back unless it was changed', () => {
    forgetCcMemory();
    const slot = ccSlot(1, 'fader', 1, 'cc');
    assert.equal(slot, '1:fader:1:cc');
    assert.equal(carryCc(slot, 40, '7bit', '14bit'), 8);
    assert.equal(carryCc(slot, 8, '14bit', '7bit'), 40);
    assert.equal(carryCc(slot, 40, '7bit', '14bit'), 8);
    assert.equal(carryCc(slot, 9, '14bit', '7bit'), 9);
    assert.equal(carryCc(slot, 20, '7bit', '14bit'), 20);
    assert.equal(carryCc(slot, 20, '14bit', '7bit'), 20);
    assert.equal(carryCc(ccSlot(1, 'pot', 2, 'extra0'), null, '7bit', '14bit'), null);
  });

  test('MIDI bytes, the active preset, revisions, USB names and helpers', () => {
    assert.deepEqual(midiBytes('note_on', 10, 36, 100), [0x99, 36, 100]);
    assert.deepEqual(midiBytes('note_off', 1, 36, 100), [0x80, 36, 0]);
    assert.deepEqual(midiBytes('cc', 16, 7, 1), [0xbf, 7, 1]);
    assert.deepEqual(midiBytes('program', 0, 5), [0xcf, 5]);
    assert.deepEqual(activePresetInfo({ device: { active_preset: 0 } }), { preset: 1, name: 'Preset 1' });
    assert.deepEqual(activePresetInfo({ device: { active_preset: 2 }, preset: [{}, { name: 'Two' }] }), { preset: 2, name: 'Two' });
    assert.equal(hardwareRevisionText(0), 'Pre-production');
    assert.equal(hardwareRevisionText(12), 'v1.2');
    const names = [['KORVEN', true], ['KORVEN Tobrin_2.a-b', true], ['KORVE', false], ['korven x', false],
      ['KORVEN ', false], ['KORVEN TRS IN', false], ['KORVEN é', false], ['KORVEN' + 'x'.repeat(19), false]];
    for (const [name, ok] of names) assert.equal(usbNameAllowed(name), ok, name);
    assert.equal(allBits(4), 15);
    assert.equal(allBits(32), 0xffffffff);
    assert.equal(bitList(0b1011, 4), '1, 2, 4');
    assert.deepEqual([clamp01(50, 100), clamp01(-1, 100), clamp01(300, 100)], [0.5, 0, 1]);
  });
});
