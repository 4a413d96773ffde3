import { test } from 'node:test';
import assert from 'node:assert/strict';
import { issuePlace, issueText } from '../src/frame/issues.js';
import { defaultPresets } from '../src/editor/defaults.js';

const config = { preset: defaultPresets() };
config.preset[1].name = 'Drums';
delete config.preset[2].name;
config.preset[2].key = [{ id: 'pad:1:1' }, { id: 'fn:2' }];
config.preset[0].fader = [{ index: 3 }];

test('issueText: plainer words, control labels for paths, unquoted code', () => {
  const cases = [
    ['`mode = "note"` needs `note`', config, 'Choose a note'],
    ['preset[0].fader[0]: `cc` must be 0-127', config, 'Fader 3: cc must be 0-127'],
    ['preset[0].pot[1].cc_left is taken', config, 'Knob 2 left is taken'],
    ['preset[0].pot[1].cc clashes', config, 'Knob 2 clashes'],
    ['preset[0].pot[1].curve is out of range', config, 'Knob 2.curve is out of range'],
    ['preset[2].key[1].extra[0] sends nothing', config, 'Key 18 message 2 sends nothing'],
    ['preset[0].fader[0].extra[1] sends nothing', config, 'Fader 3 message 2 sends nothing'],
    ['pad:4:1 and ch:4 share a note', config, 'Key 1 and Key 24 share a note'],
    ['preset[5].key[30] has no id', config, 'Preset[5].key[30] has no id'],
    ['brightness is above 255', undefined, 'Brightness is above 255'],
  ];
  for (const [message, cfg, want] of cases) assert.equal(issueText(message, cfg), want, message);
});

test('issuePlace: the preset, its name and the control a click selects', () => {
  const cases = [
    ['led.brightness', { text: 'Led' }],
    ['device', { text: 'Device' }],
    ['preset[2].key[0]', { text: 'Preset 3, Key 13', preset: 3, control: { kind: 'key', id: 'pad:1:1' } }],
    ['preset[1].name', { text: 'Preset 2 Drums', preset: 2 }],
    ['preset[0].fader[0].cc', { text: 'Preset 1, Fader 3', preset: 1, control: { kind: 'fader', id: '3' } }],
    ['preset[0].pot[9]', { text: 'Preset 1', preset: 1 }],
  ];
  for (const [path, want] of cases) assert.deepEqual(issuePlace(path, config), want, path);
});
