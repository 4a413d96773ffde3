// The unit's 128 x 64 OLED as the page draws it: the same glyphs, cells,
// double-size text, bars and softkey labels as the unit's display code.

import { FONT, FONT_FIRST, FONT_LAST } from './oledFont.js';

export const WIDTH = 128;
export const HEIGHT = 64;
export const COLUMNS = 21;
export const ROWS = 8;

function glyphAt(code) {
  const c = code >= FONT_FIRST && code <= FONT_LAST ? code : 63; // '?'
  return (c - FONT_FIRST) * 5;
}

/** The six bytes of a character cell: five glyph columns and a blank one. */
function cellBytes(code) {
  const at = glyphAt(code);
  return [FONT[at], FONT[at + 1], FONT[at + 2], FONT[at + 3], FONT[at + 4], 0];
}

const codes = (text) => [...String(text ?? '')].map((ch) => ch.codePointAt(0));

// Bit n of a nibble to bits 2n and 2n + 1.
const STRETCH = Uint8Array.from({ length: 16 }, (_, v) => {
  let out = 0;
  for (let n = 0; n < 4; n++) if (v & (1 << n)) out |= 3 << (2 * n);
  return out;
});

/** 1024 bytes: page p, column x at p * 128 + x, bit 0 the top pixel; 1 lit. */
export class OledFrame {
  constructor(bytes) {
    this.bytes = new Uint8Array(1024);
    if (bytes) this.load(bytes);
  }

  clear() {
    this.bytes.fill(0);
    return this;
  }

  load(bytes) {
    const n = Math.min(1024, bytes?.length ?? 0);
    for (let i = 0; i < n; i++) this.bytes[i] = bytes[i] & 255;
    return this;
  }

  text(column, row, string, inverted = false) {
    if (!(row >= 0 && row <= 7)) return this;
    let col = column;
    for (const code of codes(string)) {
      if (col >= COLUMNS) break;
      if (col >= 0) {
        const at = row * 128 + col * 6;
        cellBytes(code).forEach((b, k) => (this.bytes[at + k] = inverted ? ~b & 255 : b));
      }
      col++;
    }
    return this;
  }

  textRight(endColumn, row, string, inverted = false) {
    return this.text(endColumn - codes(string).length, row, string, inverted);
  }

  text2x(column, row, string, inverted = false) {
    if (!(row >= 0 && row + 1 <= 7)) return this;
    let x = column * 6;
    for (const code of codes(string)) {
      if (x + 12 > WIDTH) break;
      cellBytes(code).forEach((b, k) => {
        let upper = STRETCH[b & 15];
        let lower = STRETCH[b >> 4];
        if (inverted) {
          upper = ~upper & 255;
          lower = ~lower & 255;
        }
        for (const dx of [2 * k, 2 * k + 1]) {
          const px = x + dx;
          if (px < 0 || px >= WIDTH) continue;
          this.bytes[row * 128 + px] = upper;
          this.bytes[(row + 1) * 128 + px] = lower;
        }
      });
      x += 12;
    }
    return this;
  }

  setPixel(x, y, on = true) {
    if (!(x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT)) return this;
    const at = (y >> 3) * 128 + x;
    if (on) this.bytes[at] |= 1 << (y & 7);
    else this.bytes[at] &= ~(1 << (y & 7));
    return this;
  }

  fillRect(x, y, w, h, on = true) {
    for (let dy = 0; dy < h; dy++) for (let dx = 0; dx < w; dx++) this.setPixel(x + dx, y + dy, on);
    return this;
  }

  pixel(x, y) {
    if (!(x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT)) return false;
    return ((this.bytes[(y >> 3) * 128 + x] >> (y & 7)) & 1) === 1;
  }

  bar(top, height, value, full) {
    const bottom = top + height - 1;
    this.fillRect(6, top, 116, 1).fillRect(6, bottom, 116, 1);
    this.fillRect(6, top, 1, height).fillRect(121, top, 1, height);
    const v = Math.min(Math.max(value, 0), full);
    const width = Math.floor(((121 - 6 - 3) * v) / Math.max(full, 1));
    if (width > 0) this.fillRect(8, top + 2, width, height - 4);
    return this;
  }

  softkey(index, label) {
    if (!label) return this;
    const text = [...String(label)].slice(0, 8).join('');
    if (index === 0) return this.text(0, 7, text + ' ', true);
    return this.textRight(COLUMNS, 7, ' ' + text, true);
  }
}

const cut = (text, n) => [...String(text ?? '')].slice(0, n).join('');

/** Lines of text with inverted flags and two softkey labels, drawn as the unit draws them. */
export function textScreen(lines, softkeys, inverted, frame = new OledFrame()) {
  (lines ?? []).slice(0, ROWS).forEach((line, row) => {
    const text = cut(line, COLUMNS);
    if (!inverted?.[row]) {
      frame.text(0, row, text);
      return;
    }
    // Leading blanks stay dark; the inverted band starts at the first character.
    const lead = text.length - text.replace(/^ +/, '').length;
    frame.text(lead, row, text.slice(lead), true);
  });
  frame.softkey(0, softkeys?.[0]);
  frame.softkey(1, softkeys?.[1]);
  return frame;
}

/** The unit's home screen: preset, name, activity and a notice or a gauge. */
export function homeScreen(state) {
  const frame = new OledFrame();
  const flash = !!state?.flash;
  frame.text2x(1, 1, String(state?.preset ?? ''), flash);
  let name = cut(state?.name, 8);
  if (flash) {
    name = name.padEnd(8, ' ');
    frame.fillRect(18, 8, 6, 16);
  }
  frame.text2x(4, 1, name, flash);
  if (state?.activity) frame.fillRect(119, 53, 3, 3);
  if (state?.notice) {
    frame.text2x(1, 3, cut(state.notice[0], 9));
    frame.text(1, 5, cut(state.notice[1], 19));
  } else if (state?.gauge) {
    const { value, full, what = '', who = '' } = state.gauge;
    const digits = String(value).length;
    const line = what + ' '.repeat(Math.max(1, 9 - what.length - digits)) + String(value);
    frame.text2x(1, 3, cut(line, 9));
    frame.bar(41, 6, value, full);
    frame.text(1, 6, cut(who, 19));
  }
  return frame;
}

/** A 128 x 64 RGBA picture to a frame: lit where opaque and light; gray counts the in-between pixels. */
export function frameFromPicture(rgba) {
  const frame = new OledFrame();
  let gray = 0;
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const at = (y * WIDTH + x) * 4;
      const a = rgba[at + 3];
      const lum = (299 * rgba[at] + 587 * rgba[at + 1] + 114 * rgba[at + 2]) / 1000;
      if (a >= 128 && lum >= 128) frame.setPixel(x, y);
      if ((a > 0 && a < 255) || (a === 255 && lum > 0 && lum < 255)) gray++;
    }
  }
  return { frame, gray };
}
