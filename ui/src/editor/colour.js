// Colour arithmetic shared by the light preview, the formula renderer and the
// LED current estimate. Integer results equal the unit's, channel by channel.

/** Raised cosine over 256 steps: 0 at 0, 255 at 128, in double precision as the unit's table. */
export const RAISED_COS = Uint8Array.from({ length: 256 }, (_, k) =>
  Math.round((255 * (1 - Math.cos((2 * Math.PI * k) / 256))) / 2),
);

export function raisedCosine(e) {
  return RAISED_COS[e & 255];
}

/** Levels below 8 are too dim to show on the unit and count as dark. */
export function levelFloor(n) {
  return n < 8 ? 0 : n;
}

/** "#RRGGBB" (either case) to [r, g, b]; null for anything else. */
export function hexToRgb(text) {
  if (typeof text !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(text)) return null;
  const v = parseInt(text.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

/** Like hexToRgb, but a missing or bad colour takes the fallback. */
export function rgbOr(text, fallback) {
  return hexToRgb(text) ?? hexToRgb(fallback) ?? [0, 0, 0];
}

export function rgbToHex(rgb) {
  return '#' + rgb.map((c) => (c & 255).toString(16).padStart(2, '0')).join('').toUpperCase();
}

/** Blend per channel: n = 0 gives a, 255 gives b. */
export function mixRgb(a, b, n) {
  return [
    Math.floor((a[0] * (255 - n) + b[0] * n) / 255),
    Math.floor((a[1] * (255 - n) + b[1] * n) / 255),
    Math.floor((a[2] * (255 - n) + b[2] * n) / 255),
  ];
}

/** Each channel times level / 255. */
export function scaleRgb(c, level) {
  return [Math.floor((c[0] * level) / 255), Math.floor((c[1] * level) / 255), Math.floor((c[2] * level) / 255)];
}

export function maxRgb(a, b) {
  return [Math.max(a[0], b[0]), Math.max(a[1], b[1]), Math.max(a[2], b[2])];
}

/** Full-saturation hue wheel over 0-255. */
export function hueWheel(e) {
  const t = Math.floor(e / 43);
  const n = (e - 43 * t) * 6;
  const s = 255 - n;
  switch (t) {
    case 0: return [255, n, 0];
    case 1: return [s, 255, 0];
    case 2: return [0, 255, n];
    case 3: return [0, s, 255];
    case 4: return [n, 0, 255];
    default: return [255, 0, s];
  }
}

/** The 32-bit integer hash the unit uses for sparkle, noise and hash (lowbias32). */
export function hash32(x) {
  x = (x ^ (x >>> 16)) >>> 0;
  x = Math.imul(x, 0x7feb352d) >>> 0;
  x = (x ^ (x >>> 15)) >>> 0;
  x = Math.imul(x, 0x846ca68b) >>> 0;
  return (x ^ (x >>> 16)) >>> 0;
}

/** Integer square root of a non-negative integer below 2^53. */
export function isqrt(n) {
  if (n <= 0) return 0;
  let r = Math.floor(Math.sqrt(n));
  while (r * r > n) r--;
  while ((r + 1) * (r + 1) <= n) r++;
  return r;
}
