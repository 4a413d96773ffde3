// The calibration walk's pure rules: steps, positions, targets and the knob-centre check.

export const STEPS = ['fader_min', 'fader_max', 'pot_min', 'pot_center', 'pot_max', 'review'];
export const GUIDE_STEPS = STEPS.slice(0, 5);
export const FADERS = 0;
export const KNOBS = 1;

export function stepPlace(step) {
  return STEPS.indexOf(step) + 1;
}

export function stepTarget(step) {
  return step === 'fader_min' || step === 'fader_max' ? FADERS : KNOBS;
}

export function positionOf(reading, adcMax = 4095) {
  const max = Number(adcMax) > 0 ? Number(adcMax) : 4095;
  const p = Number(reading) / max;
  if (!Number.isFinite(p)) return 0;
  return Math.min(1, Math.max(0, p));
}

// Either end counts outside the centre step: the unit learns both ends from the whole sweep.
export function onTarget(step, reading, adcMax = 4095) {
  const p = positionOf(reading, adcMax);
  if (step === 'pot_center') return p > 0.4 && p < 0.6;
  return p < 0.04 || p > 0.96;
}

// Where the guide asks a knob to point: 0 left, 0.5 centre, 1 right.
export function knobGoal(step) {
  if (step === 'pot_min') return 0;
  if (step === 'pot_center') return 0.5;
  return 1;
}

export function allBits(count) {
  return count >= 31 ? 0x7fffffff : (1 << count) - 1;
}

export function maskNumbers(mask, count) {
  const out = [];
  for (let i = 0; i < count; i++) if (Number(mask) & (1 << i)) out.push(i + 1);
  return out;
}

export function controlList(word, numbers) {
  return numbers.map((n) => `${word} ${n}`).join(', ');
}

// A centre counts only inside the middle half of the knob's travel.
export function centreAccepted(centre, rawMin, rawMax) {
  const lo = Math.min(rawMin, rawMax);
  const hi = Math.max(rawMin, rawMax);
  const quarter = (hi - lo) / 4;
  return lo + quarter < centre && centre < hi - quarter;
}

// Stores the accepted captured centres into the knob rows; answers the knobs whose centre was off.
export function applyCentres(calibration, centres) {
  const off = [];
  let changed = false;
  for (const row of calibration?.pot ?? []) {
    const c = centres?.[row.index - 1];
    if (c === undefined || c === null) continue;
    if (centreAccepted(c, row.raw_min ?? 0, row.raw_max ?? 4095)) {
      if (row.raw_center !== c) changed = true;
      row.raw_center = c;
    } else {
      off.push(row.index);
    }
  }
  return { off: off.sort((a, b) => a - b), changed };
}
