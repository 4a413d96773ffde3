// The page's copy of how a fader or knob turns its travel into a value: end windows,
// dead zones, the curve and, for knobs, the centre zone and split halves.

const END = 0.01;

const limit = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const percent = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function exponent(curve) {
  return 4 ** (limit(percent(curve), -100, 100) / 100);
}

export function unipolarResponse(map, x) {
  const n = limit((x - END) / (1 - 2 * END), 0, 1);
  const lo = percent(map.dead_low) / 100;
  const hi = percent(map.dead_high) / 100;
  if (lo + hi >= 1) return n <= lo ? 0 : 1;
  const a = limit((n - lo) / (1 - lo - hi), 0, 1);
  return a ** exponent(map.curve);
}

export function leftCurveOf(map) {
  return map.curve_left ?? map.curve ?? 0;
}

export function setSplitCurves(map, left, right) {
  map.curve = right;
  map.curve_left = left === right ? null : left;
  return map;
}

export function bipolarResponse(map, x) {
  const dc = percent(map.dead_center) / 200;
  const s = x - 0.5;
  if (Math.abs(s) <= dc + 1e-9) return 0; // 0.55 - 0.5 is a hair above 0.05
  const side = s < 0 ? -1 : 1;
  const r = (side < 0 ? percent(map.dead_low) : percent(map.dead_high)) / 100;
  const useLeft = map.mode === 'split' && side < 0 !== Boolean(map.invert);
  const curve = useLeft ? leftCurveOf(map) : map.curve;
  const c = Math.max(0.01, 0.5 - END - dc);
  const l = limit((Math.abs(s) - dc) / c, 0, 1);
  if (r >= 1) return side;
  const u = Math.min(1, l / (1 - r));
  return side * u ** exponent(curve);
}

function centred(knob) {
  return Boolean(knob) && (knob.mode === 'bipolar' || knob.mode === 'split');
}

export function liveTravelPercent(map, knob) {
  const low = percent(map.dead_low);
  const high = percent(map.dead_high);
  if (!centred(knob)) return Math.max(0, 100 - low - high);
  return Math.max(0, Math.round(((100 - percent(map.dead_center)) * (200 - low - high)) / 200));
}

export function switchPointPercent(map, knob) {
  if (centred(knob)) return null;
  return percent(map.dead_low) + percent(map.dead_high) >= 100 ? percent(map.dead_low) : null;
}

/** What the control sends at travel x, 0..1 of its output range. */
export function responseFraction(map, knob, x) {
  if (knob && knob.mode === 'bipolar') return (bipolarResponse(map, x) + 1) / 2;
  if (knob && knob.mode === 'split') return Math.abs(bipolarResponse(map, x));
  return unipolarResponse(map, x);
}

/** Slider values this close to linear snap to it. */
export function snapCurve(v) {
  return Math.abs(v) < 4 ? 0 : v;
}
