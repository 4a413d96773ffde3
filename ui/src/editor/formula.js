// Light formulas: the page's compiler and evaluator of the unit's light code.
// Programs use the unit's own operation codes so that the two can be compared
// byte for byte; all arithmetic is 16.16 fixed point with exact integer steps.

import { hash32, isqrt, mixRgb, rgbOr, rgbToHex } from './colour.js';
import { GRID_MIDDLE_Y, ledIndexOf, positionOfLed } from './keys.js';

export const MAX_TEXT = 120;
export const MAX_OPS = 64;
export const MAX_CONSTANTS = 16;
export const MAX_DEPTH = 16;
export const MAX_HEAVY = 8;
const OPSTACK = 24;
const ONE = 65536;
const INT_MAX = 2147483647;
const INT_MIN = -2147483648;
const PI = 205887;

export const OP = Object.freeze({
  X: 1, Y: 2, R: 3, A: 4, U: 5, V: 6, T: 7, I: 8,
  ADD: 16, SUB: 17, MUL: 18, DIV: 19, MOD: 20, NEG: 21, LT: 22, GT: 23,
  SIN: 32, COS: 33, WAVE: 34, FRACT: 35, FLOOR: 36, ABS: 37, SQRT: 38, TRI: 39, NOISE: 40, HASH: 41,
  MIN: 42, MAX: 43, CLAMP: 44, STEP: 45, SMOOTH: 46, MIX: 47,
  CONST: 0x80,
});

const FUNCTIONS = new Map([
  ['sin', [OP.SIN, 1]], ['cos', [OP.COS, 1]], ['wave', [OP.WAVE, 1]], ['fract', [OP.FRACT, 1]],
  ['floor', [OP.FLOOR, 1]], ['abs', [OP.ABS, 1]], ['sqrt', [OP.SQRT, 1]], ['tri', [OP.TRI, 1]],
  ['noise', [OP.NOISE, 1]], ['hash', [OP.HASH, 1]], ['min', [OP.MIN, 2]], ['max', [OP.MAX, 2]],
  ['clamp', [OP.CLAMP, 1]], ['step', [OP.STEP, 2]], ['smooth', [OP.SMOOTH, 3]], ['mix', [OP.MIX, 3]],
]);
const VARIABLES = new Map([
  ['x', OP.X], ['y', OP.Y], ['r', OP.R], ['a', OP.A], ['u', OP.U], ['v', OP.V], ['t', OP.T], ['i', OP.I],
]);
export const VARIABLE_NAMES = Object.freeze([...VARIABLES.keys()]);
export const FUNCTION_NAMES = Object.freeze([...FUNCTIONS.keys()]);

const ARITY = new Int8Array(256).fill(-1);
for (let c = 1; c <= 8; c++) ARITY[c] = 0;
for (let c = OP.CONST; c < 256; c++) ARITY[c] = 0;
for (let c = OP.ADD; c <= OP.GT; c++) ARITY[c] = 2;
ARITY[OP.NEG] = 1;
for (const [code, arity] of FUNCTIONS.values()) ARITY[code] = arity;

const HEAVY = new Set([OP.DIV, OP.MOD, OP.SQRT, OP.NOISE, OP.SMOOTH]);

function strength(code) {
  switch (code) {
    case OP.LT: case OP.GT: return 1;
    case OP.ADD: case OP.SUB: return 2;
    case OP.MUL: case OP.DIV: case OP.MOD: return 3;
    case OP.NEG: return 4;
    default: return 0;
  }
}

const BINARY = { '+': OP.ADD, '-': OP.SUB, '*': OP.MUL, '/': OP.DIV, '%': OP.MOD, '<': OP.LT, '>': OP.GT };

const isDigit = (ch) => ch >= '0' && ch <= '9';
const isLetter = (ch) => (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
// Carriage returns separate tokens as on the unit (a TOML string can hold one).
const isBlank = (ch) => ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r';

/** Reads a number at pos: [value, end] or null when it is none or too large. */
function readNumber(text, pos) {
  let p = pos;
  let whole = 0;
  let frac = 0;
  let scale = 1;
  let digits = 0;
  let fracDigits = 0;
  let dot = false;
  for (;; p++) {
    const ch = text[p];
    if (ch !== undefined && isDigit(ch)) {
      digits++;
      const d = ch.charCodeAt(0) - 48;
      if (!dot) {
        whole = whole * 10 + d;
        if (whole > 32767) return null;
      } else if (fracDigits < 6) {
        frac = frac * 10 + d;
        scale *= 10;
        fracDigits++;
      }
    } else if (ch === '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (digits === 0) return null;
  const value = whole * ONE + Math.floor((frac * ONE + Math.floor(scale / 2)) / scale);
  if (value > INT_MAX) return null;
  return [value, p];
}

/**
 * Compiles a formula. Answers {ok: true, ops, constants, depth} or
 * {ok: false, at} with the index of the character where compiling stopped
 * (the text's length for faults found at its end).
 */
export function compileFormula(text) {
  const len = typeof text === 'string' ? text.length : 0;
  if (len === 0 || len > MAX_TEXT) return { ok: false, at: 0 };
  const ops = [];
  const constants = [];
  let depth = 0;
  let maxDepth = 0;
  let heavy = 0;
  // A limit was passed; reported at the end of the text.
  let fault = false;

  const emit = (code) => {
    const arity = ARITY[code];
    if (ops.length >= MAX_OPS || arity < 0 || depth < arity) {
      fault = true;
      return;
    }
    if (HEAVY.has(code) && ++heavy > MAX_HEAVY) fault = true;
    ops.push(code);
    depth = depth - arity + 1;
    if (depth > maxDepth) maxDepth = depth;
  };
  const pushConstant = (value) => {
    let k = constants.indexOf(value);
    if (k < 0) {
      if (constants.length >= MAX_CONSTANTS) {
        fault = true;
        return false;
      }
      k = constants.push(value) - 1;
    }
    emit(OP.CONST + k);
    return true;
  };

  const stack = [];
  const emitDownToMarker = () => {
    while (stack.length > 0 && stack[stack.length - 1].kind === 'op') emit(stack.pop().code);
    return stack.length > 0;
  };

  let wantOperand = true;
  let pos = 0;
  let failAt = len;
  let failed = false;

  while (!failed) {
    while (pos < len && isBlank(text[pos])) pos++;
    if (pos >= len) break;
    const ch = text[pos];
    const start = pos;
    if (wantOperand) {
      if (isDigit(ch) || ch === '.') {
        const number = readNumber(text, pos);
        if (number === null || !pushConstant(number[0])) {
          failed = true;
          failAt = fault ? len : start;
          break;
        }
        pos = number[1];
        wantOperand = false;
      } else if (isLetter(ch)) {
        let n = 0;
        while (pos + n < len && isLetter(text[pos + n])) n++;
        if (n > 7) {
          failed = true;
          failAt = start;
          break;
        }
        const name = text.slice(pos, pos + n);
        pos += n;
        if (name === 'pi') {
          if (!pushConstant(PI)) {
            failed = true;
            failAt = len;
            break;
          }
          wantOperand = false;
          continue;
        }
        const variable = VARIABLES.get(name);
        if (variable !== undefined) {
          emit(variable);
          wantOperand = false;
          continue;
        }
        const fn = FUNCTIONS.get(name);
        let opened = false;
        if (fn) {
          let q = pos;
          while (q < len && isBlank(text[q])) q++;
          if (q < len && text[q] === '(' && stack.length < OPSTACK) {
            stack.push({ kind: 'fn', code: fn[0], args: 1 });
            pos = q + 1;
            opened = true;
          }
        }
        if (!opened) {
          failed = true;
          failAt = start;
        }
      } else if (ch === '(' || ch === '-') {
        if (stack.length >= OPSTACK) {
          failed = true;
          failAt = start;
          break;
        }
        stack.push(ch === '(' ? { kind: 'group', code: 0, args: 0 } : { kind: 'op', code: OP.NEG, args: 0 });
        pos++;
      } else {
        failed = true;
        failAt = start;
      }
      continue;
    }
    const op = BINARY[ch];
    if (op !== undefined) {
      const s = strength(op);
      while (stack.length > 0 && stack[stack.length - 1].kind === 'op' && strength(stack[stack.length - 1].code) >= s)
        emit(stack.pop().code);
      if (stack.length >= OPSTACK) {
        failed = true;
        failAt = start;
        break;
      }
      stack.push({ kind: 'op', code: op, args: 0 });
      wantOperand = true;
      pos++;
    } else if (ch === ',') {
      if (!emitDownToMarker() || stack[stack.length - 1].kind !== 'fn') {
        failed = true;
        failAt = start;
        break;
      }
      stack[stack.length - 1].args++;
      wantOperand = true;
      pos++;
    } else if (ch === ')') {
      if (!emitDownToMarker()) {
        failed = true;
        failAt = start;
        break;
      }
      const marker = stack.pop();
      if (marker.kind === 'fn') {
        if (marker.args !== ARITY[marker.code]) {
          failed = true;
          failAt = start;
          break;
        }
        emit(marker.code);
      }
      pos++;
    } else {
      failed = true;
      failAt = start;
    }
  }

  if (!failed) {
    if (wantOperand) {
      failed = true;
    } else {
      while (stack.length > 0) {
        const e = stack.pop();
        if (e.kind !== 'op') {
          failed = true;
          break;
        }
        emit(e.code);
      }
    }
    if (fault || depth !== 1 || maxDepth > MAX_DEPTH) failed = true;
    failAt = len;
  }
  if (failed) return { ok: false, at: failAt };
  return { ok: true, ops: Uint8Array.from(ops), constants: Int32Array.from(constants), depth: maxDepth };
}

// 65536 sin(2 pi n / 256), the last entry closing the circle for interpolation.
export const SINE = Int32Array.from({ length: 257 }, (_, n) =>
  n === 256 ? 0 : Math.round(65536 * Math.sin((2 * Math.PI * n) / 256)),
);
// atan(n / 128) in turns times 65536.
export const ATAN = Int32Array.from({ length: 129 }, (_, n) => Math.round((65536 * Math.atan(n / 128)) / (2 * Math.PI)));

const sat = (v) => (v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);

// floor(a * b / 65536) without losing bits: a is a 32-bit value, |b| < 2^33.
function mulFx(a, b) {
  return (a >> 16) * b + Math.floor(((a & 0xffff) * b) / 65536);
}

function sinFx(a) {
  const k = (a >>> 8) & 255;
  const f = a & 255;
  return SINE[k] + Math.floor(((SINE[k + 1] - SINE[k]) * f) / 256);
}

// The quarter turn wraps on the low bits as on the unit; the fraction is that of a.
function cosFx(a) {
  const k = ((a + 0x4000) >>> 8) & 255;
  const f = a & 255;
  return SINE[k] + Math.floor(((SINE[k + 1] - SINE[k]) * f) / 256);
}

function hashFx(a) {
  return hash32((a >> 16) >>> 0) & 0xffff;
}

// 3q^2 - 2q^3 for q strictly between 0 and 1.0.
function smoothQ(q) {
  return Math.floor(((0x30000 - 2 * q) * Math.floor((q * q) / 65536)) / 65536);
}

const STACK = new Int32Array(MAX_DEPTH + 1);

/** Runs a program on the eight inputs [x, y, r, a, u, v, t, i] (16.16 each). */
function run(ops, constants, inputs) {
  const n = ops.length;
  if (n === 0) return 0;
  const st = STACK;
  let sp = 0;
  for (let pc = 0; pc < n; pc++) {
    const op = ops[pc];
    if (op >= OP.CONST) {
      st[sp++] = constants[op & 15];
      continue;
    }
    if (op <= 8) {
      st[sp++] = inputs[op - 1];
      continue;
    }
    const arity = ARITY[op];
    if (arity < 0 || sp < arity) return 0;
    const base = sp - arity;
    const a = st[base];
    const b = arity >= 2 ? st[base + 1] : 0;
    const c = arity >= 3 ? st[base + 2] : 0;
    let r;
    switch (op) {
      case OP.ADD: r = sat(a + b); break;
      case OP.SUB: r = sat(a - b); break;
      case OP.MUL: r = sat(mulFx(a, b)); break;
      case OP.DIV: r = b === 0 ? 0 : sat(Math.trunc((a * 65536) / b)); break;
      case OP.MOD: {
        if (b === 0) {
          r = 0;
          break;
        }
        const q = sat(Math.trunc((a * 65536) / b)) >> 16;
        r = sat(a - q * b);
        break;
      }
      case OP.NEG: r = a === INT_MIN ? INT_MAX : -a; break;
      case OP.LT: r = a < b ? ONE : 0; break;
      case OP.GT: r = a > b ? ONE : 0; break;
      case OP.SIN: r = sinFx(a); break;
      case OP.COS: r = cosFx(a); break;
      case OP.WAVE: r = Math.trunc((ONE - cosFx(a)) / 2); break;
      case OP.FRACT: r = a & 0xffff; break;
      case OP.FLOOR: r = a & ~0xffff; break;
      case OP.ABS: r = a === INT_MIN ? INT_MAX : a < 0 ? -a : a; break;
      case OP.SQRT: r = a <= 0 ? 0 : isqrt(a * 65536); break;
      case OP.TRI: {
        const f = a & 0xffff;
        r = f < 0x8000 ? 2 * f : 0x20000 - 2 * f;
        break;
      }
      case OP.HASH: r = hashFx(a); break;
      case OP.NOISE: {
        const h0 = hashFx(a);
        const f = a & 0xffff;
        if (f === 0) {
          r = h0;
        } else {
          const h1 = hashFx((a < 0x7ffeffff ? a : 0x7ffeffff) + 0x10000);
          r = h0 + Math.floor((smoothQ(f) * (h1 - h0)) / 65536);
        }
        break;
      }
      case OP.MIN: r = a < b ? a : b; break;
      case OP.MAX: r = a > b ? a : b; break;
      case OP.CLAMP: r = a <= 0 ? 0 : a >= ONE ? ONE : a; break;
      case OP.STEP: r = b >= a ? ONE : 0; break;
      case OP.SMOOTH: {
        if (a === b) {
          r = c < b ? 0 : ONE;
          break;
        }
        const q = Math.trunc(((c - a) * 65536) / (b - a));
        r = q <= 0 ? 0 : q >= ONE ? ONE : smoothQ(q);
        break;
      }
      case OP.MIX: r = sat(a + mulFx(c, b - a)); break;
      default: return 0;
    }
    st[base] = r;
    sp = base + 1;
  }
  return sp > 0 ? st[sp - 1] : 0;
}

const INPUT_ORDER = ['x', 'y', 'r', 'a', 'u', 'v', 't', 'i'];

/** Value of a compiled program for one key: inputs {x, y, r, a, u, v, t, i}. */
export function evaluateFormula(program, inputs) {
  if (!program || !program.ok) return 0;
  const list = Array.isArray(inputs) ? inputs : INPUT_ORDER.map((k) => inputs[k] | 0);
  return run(program.ops, program.constants, list);
}

/** Angle of (x, y) in turns times 65536, 0 to 65535, counter-clockwise from +x. */
export function angleOf(x, y) {
  if (x === 0 && y === 0) return 0;
  const ax = Math.abs(x);
  const ay = Math.abs(y);
  const m = Math.min(ax, ay);
  const big = Math.max(ax, ay);
  const c = Math.floor((m * 32768) / big);
  const l = c >> 8;
  const f = c & 255;
  let base = ATAN[l] + (l < 128 ? Math.floor(((ATAN[l + 1] - ATAN[l]) * f) / 256) : 0);
  if (ay > ax) base = 16384 - base;
  if (x < 0) base = 32768 - base;
  if (y < 0) base = 65536 - base;
  return base & 65535;
}

// x, y, r, a, u, v and i of every LED; only t depends on the time.
const LED_INPUTS = Array.from({ length: 24 }, (_, led) => {
  const p = positionOfLed(led);
  const x = p.x * 32768;
  const y = (p.y - GRID_MIDDLE_Y) * 32768;
  const column = led < 16 ? led & 3 : (led - 16) & 3;
  const row = led < 16 ? led >> 2 : led < 20 ? 4 : 5;
  return [
    x, y, isqrt(x * x + y * y), angleOf(x, y),
    Math.floor((column * ONE) / 3), Math.floor(((5 - row) * ONE) / 5), 0, led * ONE,
  ];
});

/** t in 16.16 seconds, wrapping every hour. */
export function formulaTime(timeMs) {
  const ms = ((Math.floor(timeMs) % 3600000) + 3600000) % 3600000;
  return Math.floor((ms * ONE) / 1000);
}

/** The eight inputs of a key at a time, or null for an unknown key. */
export function formulaInputs(keyId, timeMs) {
  const led = ledIndexOf(keyId);
  if (led === null) return null;
  const v = LED_INPUTS[led];
  return { x: v[0], y: v[1], r: v[2], a: v[3], u: v[4], v: v[5], t: formulaTime(timeMs), i: v[7] };
}

const cache = new Map();

/** The compiled program of a text, 'invalid', or null for no text; kept for the page's life. */
export function compiledFormulaOf(text) {
  if (text === undefined || text === null) return null;
  const held = cache.get(text);
  if (held !== undefined) return held;
  if (cache.size > 64) cache.clear();
  const result = compileFormula(text);
  const value = result.ok ? result : 'invalid';
  cache.set(text, value);
  return value;
}

/** Level 0-255 of a formula value; too dim to show counts as 0. */
export function formulaLevel(value) {
  if (value <= 0) return 0;
  if (value >= ONE) return 255;
  const level = Math.floor((value * 255) / ONE);
  return level < 8 ? 0 : level;
}

/** Colour per key (an object by key id) of a formula ambient at a time. */
export function renderFormula(ambient, program, keyIds, timeMs) {
  const fg = rgbOr(ambient?.color, '#FFFFFF');
  const bg = rgbOr(ambient?.color2, '#000000');
  const usable = program && program.ok ? program : null;
  const input = [0, 0, 0, 0, 0, 0, formulaTime(timeMs), 0];
  const out = {};
  for (const id of keyIds) {
    const led = ledIndexOf(id);
    if (led === null) continue;
    let level = 0;
    if (usable) {
      const v = LED_INPUTS[led];
      for (let k = 0; k < 8; k++) if (k !== 6) input[k] = v[k];
      level = formulaLevel(run(usable.ops, usable.constants, input));
    }
    out[id] = rgbToHex(mixRgb(bg, fg, level));
  }
  return out;
}

const fill = (template, params) => template.replace(/\{(\w+)\}/g, (m, k) => (k in params ? String(params[k]) : m));

/** The message under the formula field, or null when the text is good. */
export function formulaProblem(text) {
  if (typeof text === 'string' && text.length > MAX_TEXT) return fill('At most {n} characters', { n: MAX_TEXT });
  const result = compileFormula(text ?? '');
  if (!result.ok) return fill('Stops at character {n}', { n: result.at + 1 });
  return null;
}

export const FORMULA_EXAMPLES = Object.freeze([
  { name: 'Rising wave', formula: 'wave(y / 40 - t * 0.5)' },
  { name: 'Rings', formula: 'wave(r / 30 - t)' },
  { name: 'Spiral', formula: 'wave(a + r / 80 - t / 2)' },
  { name: 'Scanner', formula: 'smooth(0.2, 0, abs(u - tri(t / 3)))' },
  { name: 'Fire', formula: 'clamp(noise(t * 2 + u * 3) * 1.4 - v)' },
  { name: 'Rain', formula: 'noise(t * 3 + i * 7) > 0.8' },
  { name: 'Breath', formula: 'wave(t / 4) * 0.8 + 0.1' },
]);
