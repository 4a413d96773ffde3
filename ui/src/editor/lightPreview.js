// The light preview: the colour of every key under a preset's ambient light and
// key-press effects at a time in milliseconds, computed as the unit computes it.

import {
  hash32, hexToRgb, hueWheel, isqrt, levelFloor as lf, maxRgb, mixRgb, raisedCosine as rc, rgbOr, rgbToHex,
  scaleRgb,
} from './colour.js';
import { compiledFormulaOf, renderFormula } from './formula.js';
import { GRID_MIDDLE_Y, KEY_IDS, keyPosition, ledIndexOf } from './keys.js';

export { hexToRgb, mixRgb, rgbToHex, keyPosition };
export const raisedCosine = rc;

export const DEFAULT_IDLE = '#0A0A0A';
export const DEFAULT_PRESSED = '#FFFFFF';

export const AMBIENT_LIMITS = Object.freeze({
  period_ms: { default: 4000, min: 200, max: 30000 },
  length: { default: 120, min: 20, max: 1000 },
  period_beats: { default: 4, min: 1, max: 64 },
});
export const SCENE_LIMITS = Object.freeze({
  time_ms: { default: 8000, min: 500, max: 60000 },
  blend_ms: { default: 2000, min: 0, max: 10000 },
  count: { max: 12 },
});
export const EFFECT_LIMITS = Object.freeze({
  speed: { default: 300, min: 20, max: 2000 },
  width: { default: 20, min: 5, max: 100 },
  decay_ms: { default: 500, min: 50, max: 5000 },
});

const scene = (kind, color, color2, period_ms, length, direction) => ({ kind, color, color2, period_ms, length, direction });
const effect = (kind, color, color2, speed, width, decay_ms) => ({ kind, color, color2, speed, width, decay_ms });

export const SHOWCASE_SCENES = Object.freeze([
  scene('wave', '#7C40FF', '#06021A', 5000, 150, 'up'),
  scene('wave', '#30B8FF', '#020614', 3200, 90, 'out'),
  scene('wave', '#FFFFFF', '#020408', 1000, 200, 'right'),
  scene('wave', '#FF4A00', '#120200', 2600, 110, 'up'),
  scene('wave', '#00FFA0', '#0A0418', 6000, 170, 'right'),
  scene('sparkle', '#B0E4FF', '#3A6BFF', 1200, 120, 'up'),
  scene('wave', '#FF1040', '#0A0004', 900, 260, 'down'),
  scene('sparkle', '#FFD070', '#FF6010', 1000, 120, 'up'),
  scene('breathe', '#FFE6C8', '#080604', 5000, 120, 'up'),
  scene('wave', '#00FFD0', '#00080A', 800, 300, 'up'),
  scene('wave', '#6A50FF', '#04020E', 4000, 110, 'in'),
  scene('wave', '#A0E8FF', '#000410', 1200, 200, 'left'),
  scene('wave', '#FF6A30', '#1A0418', 7000, 220, 'down'),
  scene('wave', '#3A70FF', '#020410', 700, 250, 'out'),
]);

export const SHOWCASE_EFFECTS = Object.freeze([
  effect('ripple', '#B8FFFF', '#8A34FF', 160, 34, 2600),
  effect('ripple', '#FFFFFF', '#2060FF', 220, 26, 1800),
  effect('ripple', '#FFFFFF', '#4868A8', 240, 26, 1500),
  effect('ripple', '#FFD080', '#FF1800', 200, 30, 1800),
  effect('ripple', '#C0FFF0', '#7A30FF', 180, 34, 2400),
  effect('ripple', '#E8F8FF', '#2A50FF', 260, 22, 1300),
  effect('cross', '#FFD0C0', '#E00030', 360, 18, 1000),
  effect('ripple', '#FFF0C0', '#FF6000', 260, 22, 1300),
  effect('ripple', '#FFFFFF', '#FFB060', 200, 30, 2000),
  effect('ripple', '#E0FFF8', '#00A0FF', 240, 24, 1500),
  effect('cross', '#B8FFFF', '#8A34FF', 300, 20, 1400),
  effect('ripple', '#FFFFFF', '#3060FF', 280, 22, 1300),
  effect('ripple', '#FFE0B0', '#FF3060', 180, 30, 2200),
  effect('cross', '#FFFFFF', '#6080FF', 400, 16, 900),
]);

/** The 12 outer pads clockwise from the top-left, by LED index. */
export const RING = Object.freeze([0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4]);

const BLACK = [0, 0, 0];

/** A key's place along a direction. */
export function projection(x, y, direction) {
  switch (direction) {
    case 'down': return -y;
    case 'left': return -x;
    case 'right': return x;
    case 'out': return isqrt(x * x + (y - GRID_MIDDLE_Y) ** 2);
    case 'in': return -isqrt(x * x + (y - GRID_MIDDLE_Y) ** 2);
    default: return y;
  }
}

const periodOf = (a) => a?.period_ms || AMBIENT_LIMITS.period_ms.default;
const lengthOf = (a) => a?.length || AMBIENT_LIMITS.length.default;
const phaseAt = (time, period) => Math.floor((mod(time, period) * 65536) / period);
const mod = (a, n) => ((a % n) + n) % n;

function toHex(rgbByKey) {
  const out = {};
  for (const id in rgbByKey) out[id] = rgbToHex(rgbByKey[id]);
  return out;
}

/** One ambient that is not a sequence, as [r, g, b] per key; null for none. */
function patternRgb(ambient, keyIds, time) {
  const kind = ambient?.kind ?? 'none';
  if (kind === 'none') return null;
  const P = periodOf(ambient);
  const L = lengthOf(ambient);
  const fg = rgbOr(ambient.color, '#FFFFFF');
  const bg = rgbOr(ambient.color2, '#000000');
  const out = {};
  if (kind === 'showcase') return showcaseRgb(keyIds, time, P);
  if (kind === 'scan') {
    const across = ambient.direction === 'left' || ambient.direction === 'right';
    // The bar runs over the pads only: from the bottom pad row up, or across the columns.
    const lo = across ? -84 : 19;
    const hi = across ? 84 : 151;
    const c = phaseAt(time, P);
    const g = c < 32768 ? 2 * c : 2 * (65535 - c);
    const bar = lo + Math.trunc(((hi - lo) * g) / 65535);
    const w = 2 * L;
    for (const id of keyIds) {
      const p = keyPosition(id);
      if (!p) continue;
      const s = Math.abs((across ? p.x : p.y) - bar);
      out[id] = s >= w ? mixRgb(bg, fg, 0) : mixRgb(bg, fg, lf(rc(128 - Math.floor((s * 128) / w))));
    }
    return out;
  }
  if (kind === 'sparkle') {
    const q = Math.max(1, Math.floor((3 * P) / 4));
    for (const id of keyIds) {
      const h = ledIndexOf(id);
      if (h === null) continue;
      const m = time + (hash32((Math.imul(h, 2654435761) + 1) >>> 0) % P);
      const cycle = Math.floor(m / P);
      const b = m % P;
      const w = hash32((Math.imul(cycle, 2654435769) ^ Math.imul(h, 2246822507)) >>> 0);
      const v = b >= q ? 0 : Math.floor(((q - b) * 255) / q);
      const strength = (w & 3) === 0 ? lf(Math.floor((v * v) / 255)) : 0;
      out[id] = mixRgb(BLACK, mixRgb(fg, bg, (w >>> 8) & 255), strength);
    }
    return out;
  }
  const c = phaseAt(time, P);
  if (kind === 'comet') {
    for (const id of keyIds) if (ledIndexOf(id) !== null) out[id] = BLACK;
    const u = Math.floor((c * 12 * 256) / 65536);
    const f = Math.max(256, Math.floor((L * 256) / 28));
    RING.forEach((led, m) => {
      const id = KEY_IDS[led];
      if (!(id in out)) return;
      const g = (u + 3072 - 256 * m) % 3072;
      const level = g >= f ? 0 : lf(rc(128 + Math.floor((g * 128) / f)));
      out[id] = mixRgb(bg, fg, level);
    });
    return out;
  }
  const l = c >> 8;
  for (const id of keyIds) {
    const p = keyPosition(id);
    if (!p) continue;
    const m = Math.trunc((projection(p.x, p.y, ambient.direction) * 65536) / (2 * L));
    const g = mod(c - m, 65536) >> 8;
    switch (kind) {
      case 'solid': out[id] = fg; break;
      case 'breathe': out[id] = mixRgb(bg, fg, lf(rc(l))); break;
      case 'cycle': out[id] = hueWheel(l); break;
      case 'rainbow': out[id] = hueWheel(g); break;
      default: out[id] = mixRgb(bg, fg, lf(Math.floor((rc(g) * rc(g)) / 255)));
    }
  }
  return out;
}

function blendRgb(a, b, keyIds, n) {
  const out = {};
  for (const id of keyIds) {
    if (!(id in a) && !(id in b)) continue;
    out[id] = mixRgb(a[id] ?? BLACK, b[id] ?? BLACK, n);
  }
  return out;
}

function showcaseRgb(keyIds, time, P) {
  const s = Math.floor(time / P) % 14;
  const i = mod(time, P);
  const r = Math.min(Math.floor(P / 3), 3000);
  const current = patternRgb(SHOWCASE_SCENES[s], keyIds, time);
  if (r > 0 && i >= P - r) {
    const next = patternRgb(SHOWCASE_SCENES[(s + 1) % 14], keyIds, time);
    return blendRgb(current, next, keyIds, rc(Math.floor(((i - (P - r)) * 128) / r)));
  }
  return current;
}

function formulaRgb(colours, code, keyIds, time) {
  const program = compiledFormulaOf(code);
  const hex = renderFormula(colours, program === 'invalid' ? null : program, keyIds, time);
  const out = {};
  for (const id in hex) out[id] = hexToRgb(hex[id]);
  return out;
}

function sequenceRgb(preset, keyIds, time) {
  const steps = preset?.scene;
  if (!Array.isArray(steps) || steps.length === 0) return null;
  const stepTime = (s) => Math.max(1, Math.floor(s.time_ms || SCENE_LIMITS.time_ms.default));
  const total = steps.reduce((sum, s) => sum + stepTime(s), 0);
  let c = mod(time, total);
  let l = 0;
  while (c >= stepTime(steps[l])) c -= stepTime(steps[l++]);
  const render = (step) => {
    const colours = (step.kind ?? 'wave') === 'code'
      ? formulaRgb(step, preset.ambient?.code, keyIds, time)
      : patternRgb({ ...step, kind: step.kind ?? 'wave' }, keyIds, time);
    const out = {};
    for (const id of keyIds) if (ledIndexOf(id) !== null) out[id] = colours?.[id] ?? BLACK;
    return out;
  };
  const step = steps[l];
  const current = render(step);
  const m = Math.min(step.blend_ms ?? SCENE_LIMITS.blend_ms.default, stepTime(step));
  if (m > 0 && steps.length >= 2 && c >= stepTime(step) - m) {
    const next = render(steps[(l + 1) % steps.length]);
    return blendRgb(current, next, keyIds, rc(Math.floor(((c - (stepTime(step) - m)) * 128) / m)));
  }
  return current;
}

/** One ambient that is not a sequence: "#RRGGBB" per key, or null for none. */
export function patternColours(ambient, keyIds, time) {
  const rgb = patternRgb(ambient, keyIds, time);
  return rgb && toHex(rgb);
}

function ambientRgb(preset, keyIds, time) {
  const ambient = preset?.ambient;
  const kind = ambient?.kind ?? 'none';
  if (kind === 'none') return null;
  if (kind === 'sequence') return sequenceRgb(preset, keyIds, time);
  if (kind === 'code') return formulaRgb(ambient, ambient.code, keyIds, time);
  return patternRgb(ambient, keyIds, time);
}

/** The preset's background light: "#RRGGBB" per key, or null when it has none. */
export function ambientColours(preset, keyIds, time) {
  const rgb = ambientRgb(preset, keyIds, time);
  return rgb && toHex(rgb);
}

// ---- key-press effects ----

const LIGHTING = new Set(['ripple', 'cross', 'afterglow']);

/** Whether some key has a press look of its own that lights. */
export function anyOverride(keyIds, pressOverrideOf) {
  return keyIds.some((id) => LIGHTING.has(pressOverrideOf?.(id) ?? 'preset'));
}

/** The effect a press record plays, or null. */
function effectFor(record, presetEffect, ambient, pressOverrideOf, overrides) {
  const presetKind = presetEffect?.kind ?? 'none';
  if (presetKind === 'none' && !overrides) return null;
  if (ambient?.kind === 'showcase') {
    // The unit reads an absent period as 4000 for the scene effects as well.
    const P = periodOf(ambient);
    return SHOWCASE_EFFECTS[Math.floor(record.atMs / P) % 14];
  }
  const own = pressOverrideOf?.(record.key) ?? 'preset';
  if (own !== 'preset') {
    if (own === 'none') return null;
    return { ...(presetEffect ?? {}), kind: own };
  }
  return presetKind === 'none' ? null : presetEffect;
}

/** Whether an effect lights for this record: ripple and cross on presses, afterglow on releases. */
function draws(fx, record) {
  if (!fx) return false;
  if (fx.kind === 'afterglow') return record.release === true;
  return (fx.kind === 'ripple' || fx.kind === 'cross') && record.release !== true;
}

const decayOf = (fx) => fx.decay_ms || EFFECT_LIMITS.decay_ms.default;

function animating(fx, record, now) {
  if (!draws(fx, record)) return false;
  const age = now - record.atMs;
  return age >= 0 && age < decayOf(fx);
}

/**
 * Colour per key of the presses in the history ("#000000" where nothing spreads).
 * pressedColourOf(id) gives a key's pressed colour; pressOverrideOf(id) its led.press.
 */
export function effectColours(presetEffect, ambient, history, keyIds, now, pressedColourOf, pressOverrideOf) {
  const out = {};
  const known = keyIds.filter((id) => ledIndexOf(id) !== null);
  for (const id of known) out[id] = BLACK;
  const overrides = anyOverride(keyIds, pressOverrideOf);
  for (const record of history ?? []) {
    const fx = effectFor(record, presetEffect, ambient, pressOverrideOf, overrides);
    if (!animating(fx, record, now)) continue;
    const from = keyPosition(record.key);
    if (!from) continue;
    const m = now - record.atMs;
    const decay = decayOf(fx);
    const g = hexToRgb(fx.color) ?? rgbOr(pressedColourOf?.(record.key), DEFAULT_PRESSED);
    const withTail = hexToRgb(fx.color2);
    const r = rc(128 + Math.floor((m * 128) / decay));
    if (fx.kind === 'afterglow') {
      if (record.key in out) out[record.key] = maxRgb(out[record.key], scaleRgb(g, lf(r)));
      continue;
    }
    const c = Math.floor(((fx.speed || EFFECT_LIMITS.speed.default) * m * 2) / 1000);
    const w = 2 * (fx.width || EFFECT_LIMITS.width.default);
    for (const id of known) {
      const p = keyPosition(id);
      let d;
      if (fx.kind === 'cross') {
        if (p.x === from.x) d = Math.abs(p.y - from.y);
        else if (p.y === from.y) d = Math.abs(p.x - from.x);
        else continue;
      } else {
        d = isqrt((p.x - from.x) ** 2 + (p.y - from.y) ** 2);
      }
      const u = c - d;
      let level;
      let colour = g;
      if (withTail) {
        const half = Math.trunc(w / 2);
        const tail = Math.trunc((3 * w) / 2);
        if (u <= -half || u >= tail) continue;
        if (u < 0) {
          level = rc(Math.floor(((u + half) * 128) / half));
        } else {
          level = rc(128 + Math.floor((u * 128) / tail));
          colour = mixRgb(g, withTail, Math.floor((u * 255) / tail));
        }
      } else {
        if (Math.abs(u) >= w) continue;
        level = rc(Math.floor(((w - Math.abs(u)) * 128) / w));
      }
      const light = lf(Math.floor((r * level) / 255));
      if (light > 0) out[id] = maxRgb(out[id], scaleRgb(colour, light));
    }
  }
  return toHex(out);
}

/** Whether some press still animates. */
export function effectsRunning(presetEffect, ambient, history, now, pressOverrideOf, overrides) {
  const any = overrides ?? anyOverride(KEY_IDS, pressOverrideOf);
  return (history ?? []).some((record) =>
    animating(effectFor(record, presetEffect, ambient, pressOverrideOf, any), record, now));
}

export const PRESS_HISTORY = 16;

/**
 * The history with one more press or release. With the light settings
 * {effect, ambient, pressOverrideOf, now}, as on the unit, only records that
 * light are kept, and when 16 are held the oldest finished one makes room
 * (the oldest of all when every one still animates).
 */
export function pushPress(history, record, light) {
  const list = [...(history ?? [])];
  let finished = () => false;
  if (light) {
    const overrides = anyOverride(KEY_IDS, light.pressOverrideOf);
    const fxOf = (r) => effectFor(r, light.effect, light.ambient, light.pressOverrideOf, overrides);
    if (!draws(fxOf(record), record)) return list;
    const now = light.now ?? record.atMs;
    finished = (r) => !animating(fxOf(r), r, now);
  }
  if (list.length >= PRESS_HISTORY) {
    const k = list.findIndex(finished);
    list.splice(k >= 0 ? k : 0, 1);
  }
  list.push(record);
  return list;
}

/** A virtual unit's own LED colours by key, or null while it shows none. */
export function mirrorKeyColours(display) {
  if (!display?.leds_shown || !Array.isArray(display.leds) || display.leds.length === 0) return null;
  const out = {};
  KEY_IDS.forEach((id, led) => {
    const rgb = display.leds[led];
    if (Array.isArray(rgb) && rgb.length >= 3) out[id] = rgbToHex(rgb);
  });
  return out;
}

/**
 * What the panel shows per key: the ambient colour (or the key's idle colour
 * without an ambient) and the press effects, channel by channel the larger.
 */
export function previewColours(preset, keyIds, now, history, keyLedOf) {
  const led = (id) => keyLedOf?.(id) ?? preset?.key?.find((k) => k.id === id)?.led ?? null;
  const ambient = ambientRgb(preset, keyIds, now);
  const effects = effectColours(preset?.effect, preset?.ambient, history, keyIds, now,
    (id) => led(id)?.pressed ?? DEFAULT_PRESSED, (id) => led(id)?.press ?? 'preset');
  const out = {};
  for (const id of keyIds) {
    if (ledIndexOf(id) === null) continue;
    const base = ambient ? ambient[id] ?? BLACK : rgbOr(led(id)?.idle, DEFAULT_IDLE);
    out[id] = rgbToHex(maxRgb(base, hexToRgb(effects[id])));
  }
  return out;
}
