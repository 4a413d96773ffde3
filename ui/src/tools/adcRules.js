// The measurement page's arithmetic: chart ranges shared by all inputs, tick steps,
// the logarithmic spectrum axis, and how a refused capture is recognised.

export const CHART = Object.freeze({ width: 360, height: 132, left: 44, right: 8, top: 8, bottom: 26 });
export const LOG_FLOOR = 0.01;

// The smallest of 1, 2, 5, 10 times a power of ten that is at least r / c; ticks from 0 up to r.
export function tickStep(r, c) {
  if (!(r > 0) || !(c > 0)) return 1;
  const raw = r / c;
  const base = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) if (m * base >= raw - 1e-12 * raw) return m * base;
  return 10 * base;
}

export function ticks(r, c) {
  const step = tickStep(r, c);
  const out = [];
  for (let i = 0; i * step <= r + step * 1e-9; i++) out.push(Number((i * step).toPrecision(12)));
  return out;
}

// The waveform's height, shared by all inputs.
export function waveHeight(inputs) {
  const pp = Math.max(0, ...inputs.map((i) => Number(i.max) - Number(i.min)));
  return Math.max(8, 1.15 * pp);
}

export function waveRange(input, height) {
  const lo = Math.floor(input.mean - height / 2);
  const hi = Math.ceil(input.mean + height / 2);
  return { lo, hi, ticks: [lo, Math.round((lo + hi) / 2), hi] };
}

export function spectrumTop(inputs) {
  let most = 0;
  for (const i of inputs) for (const v of i.spectrum ?? []) if (v > most) most = v;
  return Math.max(10, 1.5 * most);
}

// Powers of ten from the floor up to the top; labels above 1 whole, below with one digit.
export function logTicks(top) {
  const out = [];
  for (let e = -2; 10 ** e <= top * (1 + 1e-9); e++) {
    const v = 10 ** e;
    out.push({ value: v, label: e >= 0 ? String(Math.round(v)) : String(Number(v.toPrecision(1))) });
  }
  return out;
}

export function plotX(value, lo, hi) {
  const w = CHART.width - CHART.left - CHART.right;
  return CHART.left + (hi > lo ? ((value - lo) / (hi - lo)) * w : 0);
}

export function plotY(value, lo, hi) {
  const h = CHART.height - CHART.top - CHART.bottom;
  return CHART.top + h - (hi > lo ? ((value - lo) / (hi - lo)) * h : 0);
}

export function logY(value, top) {
  const v = Math.max(LOG_FLOOR, value);
  return plotY(Math.log10(v), Math.log10(LOG_FLOOR), Math.log10(top));
}

// The index whose x lies nearest the pointer; null in the margins.
export function nearestIndex(xs, pointerX) {
  if (pointerX < CHART.left || pointerX > CHART.width - CHART.right || xs.length === 0) return null;
  let lo = 0;
  let hi = xs.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (xs[mid] < pointerX) lo = mid;
    else hi = mid;
  }
  return Math.abs(xs[lo] - pointerX) <= Math.abs(xs[hi] - pointerX) ? lo : hi;
}

// Old firmware refuses the capture command; the error view names its status in the message or the detail.
export function captureUnsupported(error) {
  const texts = [error?.message, error?.detail, typeof error === 'string' ? error : null];
  return texts.some((t) => typeof t === 'string' && /UnknownCmd|NotSupported/.test(t));
}

export function inputName(input) {
  return input < 4 ? { key: 'faders.fader', n: input + 1 } : { key: 'faders.pot', n: input - 3 };
}

export function atEnd(input, adcMax = 4095) {
  return Number(input.min) === 0 || Number(input.max) >= adcMax;
}
