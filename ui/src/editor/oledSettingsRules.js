// What the OLED settings block shows and sends, apart from drawing it.

export const DIM_AFTER_SINCE = '0.11.4';
export const OLED_BITMAP_FLAG = 512;
export const PICTURE_TYPES = 'image/png,image/bmp,image/gif,image/webp';
export const TEST_PATTERN = Object.freeze([
  { line: 0, col: 0, flags: 0, text: 'KORVEN Tobrin' },
  { line: 1, col: 0, flags: 0, text: 'Display test' },
  { line: 2, col: 0, flags: 0, text: '' },
  // Flag 2 also clears the lines below.
  { line: 3, col: 0, flags: 2, text: '0123456789 ABCXYZ' },
]);
export const TEST_PATTERN_MS = 2000;

const fill = (template, params) => template.replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));

export function contrastPercent(contrast) {
  return Math.round(((contrast ?? 0) / 255) * 100);
}

export function contrastFromPercent(percent) {
  return Math.round((percent * 255) / 100);
}

const version = (text) => {
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(String(text));
  return m ? m.slice(1).map(Number) : null;
};

/** "Dim after" is shown without a known unit, or for firmware from 0.11.4 on. */
export function dimAfterShown(firmware) {
  if (firmware === undefined || firmware === null) return true;
  const have = version(firmware);
  const need = version(DIM_AFTER_SINCE);
  if (!have) return false;
  for (let k = 0; k < 3; k++) if (have[k] !== need[k]) return have[k] > need[k];
  return true;
}

export function pictureBitmapOffered(flags) {
  return ((flags ?? 0) & OLED_BITMAP_FLAG) !== 0;
}

/** The refusal of a picture that is not 128 x 64, or null. */
export function pictureSizeProblem(width, height) {
  if (width === 128 && height === 64) return null;
  return fill('{w} × {h}, needs 128 × 64', { w: width, h: height });
}

/** The note under the picture row: {text, warning}. */
export function pictureNote({ error = null, gray = 0 } = {}) {
  if (error) return { text: error, warning: true };
  if (gray > 0) return { text: fill('{n} gray pixels, lighter ones lit', { n: gray }), warning: true };
  return { text: '128 × 64, black and white', warning: false };
}

export const PICTURE_UNREADABLE = "Can't read this file as a picture";

/** The display test: four lines of text, two seconds, then the unit's own screens again. */
export async function runDisplayTest(invoke, sleep) {
  for (const line of TEST_PATTERN) await invoke('oled_text', { ...line });
  await sleep(TEST_PATTERN_MS);
  await invoke('oled_release', {});
}

/** Sends a frame to the unit's OLED. */
export function showPicture(invoke, frame) {
  return invoke('oled_bitmap', { frame: Array.from(frame.bytes ?? frame) });
}
