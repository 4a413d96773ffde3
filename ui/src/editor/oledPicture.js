// OLED frames as pictures for the page: drawn through a 2D canvas.

import { HEIGHT, OledFrame, WIDTH, textScreen } from './oled.js';

function context(width, height) {
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas.getContext('2d');
}

function rgbOf(hex) {
  const v = parseInt(String(hex).slice(1), 16) || 0;
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

/** A PNG data URL of the frame, or '' when there is no 2D canvas. */
export function framePicture(frame, lit = '#f3f1ed', dark = '#000000') {
  const ctx = context(WIDTH, HEIGHT);
  if (!ctx) return '';
  const image = ctx.createImageData(WIDTH, HEIGHT);
  const on = rgbOf(lit);
  const off = rgbOf(dark);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const c = frame.pixel(x, y) ? on : off;
      const at = (y * WIDTH + x) * 4;
      image.data[at] = c[0];
      image.data[at + 1] = c[1];
      image.data[at + 2] = c[2];
      image.data[at + 3] = 255;
    }
  }
  ctx.putImageData(image, 0, 0);
  return ctx.canvas.toDataURL('image/png');
}

// The last screen drawn, as a picture and as path data ({ state, picture } and
// { state, path }): the same screen again is not drawn again.
const drawn = { picture: null, path: null };

function sameList(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((v, i) => v === b[i]);
}

function sameScreen(a, b) {
  return (
    sameList(a.oled_frame ?? null, b.oled_frame ?? null) &&
    sameList(a.oled_lines ?? null, b.oled_lines ?? null) &&
    sameList(a.oled_inverted ?? null, b.oled_inverted ?? null) &&
    sameList(a.oled_softkeys ?? null, b.oled_softkeys ?? null)
  );
}

/** The picture of a virtual unit's screen from its display state, or null while it is dark. */
export function mirrorPicture(display) {
  if (!display?.oled_shown) return null;
  if (drawn.picture && (drawn.picture.state === display || sameScreen(drawn.picture.state, display))) {
    drawn.picture.state = display;
    return drawn.picture.picture;
  }
  const frame = new OledFrame(display.oled_frame ?? undefined);
  textScreen(display.oled_lines, display.oled_softkeys, display.oled_inverted, frame);
  drawn.picture = { state: display, picture: framePicture(frame) };
  return drawn.picture.picture;
}

/**
 * The lit pixels of the frame as SVG path data in pixel units (one run per row span).
 * The desktop app's page policy refuses data: images, so the panel draws this instead.
 */
export function framePath(frame) {
  const parts = [];
  for (let y = 0; y < HEIGHT; y++) {
    let x = 0;
    while (x < WIDTH) {
      if (!frame.pixel(x, y)) {
        x++;
        continue;
      }
      const start = x;
      while (x < WIDTH && frame.pixel(x, y)) x++;
      parts.push(`M${start} ${y}h${x - start}v1h${start - x}z`);
    }
  }
  return parts.join('');
}


/** `mirrorPicture` as path data; '' for a shown screen with nothing lit, null while it is dark. */
export function mirrorPath(display) {
  if (!display?.oled_shown) return null;
  if (drawn.path && (drawn.path.state === display || sameScreen(drawn.path.state, display))) {
    drawn.path.state = display;
    return drawn.path.path;
  }
  const frame = new OledFrame(display.oled_frame ?? undefined);
  textScreen(display.oled_lines, display.oled_softkeys, display.oled_inverted, frame);
  drawn.path = { state: display, path: framePath(frame) };
  return drawn.path.path;
}
