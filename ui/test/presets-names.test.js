import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileStem, isPresetDocument, presetFileName, presetNameOf, shownPath } from '../src/presets/presetNames.js';

test('presetFileName makes a name every file system takes', () => {
  const cases = [
    ['Basic', 'Basic.toml'],
    ['...', 'preset.toml'],
    ['', 'preset.toml'],
    ['COM1', 'COM1-preset.toml'],
    ['lpt9', 'lpt9-preset.toml'],
    ['nul.', 'nul-preset.toml'],
    ['COM10', 'COM10.toml'],
    ['Drums / Bass', 'Drums-Bass.toml'],
    ['a<>:"\\|?*b', 'a-b.toml'],
    ['-.Lead.-', 'Lead.toml'],
    ['two  words\there', 'two-words-here.toml'],
    ['a - b', 'a-b.toml'],
    ['tab\u0001ctl', 'tab-ctl.toml'],
    ['v1.2', 'v1.2.toml'],
  ];
  for (const [name, want] of cases) assert.equal(presetFileName(name), want, JSON.stringify(name));
});

test('presetNameOf reads the first name after the first preset header', () => {
  const cases = [
    ['plain', 'schema_version = 1\n[[preset]]\nname = "Basic"\n', 'Basic'],
    ['blanks around =, header with trailing blanks', '[[preset]]  \r\nname="Drums"\r\n', 'Drums'],
    ['escapes replaced by the escaped character', '[[preset]]\nname = "say \\"hi\\" \\\\ back"\n', 'say "hi" \\ back'],
    ['a name before the header does not count', 'name = "Early"\n[[preset]]\nindex = 1\n', null],
    ['the first of two presets', '[[preset]]\nname = "One"\n[[preset]]\nname = "Two"\n', 'One'],
    ['no header at all', 'name = "Loose"\n', null],
    ['a header with more on its line is not the header', '[[preset]] # x\nname = "X"\n', null],
    ['a later nested table still belongs to the part', '[[preset]]\n[preset.fader]\nname = "Deep"\n', 'Deep'],
    ['an empty name', '[[preset]]\nname = ""\n', ''],
  ];
  for (const [what, text, want] of cases) assert.equal(presetNameOf(text), want, what);
});

test('a preset document is told by its header line; file names lose a final .toml in any case', () => {
  assert.equal(isPresetDocument('[[preset]]\n'), true);
  assert.equal(isPresetDocument('[device]\nname = "K"\n'), false);
  assert.equal(fileStem('/home/u/My Set.TOML'), 'My Set');
  assert.equal(fileStem('C:\\x\\a.toml.toml'), 'a.toml');
  assert.equal(fileStem('web-file:3/Pads.Toml'), 'Pads');
});

test('shownPath names a file that went through the browser as the user knows it, any other path whole', () => {
  const cases = [
    ['web-save:presets.toml', 'presets.toml'],
    ['web-file:12/Pads.toml', 'Pads.toml'],
    ['/tmp/korven-files-a1B2c3/1/Basic.toml', 'Basic.toml'],
    ['/run/user/1000/korven-files-Zz09yY/14/basic win.toml', 'basic win.toml'],
    ['/tmp/a.toml', '/tmp/a.toml'],
    ['/home/u/korven-files/1/x.toml', '/home/u/korven-files/1/x.toml'],
    ['/tmp/korven-files-a1B2c3/1/sub/x.toml', '/tmp/korven-files-a1B2c3/1/sub/x.toml'],
  ];
  for (const [path, want] of cases) assert.equal(shownPath(path), want, path);
});
