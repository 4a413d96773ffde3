import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { FONT_MODULE, FONT_SOURCE, fontModule } from '../scripts/gen-font.mjs';
import { OledFrame, frameFromPicture, homeScreen, textScreen } from '../src/editor/oled.js';
import { FONT } from '../src/editor/oledFont.js';

const glyph = (ch) => [...FONT.slice((ch.charCodeAt(0) - 32) * 5, (ch.charCodeAt(0) - 32) * 5 + 5), 0];
const cell = (frame, col, row) => [...frame.bytes.slice(row * 128 + col * 6, row * 128 + col * 6 + 6)];
const inv = (bytes) => bytes.map((b) => ~b & 255);
const litIn = (frame, x0, x1, y0, y1) => {
  let n = 0;
  for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) n += frame.pixel(x, y) ? 1 : 0;
  return n;
};

test('the page font is the one generated from the firmware table', () => {
  assert.equal(readFileSync(FONT_MODULE, 'utf8'), fontModule(readFileSync(FONT_SOURCE, 'utf8')),
    'run node ui/scripts/gen-font.mjs after changing firmware/src/ko_font.c');
  assert.equal(FONT.length, 95 * 5);
});

describe('drawing', () => {
  test('text cells, clipping and the ? for other characters', () => {
    const f = new OledFrame().text(20, 2, 'AB');
    assert.deepEqual(cell(f, 20, 2), glyph('A'));
    assert.equal(litIn(f, 126, 127, 16, 23), 0);
    const g = new OledFrame().text(-2, 0, 'xyZ');
    assert.deepEqual(cell(g, 0, 0), glyph('Z'));
    assert.deepEqual(cell(new OledFrame().text(0, 1, 'é'), 0, 1), glyph('?'));
    assert.deepEqual(cell(new OledFrame().text(3, 7, 'q', true), 3, 7), inv(glyph('q')));
    assert.deepEqual(new OledFrame().text(0, 8, 'A').bytes, new OledFrame().bytes);
    assert.deepEqual(cell(new OledFrame().textRight(21, 4, 'ok'), 20, 4), glyph('k'));
    // The font's first and last characters are its own; a control character is a '?'.
    assert.deepEqual([' ', '~', '\t'].map((ch) => cell(new OledFrame().text(0, 0, ch), 0, 0)), [glyph(' '), glyph('~'), glyph('?')]);
    assert.deepEqual(new OledFrame().text(0, 0, null).bytes, new OledFrame().bytes);
    // Cells left of the screen do not wrap to the end of the line above.
    const left = new OledFrame().text(-1, 1, 'AB');
    assert.deepEqual(cell(left, 0, 1), glyph('B'));
    assert.equal(litIn(left, 0, 127, 0, 7), 0);
  });

  test('double-size text stretches each cell over two pages and stops at the edge', () => {
    const f = new OledFrame().text2x(10, 3, 'ABCDEF');
    assert.ok(litIn(f, 108, 119, 24, 39) > 0);
    assert.equal(litIn(f, 120, 127, 24, 39), 0);
    const one = new OledFrame().text2x(0, 0, 'I');
    for (let y = 0; y < 14; y++) for (let x = 0; x < 10; x++)
      assert.equal(one.pixel(x, y), one.pixel(2 * (x >> 1), 2 * (y >> 1)), `${x},${y}`);
    assert.equal(one.pixel(4, 0), true);
    assert.equal(one.pixel(5, 1), true);
    assert.deepEqual(new OledFrame().text2x(0, 7, 'A').bytes, new OledFrame().bytes);
    assert.equal(new OledFrame().text2x(0, 0, ' ', true).pixel(11, 15), true);
    assert.ok(litIn(new OledFrame().text2x(0, 6, 'A'), 0, 11, 48, 63) > 0, 'the lowest row that fits');
    assert.ok(litIn(new OledFrame().text2x(0, 0, 'A'), 0, 0, 0, 15) > 0, 'the leftmost column');
    assert.deepEqual(new OledFrame().text2x(0, -1, 'A').bytes, new OledFrame().bytes);
    // Columns left of the screen are dropped, not wrapped into the page above.
    const left = new OledFrame().text2x(-1, 2, 'A');
    assert.equal(litIn(left, 0, 127, 0, 15), 0);
    assert.equal(litIn(left, 6, 127, 16, 31), 0);
    assert.ok(litIn(left, 0, 5, 16, 31) > 0);
  });

  test('pixels, rectangles, loading, bars and softkeys', () => {
    const f = new OledFrame().setPixel(127, 63).setPixel(128, 0).fillRect(0, 0, 2, 2);
    assert.deepEqual([f.pixel(127, 63), f.pixel(1, 1), f.pixel(2, 2), f.pixel(-1, 0)], [true, true, false, false]);
    assert.equal(f.bytes[7 * 128 + 127], 0x80);
    assert.equal(new OledFrame([1, 2, 3]).bytes[2], 3);
    const full = () => new OledFrame(new Array(1024).fill(255));
    assert.deepEqual([...full().load([1, 2, 3]).bytes.slice(0, 5)], [1, 2, 3, 255, 255], 'a short load keeps the rest');
    assert.equal(full().load(null).bytes[0], 255);
    assert.equal(new OledFrame().load(new Array(2000).fill(7)).bytes.length, 1024);
    assert.equal(litIn(full().clear(), 0, 127, 0, 63), 0);
    const cleared = full().setPixel(3, 10, false);
    assert.deepEqual([cleared.pixel(3, 9), cleared.pixel(3, 10), cleared.pixel(3, 11)], [true, false, true]);
    // Points off the screen are neither drawn nor read, whichever edge they are off.
    for (const [x, y] of [[-1, 8], [128, 0], [128, 63], [-1, 0], [0, -1], [0, 64], [127, 64]]) {
      assert.equal(litIn(new OledFrame().setPixel(x, y), 0, 127, 0, 63), 0, `set ${x},${y}`);
      assert.equal(full().pixel(x, y), false, `read ${x},${y}`);
    }
    const bar = new OledFrame().bar(41, 6, 50, 100);
    assert.deepEqual([bar.pixel(6, 41), bar.pixel(121, 46), bar.pixel(8, 43), bar.pixel(63, 44), bar.pixel(64, 44)], [true, true, true, true, false]);
    assert.deepEqual([bar.pixel(60, 46), bar.pixel(60, 47), bar.pixel(8, 45), bar.pixel(8, 40)], [true, false, false, false]);
    assert.equal(litIn(new OledFrame().bar(0, 6, 0, 0), 7, 120, 1, 4), 0);
    assert.equal(litIn(new OledFrame().bar(0, 6, 999, 10), 8, 119, 2, 3), 224);
    const keys = new OledFrame().softkey(0, 'Twelve chars').softkey(1, 'Back').softkey(0, '');
    assert.deepEqual(cell(keys, 7, 7), inv(glyph('c')));
    assert.deepEqual(cell(keys, 8, 7), inv(glyph(' ')));
    assert.deepEqual(cell(keys, 9, 7), [0, 0, 0, 0, 0, 0]);
    assert.deepEqual(cell(keys, 16, 7), inv(glyph(' ')));
    assert.deepEqual(cell(keys, 20, 7), inv(glyph('k')));
  });
});

describe('screens', () => {
  test('an inverted line keeps its leading blanks dark', () => {
    const f = textScreen(['  Hi', 'plain', 'x'.repeat(30)], ['', 'OK'], [true, false]);
    assert.equal(litIn(f, 0, 11, 0, 7), 0);
    assert.deepEqual(cell(f, 2, 0), inv(glyph('H')));
    assert.deepEqual(cell(f, 4, 0), [0, 0, 0, 0, 0, 0]);
    assert.deepEqual(cell(f, 0, 1), glyph('p'));
    assert.deepEqual(cell(f, 20, 7), inv(glyph('K')));
    assert.equal(litIn(f, 0, 47, 56, 63), 0);
    // Only leading blanks stay dark.
    assert.deepEqual(cell(textScreen(['a b'], [], [true]), 0, 0), inv(glyph('a')));
    assert.deepEqual(textScreen(null, null, null).bytes, new OledFrame().bytes);
    assert.deepEqual(cell(textScreen(['a']), 0, 0), glyph('a'));
  });

  test('home screen: preset, flashing name, activity, gauge and notice', () => {
    const flashing = homeScreen({ preset: 3, name: 'Drums', flash: true, activity: true });
    assert.equal(litIn(flashing, 18, 23, 8, 23), 6 * 16);
    assert.equal(flashing.pixel(120, 54), true);
    assert.ok(litIn(flashing, 24 + 5 * 12, 24 + 8 * 12 - 1, 8, 23) === 36 * 16);
    const calm = homeScreen({ preset: 3, name: 'A very long name', gauge: { value: 64, full: 127, what: 'CC7', who: 'Fader 1' } });
    assert.equal(litIn(calm, 18, 23, 8, 23), 0);
    assert.equal(calm.pixel(120, 54), false, 'no activity');
    assert.equal(litIn(calm, 24 + 8 * 12, 127, 8, 23), 0);
    assert.deepEqual(cell(calm, 1, 6), glyph('F'));
    assert.equal(calm.pixel(6, 41), true);
    const expect = new OledFrame().text2x(1, 3, 'CC7    64');
    assert.deepEqual(calm.bytes.slice(3 * 128, 5 * 128), expect.bytes.slice(3 * 128, 5 * 128));
    const notice = homeScreen({ preset: 1, name: 'x', notice: ['Saved to flash', 'preset 1 of 8 on the unit now'] });
    assert.deepEqual(notice.bytes.slice(3 * 128, 5 * 128), new OledFrame().text2x(1, 3, 'Saved to ').bytes.slice(3 * 128, 5 * 128));
    assert.deepEqual(cell(notice, 19, 5), glyph('h'));
    assert.deepEqual(cell(notice, 20, 5), [0, 0, 0, 0, 0, 0]);
    const bare = homeScreen({ gauge: { value: 5, full: 10 } });
    assert.deepEqual(bare.bytes.slice(0, 3 * 128), new OledFrame().bytes.slice(0, 3 * 128), 'no preset, no name');
    assert.deepEqual(bare.bytes.slice(3 * 128, 5 * 128), new OledFrame().text2x(1, 3, '        5').bytes.slice(3 * 128, 5 * 128));
    assert.equal(litIn(bare, 0, 127, 48, 55), 0);
    assert.deepEqual(homeScreen(undefined).bytes, new OledFrame().bytes);
  });

  test('pictures to frames: light opaque pixels are lit and gray ones counted', () => {
    const rgba = new Uint8ClampedArray(128 * 64 * 4);
    const put = (i, r, g, b, a) => rgba.set([r, g, b, a], i * 4);
    put(0, 255, 255, 255, 255);
    put(1, 128, 128, 128, 255);
    put(2, 255, 255, 255, 127);
    put(3, 127, 127, 127, 255);
    put(4, 0, 0, 0, 255);
    put(5, 0, 0, 255, 255);
    put(6, 255, 255, 255, 128);
    put(7, 128, 128, 128, 0);
    put(8, 0, 0, 0, 200);
    const { frame, gray } = frameFromPicture(rgba);
    assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7].map((x) => frame.pixel(x, 0)), [true, true, false, false, false, false, true, false]);
    assert.equal(gray, 6);
  });
});

describe('pictures through a canvas', () => {
  // A stand-in for the browser's 2D canvas that records what was drawn.
  function fakeDocument() {
    const drawn = [];
    return {
      drawn,
      createElement: () => {
        const canvas = {
          getContext: () => ({
            canvas,
            createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
            putImageData: (image) => drawn.push(image),
          }),
          toDataURL: () => `data:image/png;base64,picture${drawn.length}`,
        };
        return canvas;
      },
    };
  }

  test('framePicture paints lit and dark pixels; no canvas gives an empty text', async () => {
    const { framePicture } = await import('../src/editor/oledPicture.js');
    assert.equal(framePicture(new OledFrame()), '');
    const doc = fakeDocument();
    globalThis.document = doc;
    try {
      assert.equal(framePicture(new OledFrame().setPixel(1, 0), '#f3f1ed', '#000000'), 'data:image/png;base64,picture1');
      const { data } = doc.drawn[0];
      assert.deepEqual([...data.slice(0, 8)], [0, 0, 0, 255, 0xf3, 0xf1, 0xed, 255]);
    } finally {
      delete globalThis.document;
    }
  });

  test('framePath: one closed run per lit span of a row, nothing for a dark frame', async () => {
    const { framePath, mirrorPath } = await import('../src/editor/oledPicture.js');
    const cases = [
      ['dark', new OledFrame(), ''],
      ['one pixel', new OledFrame().setPixel(1, 0), 'M1 0h1v1h-1z'],
      ['a span and a lone pixel', new OledFrame().setPixel(3, 2).setPixel(4, 2).setPixel(5, 2).setPixel(7, 2), 'M3 2h3v1h-3zM7 2h1v1h-1z'],
      ['a span to the right edge', new OledFrame().setPixel(126, 63).setPixel(127, 63), 'M126 63h2v1h-2z'],
    ];
    for (const [what, frame, want] of cases) assert.equal(framePath(frame), want, what);
    assert.equal(mirrorPath({ oled_shown: false }), null);
    const all = mirrorPath({ oled_shown: true, oled_frame: Array(1024).fill(255), oled_lines: [] });
    assert.equal(all.split('z').length - 1, 64, 'every row one run');
  });

  test('mirrorPicture draws the mirrored screen once for the same content', async () => {
    const { mirrorPicture } = await import('../src/editor/oledPicture.js');
    const doc = fakeDocument();
    globalThis.document = doc;
    try {
      assert.equal(mirrorPicture({ oled_shown: false, oled_lines: ['x'] }), null);
      const state = { oled_shown: true, oled_lines: ['Hello'], oled_inverted: [false], oled_softkeys: ['', 'OK'] };
      const first = mirrorPicture(state);
      assert.equal(mirrorPicture(state), first);
      assert.equal(mirrorPicture({ ...state, oled_lines: ['Hello'] }), first);
      assert.equal(doc.drawn.length, 1);
      const withFrame = mirrorPicture({ ...state, oled_frame: Array(1024).fill(255), oled_lines: [] });
      assert.notEqual(withFrame, first);
      assert.equal(doc.drawn.length, 2);
      const lit = doc.drawn[1].data;
      assert.equal(lit[0], 0xf3);
    } finally {
      delete globalThis.document;
    }
  });
});
