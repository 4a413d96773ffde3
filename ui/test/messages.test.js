import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { MESSAGES, msg, hint, issueMessageText, setDocumentLanguage } from '../src/messages/index.js';

const FAMILIES = JSON.parse(readFileSync(new URL('./fixtures/message-keys.json', import.meta.url), 'utf8'));

test('msg fills placeholders and leaves everything else as written', () => {
  const cases = [
    ['table.clash', { what: 'CC 7', ch: 1, n: 2 }, 'CC 7 on channel 1 is sent by 2 controls'],
    ['presets.read.done', { n: 3 }, 'Preset 3 read from the device.'],
    ['osc.target.usedMany', { n: 4, name: 'Lights' }, '4 messages send to Lights. They stop sending if Lights is deleted.'],
    ['error.invalid', { count: 0 }, 'The settings have 0 errors. Fix them before writing.'],
    ['header.unwritten', { list: 'presets 1, 2', unused: 9 }, 'presets 1, 2 not written'],
    ['detail.alsoMidi', { n: 2 }, '+2 MIDI'],
    ['valid.range', { min: -5, max: 127 }, '-5–127'],
    ['device.layout.value', { faders: 4 }, '4 faders, {pots} knobs, {keys} keys, {presets} presets'],
    ['no.such.key', undefined, 'no.such.key'],
    ['no.such.key', { n: 1 }, 'no.such.key'],
    ['valid.macro', { ctrl: 'x', wait: 1 }, 'Check the braces: {ctrl+c}, {a+s} or {wait 200}, up to 128 characters'],
    ['undo', undefined, 'Undo'],
  ];
  for (const [key, params, want] of cases) assert.equal(msg(key, params), want, key);
});

test('texts keep their typographic characters', () => {
  const cases = [
    ['device.connecting', 'Connecting…'],
    ['files.savePreset', 'Save preset {n} to a file…'],
    ['faders.ccMoved', 'CC {from} → {to}'],
    ['faders.ccMoved14', '{list}. 14-bit uses CC 0–31 and sends the fine half on CC + 32.'],
    ['oled.picture.size', '{w} × {h}, needs 128 × 64'],
    ['tobrin.update.downloading', 'Downloading KORVEN Tobrin {latest}… {percent}%'],
    ['error.device_in_use', 'Another app has this unit open. Close it there and Tobrin takes it up.'],
    ['error.library_broken', 'The list could not be read. It was kept as {file} and starts empty.'],
    ['device.firmwareOutdated', 'Firmware {firmware} is too old for this Tobrin. Update it before editing.'],
    ['inspect.saved.mismatch', 'Saved as {verdict}, not as shown. Check verdict_reasons.'],
  ];
  for (const [key, want] of cases) assert.equal(MESSAGES[key], want, key);
});

test('hint reads only the help line of a key', () => {
  assert.equal(hint('pickup.jump'), 'Jumps on first move');
  assert.equal(hint('pickup.pickup.hint'), undefined);
  assert.equal(hint('device.write'), undefined);
  const helpLines = Object.keys(MESSAGES).filter((k) => k.endsWith('.hint'));
  assert.equal(helpLines.length, 16);
  for (const k of helpLines) assert.ok(MESSAGES[k.slice(0, -5)], `${k} helps a key that exists`);
});

test('the table holds exactly the listed keys, none empty', () => {
  const listed = Object.entries(FAMILIES).flatMap(([family, names]) => names.map((n) => (family ? `${family}.${n}` : n)));
  assert.equal(listed.length, 1224);
  assert.deepEqual(Object.keys(MESSAGES).sort(), [...listed].sort());
  const counts = { device: 123, error: 46, osc: 128, inspect: 84, keys: 63, leds: 49, fw: 44, presets: 43 };
  for (const [family, n] of Object.entries(counts)) assert.equal(FAMILIES[family].length, n, family);
  for (const [k, text] of Object.entries(MESSAGES)) assert.ok(typeof text === 'string' && text.trim() !== '', k);
});

test('placeholders are letters only, and the table uses the expected set of names', () => {
  const names = new Set();
  let withPlaceholders = 0;
  for (const text of Object.values(MESSAGES)) {
    const found = text.match(/\{[A-Za-z]+\}/g);
    if (found) {
      withPlaceholders += 1;
      for (const f of found) names.add(f.slice(1, -1));
    }
  }
  for (const n of ['n', 'name', 'count', 'list', 'latest', 'error', 'port', 'path']) assert.ok(names.has(n), n);
  assert.ok(withPlaceholders >= 200, `${withPlaceholders} texts with placeholders`);
});

test('issue messages of the core read as plainer texts', () => {
  const cases = [
    ['`mode = "note"` needs `note`', 'Choose a note'],
    ['`mode = "keyboard"` needs `keystroke`, `text` or `macro`', 'Type a shortcut, text or macro'],
    ['keystroke is empty', 'Type a shortcut, text or macro'],
    ['keyboard text must not be empty without a keystroke', 'Type the text'],
    ['a macro is 1 to 128 characters', 'Type a macro of 1 to 128 characters'],
    ['a macro is 1 to 64 characters', 'Type a macro of 1 to 128 characters'],
    ['`mode = "sysex"` needs `sysex`', 'Type the SysEx message'],
    ['`mode = "program"` needs `program`', 'Choose a program'],
    ['mode = "note" needs note', null],
    ['`mode = "note"` needs `note` ', null],
    ['Keystroke is empty', null],
    ['a macro is 1 to many characters', null],
  ];
  for (const [message, want] of cases) assert.equal(issueMessageText(message), want, message);
});

test('the document language is English', () => {
  const doc = { documentElement: { lang: '' } };
  setDocumentLanguage(doc);
  assert.equal(doc.documentElement.lang, 'en');
});
