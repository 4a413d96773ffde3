import assert from 'node:assert/strict';
import { test } from 'node:test';

import { OledFrame } from '../src/editor/oled.js';
import {
  contrastFromPercent, contrastPercent, dimAfterShown, pictureBitmapOffered, pictureNote, pictureSizeProblem,
  runDisplayTest, showPicture,
} from '../src/editor/oledSettingsRules.js';

test('contrast in percent', () => {
  assert.deepEqual([contrastPercent(128), contrastPercent(255), contrastPercent(0), contrastPercent(undefined)], [50, 100, 0, 0]);
  assert.deepEqual([contrastFromPercent(50), contrastFromPercent(100), contrastFromPercent(1)], [128, 255, 3]);
});

test('"Dim after" needs firmware 0.11.4 or none known', () => {
  const table = [[null, true], [undefined, true], ['0.11.4', true], ['0.12.0', true], ['1.0.0', true],
    ['0.11.3', false], ['0.9.9', false], ['0.11', false], ['dev', false], ['0.11.4-rc1', false],
    ['10.0.0', true], ['0.11.10', true], ['v0.12.0', false]];
  for (const [v, shown] of table) assert.equal(dimAfterShown(v), shown, String(v));
  assert.deepEqual([pictureBitmapOffered(512 | 1), pictureBitmapOffered(511), pictureBitmapOffered(undefined)], [true, false, false]);
});

test('picture notes', () => {
  assert.equal(pictureSizeProblem(64, 64), '64 × 64, needs 128 × 64');
  assert.equal(pictureSizeProblem(128, 64), null);
  assert.equal(pictureSizeProblem(128, 32), '128 × 32, needs 128 × 64');
  assert.deepEqual(pictureNote(), { text: '128 × 64, black and white', warning: false });
  assert.deepEqual(pictureNote({ gray: 37 }), { text: '37 gray pixels, lighter ones lit', warning: true });
  assert.deepEqual(pictureNote({ error: pictureSizeProblem(200, 10) }), { text: '200 × 10, needs 128 × 64', warning: true });
});

test('display test and picture sends', async () => {
  const sent = [];
  const invoke = async (cmd, args) => sent.push([cmd, args]);
  await runDisplayTest(invoke, async (ms) => sent.push(['sleep', ms]));
  assert.deepEqual(sent.map(([c]) => c), ['oled_text', 'oled_text', 'oled_text', 'oled_text', 'sleep', 'oled_release']);
  assert.deepEqual(sent[3][1], { line: 3, col: 0, flags: 2, text: '0123456789 ABCXYZ' });
  assert.deepEqual(sent.slice(0, 3).map(([, a]) => [a.line, a.col, a.flags, a.text]), [[0, 0, 0, 'KORVEN Tobrin'], [1, 0, 0, 'Display test'], [2, 0, 0, '']]);
  assert.equal(sent[4][1], 2000);
  sent.length = 0;
  await showPicture(invoke, new OledFrame().setPixel(0, 0));
  assert.equal(sent[0][0], 'oled_bitmap');
  assert.equal(sent[0][1].frame.length, 1024);
  assert.equal(sent[0][1].frame[0], 1);
});
