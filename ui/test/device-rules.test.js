import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  changedPaletteCount,
  choosePaletteBase,
  commonPickup,
  lightDetails,
  paletteCell,
  paletteGroups,
  pickPaletteColour,
  portNameProblem,
  portNameValue,
  routingCaution,
  routingSummary,
  routingWith,
  sharedNameOffer,
  supplyHint,
  transportText,
} from '../src/device/rules.js';
import { defaultPresets } from '../src/editor/defaults.js';

describe('port name', () => {
  test('an empty name or the default removes the key; others are kept as typed and checked', () => {
    const cases = [
      ['', null, null],
      ['KORVEN', null, null],
      ['KORVEN Left', 'KORVEN Left', null],
      ['korven x', 'korven x', 'usbName'],
      ['KORVEN ', 'KORVEN ', 'usbName'],
      ['KORVEN TRS IN', 'KORVEN TRS IN', 'usbName'],
      ['KORVEN 123456789012345678', 'KORVEN 123456789012345678', 'usbName'],
    ];
    for (const [typed, value, problem] of cases) {
      assert.equal(portNameValue(typed), value, typed);
      assert.equal(portNameProblem(typed), problem, typed);
    }
  });

  test('the rename offer needs a shared product name, the default port name, a tag and a free name', () => {
    const shared = { name: 'KORVEN', count: 2 };
    const base = { shared, portName: undefined, tag: 'B', namesOnBus: ['KORVEN', 'KORVEN'] };
    assert.deepEqual(sharedNameOffer(base), { count: 2, current: 'KORVEN', name: 'KORVEN B' });
    assert.equal(sharedNameOffer({ ...base, shared: null }), null);
    assert.equal(sharedNameOffer({ ...base, tag: '' }), null);
    assert.equal(sharedNameOffer({ ...base, portName: 'KORVEN A' }), null);
    assert.equal(sharedNameOffer({ ...base, namesOnBus: ['KORVEN', 'KORVEN B'] }), null);
    assert.equal(sharedNameOffer({ ...base, tag: 'ü' }), null);
  });
});

describe('palette', () => {
  test('picking the built-in colour removes the entry, another colour replaces it, the list stays sorted', () => {
    const led = { palette: [{ index: 9, color: '#123456' }, { index: 2, color: '#ABCDEF' }] };
    pickPaletteColour(led, 5, '#00ff00');
    assert.deepEqual(led.palette.map((e) => e.index), [2, 5, 9]);
    assert.equal(led.palette[1].color, '#00FF00');
    pickPaletteColour(led, 9, '#00ffff'); // the hue circle's own colour of 9
    assert.deepEqual(led.palette, [{ index: 2, color: '#ABCDEF' }, { index: 5, color: '#00FF00' }]);
    assert.equal(changedPaletteCount(led), 2);
  });

  test('cells show the effective colour and mark only entries that differ from the base, ignoring case', () => {
    const led = { palette_base: 'rgb', palette: [{ index: 3, color: '#0000ff' }, { index: 4, color: '#FF0000' }] };
    assert.deepEqual(paletteCell(led, 3), { index: 3, colour: '#0000FF', written: false });
    assert.deepEqual(paletteCell(led, 4), { index: 4, colour: '#FF0000', written: true });
    assert.equal(changedPaletteCount(led), 1);
  });

  test('the base decides the cells; launchpad reads as the common colours and korven removes the key', () => {
    const sizes = (base) => paletteGroups(base).map((g) => [g.label, g.indices[0], g.indices.at(-1)]);
    assert.deepEqual(sizes('rgb'), [['still', 1, 63], ['pulsing', 64, 127]]);
    assert.deepEqual(sizes('apc'), [[null, 1, 127]]);
    assert.deepEqual(sizes('korven'), [[null, 1, 15]]);
    assert.equal(paletteCell({ palette_base: 'launchpad' }, 5).colour, paletteCell({ palette_base: 'apc' }, 5).colour);
    const led = { palette_base: 'rgb' };
    choosePaletteBase(led, 'korven');
    assert.deepEqual(led, {});
    choosePaletteBase(led, 'apc');
    assert.deepEqual(led, { palette_base: 'apc' });
  });
});

describe('unit-wide summaries', () => {
  test('one pickup for every control, else none', () => {
    const config = { preset: defaultPresets() };
    assert.equal(commonPickup(config), 'jump');
    config.preset[6].pot[2].pickup = 'scale';
    assert.equal(commonPickup(config), null);
    assert.equal(commonPickup({}), 'jump');
  });

  test('routing: a change writes the whole table over the defaults; summary and caution follow the routes', () => {
    assert.deepEqual(routingWith({ midi: { trs_thru: true } }, 'usb_to_trs', true), { usb_to_trs: true, trs_to_usb: true, trs_thru: true });
    const cases = [
      [{}, ['trsToComputer'], null],
      [{ trs_to_usb: false }, [], null],
      [{ usb_to_trs: true }, ['trsToComputer', 'computerToTrs'], 'loopComputer'],
      [{ usb_to_trs: true, trs_thru: true, trs_to_usb: false }, ['computerToTrs', 'trsToTrs'], 'loopThru'],
    ];
    for (const [midi, words, caution] of cases) {
      const r = routingWith({ midi }, 'x', undefined);
      assert.deepEqual(routingSummary(r), words, JSON.stringify(midi));
      assert.equal(routingCaution(r), caution, JSON.stringify(midi));
    }
  });

  test('the supply hint names the tier the supply allows when it is below the limit', () => {
    const cases = [
      [500, { supply_ma: 500 }, { kind: 'default', tier: 300, supply: 500 }],
      [350, { supply_ma: 0 }, { kind: 'none', tier: 300, supply: 0 }],
      [800, { supply_ma: 900 }, { kind: 'cc', tier: 300, supply: 900 }],
      [800, { supply_ma: 1500 }, null],
      [300, { supply_ma: 500 }, null],
      [500, null, null],
    ];
    for (const [configured, budget, hint] of cases) assert.deepEqual(supplyHint(configured, budget), hint, `${configured} ${JSON.stringify(budget)}`);
  });

  test('light details list only what differs from the defaults', () => {
    assert.deepEqual(lightDetails({}), []);
    assert.deepEqual(lightDetails({ host_control: true, host_timeout_ms: 2000, current_budget_ma: 350, local_press: 'flash' }), []);
    const words = lightDetails({
      current_budget_ma: 500,
      host_control: false,
      host_timeout_ms: 100,
      midi_feedback: false,
      feedback_timeout_ms: 900,
      light_channel: 16,
      local_press: 'hold',
      palette_base: 'rgb',
      palette: [{ index: 1, color: '#FFFFFF' }],
    }).map(([k]) => k);
    assert.deepEqual(words, [
      'detail.budget',
      'detail.hostControlOff',
      'detail.feedbackOff',
      'detail.feedbackTimeout',
      'detail.lightChannel',
      'detail.localPress',
      'leds.palette.rgb',
      'detail.palette',
    ]);
  });

  test('transport words', () => {
    const cases = [
      [{ transport: 'socket' }, 'Socket'],
      [{ transport: 'usb' }, 'USB'],
      [{ transport: 'raw HID' }, 'USB HID'],
      [{ transport: 'webhid' }, 'WebHID'],
      [{ transport: 'bluetooth' }, 'Bluetooth'],
      [{ transport: 'sim', simulated: true }, 'Simulator'],
    ];
    for (const [d, text] of cases) assert.equal(transportText(d), text, d.transport);
  });
});
