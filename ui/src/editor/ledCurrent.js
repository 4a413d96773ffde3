// The unit's LED current model: gamma-weighted load per LED, the per-LED cap
// and the frame limit, so the page's milliamperes equal the unit's.

import { hexToRgb } from './colour.js';

/** 65535 (n / 255)^2.2. */
export const GAMMA16 = Uint16Array.from({ length: 256 }, (_, n) => Math.round(65535 * (n / 255) ** 2.2));
export const WEIGHTS = Object.freeze([35104, 65535, 59477]);
export const LED_CAP = 136855;
export const maxLedBudget = 800;

/** Load of one LED, 0 to 160113. */
export function ledLoad([r, g, b]) {
  return (
    Math.floor((GAMMA16[r] * WEIGHTS[0]) / 65536) +
    Math.floor((GAMMA16[g] * WEIGHTS[1]) / 65536) +
    Math.floor((GAMMA16[b] * WEIGHTS[2]) / 65536)
  );
}

const scale = ([r, g, b], s) => [Math.floor((r * s) / 255), Math.floor((g * s) / 255), Math.floor((b * s) / 255)];

/** The largest s of 0..255 that passes, searched as the unit does. */
function largest(passes) {
  let lo = 0;
  let hi = 255;
  while (lo < hi) {
    const mid = Math.floor((lo + hi + 1) / 2);
    if (passes(mid)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export function capLed(led) {
  if (ledLoad(led) <= LED_CAP) return led;
  return scale(led, largest((s) => ledLoad(scale(led, s)) <= LED_CAP));
}

export function estimateMilliamps(frame) {
  let sum = 0;
  for (const led of frame) sum += ledLoad(led);
  return Math.floor((sum * 12 + 65534) / 65535) + Math.floor((frame.length * 500) / 1000);
}

/** LED values from "#RRGGBB" colours (a list, or an object by key) at a brightness in %. */
export function frameFromColours(colours, brightness) {
  const list = Array.isArray(colours) ? colours : Object.values(colours ?? {});
  return list.map((hex) => {
    const rgb = hexToRgb(hex) ?? [0, 0, 0];
    return capLed(rgb.map((c) => Math.floor((c * brightness) / 100)));
  });
}

export function limitFrame(frame, budget) {
  const before = estimateMilliamps(frame);
  if (before <= budget) return { before, after: before, frame, dimmed: false };
  const s = largest((k) => estimateMilliamps(frame.map((led) => scale(led, k))) <= budget);
  const scaled = frame.map((led) => scale(led, s));
  return { before, after: estimateMilliamps(scaled), frame: scaled, dimmed: true };
}

export function supplyLimit(supply) {
  return supply >= 1500 ? 800 : 300;
}

