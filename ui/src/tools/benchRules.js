// One inspection run as the bench page keeps it: six steps walked in order, the LED
// phases and control stages inside them, the faults and warnings noted, and the verdict.

export const STEPS = Object.freeze([
  { id: 'identity', seconds: 10 },
  { id: 'keys', seconds: 45 },
  { id: 'leds', seconds: 30 },
  { id: 'faders', seconds: 60 },
  { id: 'pots', seconds: 90 },
  { id: 'display', seconds: 15 },
]);

export const LED_PHASES = Object.freeze([
  { name: 'red', rgb: [255, 0, 0] },
  { name: 'green', rgb: [0, 255, 0] },
  { name: 'blue', rgb: [0, 0, 255] },
  { name: 'white', rgb: [180, 180, 180] },
  { name: 'walk', rgb: [255, 255, 255] },
]);

export const STAGES = Object.freeze({ faders: ['low', 'sweep', 'high'], pots: ['low', 'center', 'sweep', 'high'] });
export const MARK_POINT = Object.freeze({ low: 0, center: 1, high: 2 });

const WARNING_TEXT = {
  jump: (w) => `jump ${w.step ?? ''}`.trim(),
  jitter: (w) => `noise ${w.spread ?? ''}`.trim(),
  reversed: () => 'reversed',
  short_travel: (w) => `short travel ${w.span ?? ''}`.trim(),
  end_not_reached: (w) => `${w.low ? 'low' : 'high'} end not reached`,
  detent_off: (w) => `detent off by ${w.off ?? ''}`.trim(),
  no_detent: () => 'centre not marked',
};

// A warning as the app answers it: a code word, or an object with `code` and its figures.
const FIELD = { jump: 'step', jitter: 'spread', short_travel: 'span', end_not_reached: 'low', detent_off: 'off' };

export function warningText(w) {
  if (typeof w === 'string') return WARNING_TEXT[w] ? WARNING_TEXT[w]({}) : w;
  if (Array.isArray(w)) return warningText({ code: w[0], [FIELD[w[0]]]: w[1] });
  const code = w && (w.code ?? w.kind);
  const f = WARNING_TEXT[code];
  return f ? f(w) : String(code ?? '');
}

export function newRun(now) {
  return {
    steps: STEPS.map((s) => ({ id: s.id, pass: null, skipped: false, seconds: 0, detail: '' })),
    index: 0,
    startedAt: now,
    stepStartedAt: now,
    ledPhase: 0,
    walk: 0,
    stage: 0,
    notes: '',
    faults: { faders: [], pots: [] },
    warnings: { faders: [], pots: [] },
    finished: false,
  };
}

function resetStepState(run, now) {
  run.stepStartedAt = now;
  run.ledPhase = 0;
  run.walk = 0;
  run.stage = 0;
}

export function currentStep(run) {
  return run.finished ? null : run.steps[run.index];
}

// Pass, fail or skip the current step; answers the next step, or null when the run is done.
export function settle(run, outcome, detail, now) {
  if (run.finished) return null;
  const step = run.steps[run.index];
  step.pass = outcome === 'pass';
  step.skipped = outcome === 'skip';
  step.seconds = Math.round((now - run.stepStartedAt) / 1000);
  step.detail = detail ?? '';
  resetStepState(run, now);
  if (run.index + 1 >= run.steps.length) {
    run.finished = true;
    return null;
  }
  run.index += 1;
  return run.steps[run.index];
}

export function restart(run, now) {
  if (run.finished) return;
  const step = run.steps[run.index];
  step.pass = null;
  step.skipped = false;
  step.detail = '';
  if (step.id === 'faders' || step.id === 'pots') {
    run.faults[step.id] = [];
    run.warnings[step.id] = [];
  }
  resetStepState(run, now);
}

export function back(run, now) {
  if (run.finished) return;
  if (run.index > 0) run.index -= 1;
  restart(run, now);
}

export function verdict(run) {
  const failed = run.steps.some((s) => s.pass === false && !s.skipped);
  const faults = run.faults.faders.length + run.faults.pots.length;
  if (failed || faults > 0) return 'fail';
  if (!run.finished || run.steps.some((s) => s.skipped || s.pass !== true)) return 'incomplete';
  return 'pass';
}

// The controls of one kind from the last poll, in index order: faults and warnings.
export function noteControls(run, stepId, controls) {
  const word = stepId === 'faders' ? 'fader' : 'pot';
  const faults = [];
  const warnings = [];
  for (const c of [...controls].sort((a, b) => a.index - b.index)) {
    const name = `${word} ${c.index}`;
    if (!c.verdict || !c.verdict.pass) faults.push(name);
    for (const w of c.verdict?.warnings ?? []) warnings.push(`${name}: ${warningText(w)}`);
  }
  run.faults[stepId] = faults;
  run.warnings[stepId] = warnings;
  return { good: controls.length - faults.length, count: controls.length };
}

export function bitCount(mask) {
  let n = 0;
  for (let m = Number(mask) >>> 0; m; m >>>= 1) n += m & 1;
  return n;
}

// The closing detail of a control step and whether it passes.
export function closeOutcome(good, count, refusedMask) {
  const refused = bitCount(refusedMask);
  const detail = refused === 0 ? { key: 'inspect.controls.detail', params: { good, count } } : { key: 'inspect.controls.detail.refused', params: { good, count, refused } };
  return { pass: good === count && refused === 0, detail };
}

// The placements of the automatic run for one stage: low, center, high, or a sweep there and back.
export function autoPlacements(stage, adcMax) {
  if (stage === 'low') return [10];
  if (stage === 'high') return [adcMax - 10];
  if (stage === 'center') return [Math.round(adcMax / 2)];
  const step = Math.max(1, Math.round(adcMax / 10));
  const out = [];
  for (let v = 10; v < adcMax; v += step) out.push(Math.min(v, adcMax - 10));
  for (let v = adcMax - 10; v > 10; v -= step) out.push(Math.max(v, 10));
  return out;
}

// Local time with its offset from UTC: 2026-12-16T14:05:09+01:00.
export function localStamp(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const a = Math.abs(off);
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}${sign}${two(Math.floor(a / 60))}:${two(a % 60)}`;
}

export function recordDraft(run, now) {
  return {
    started_at: localStamp(run.startedAt),
    finished_at: localStamp(now),
    seconds: Math.floor((now - run.startedAt) / 1000),
    verdict: verdict(run),
    steps: run.steps.map((s) => ({ id: s.id, pass: s.pass === true, skipped: s.skipped, seconds: s.seconds, detail: s.detail })),
    notes: run.notes.slice(0, 200),
  };
}

export function revisionText(revision) {
  const r = Number(revision);
  return r === 0 ? 'Pre-production' : `v${Math.floor(r / 10)}.${r % 10}`;
}

const CAPABILITY_NAMES = [
  [1, 'MSC'],
  [2, 'keyboard'],
  [4, '14bit'],
  [8, 'calibration'],
  [16, 'OLED host'],
  [32, 'BOOTSEL'],
  [64, 'HID update'],
  [128, 'USB-C CC'],
];

export function capabilityText(flags) {
  const names = CAPABILITY_NAMES.filter(([bit]) => (Number(flags) & bit) !== 0).map(([, name]) => name);
  return names.length ? names.join(', ') : '—';
}

// Key colours on the panel during the keys step.
export const KEY_COLOURS = Object.freeze({ detected: '#2E9E5B', held: '#2F6FD0', bouncing: '#D9822B', waiting: '#141414' });

export function keyColour({ chatter = false, held = false, detected = false } = {}) {
  if (chatter) return KEY_COLOURS.bouncing;
  if (held) return KEY_COLOURS.held;
  if (detected) return KEY_COLOURS.detected;
  return KEY_COLOURS.waiting;
}
