// The calibration screen on the Device page: the stored tables with a start button, the
// live guide of each step (replaced in place on every poll), and the review.

import { msg } from '../messages/index.js';
import { store, faderCount, potCount } from '../store/index.js';
import { el, svgEl } from '../widgets/dom.js';
import { actionButton } from '../widgets/fields.js';
import { providePlaces } from '../frame/places.js';
import { FADERS, GUIDE_STEPS, KNOBS, knobGoal, onTarget, positionOf, stepPlace, stepTarget } from './calibrationRules.js';
import {
  abandonIfElsewhere,
  calibration,
  discardCalibration,
  nextStep,
  saveCalibration,
  setGuideUpdater,
  startCalibration,
  stopCalibrationPoll,
} from './calibrationFlow.js';

const DASH = '—';
const WIDTH = 64;
const HEIGHT = 150;

function adcMax() {
  return store.connection?.capabilities?.adc_max || 4095;
}

function stepTitle(step) {
  const n = step === 'fader_min' || step === 'fader_max' ? faderCount() : potCount();
  return msg(`cal.step.${step}`, { n });
}

// Readings of the controls the current step moves, when the last snapshot is about them.
function readings(step) {
  const s = calibration.snapshot;
  if (!s || s.target !== stepTarget(step) || !Array.isArray(s.raw)) return [];
  return s.raw;
}

function allOnTarget(step) {
  const count = stepTarget(step) === FADERS ? faderCount() : potCount();
  const raw = readings(step);
  for (let m = 0; m < count; m++) if (raw[m] === undefined || raw[m] === null || !onTarget(step, raw[m], adcMax())) return false;
  return true;
}

function point(cx, cy, length, p) {
  const a = ((-135 + 270 * p) * Math.PI) / 180;
  return [cx + length * Math.sin(a), cy - length * Math.cos(a)];
}

function knobDrawing(m, step, reading) {
  const cx = 32 + WIDTH * m;
  const cy = 68;
  const [tx, ty] = point(cx, cy, 30, knobGoal(step));
  const parts = [svgEl('circle', { class: 'cal-knob', cx, cy, r: 22 }), svgEl('circle', { class: 'cal-target', cx: tx, cy: ty, r: 5 })];
  if (reading !== undefined && reading !== null) {
    const ok = onTarget(step, reading, adcMax());
    const [px, py] = point(cx, cy, 20, positionOf(reading, adcMax()));
    parts.push(svgEl('line', { class: ok ? 'cal-pointer ok' : 'cal-pointer', x1: cx, y1: cy, x2: px, y2: py }));
  }
  return parts;
}

function faderDrawing(m, step, reading) {
  const cx = 32 + WIDTH * m;
  const parts = [
    svgEl('rect', { class: 'cal-track', x: cx - 3, y: 14, width: 6, height: 110 }),
    svgEl('rect', { class: 'cal-target', x: cx - 14, y: step === 'fader_max' ? 8 : 108, width: 28, height: 22 }),
  ];
  if (reading !== undefined && reading !== null) {
    const ok = onTarget(step, reading, adcMax());
    const y = 119 - positionOf(reading, adcMax()) * 100;
    parts.push(svgEl('rect', { class: ok ? 'cal-cap ok' : 'cal-cap', x: cx - 12, y: y - 5, width: 24, height: 10 }));
  }
  return parts;
}

export function guideDrawing(step) {
  const knobs = stepTarget(step) === KNOBS;
  const count = knobs ? potCount() : faderCount();
  const raw = readings(step);
  const parts = [];
  for (let m = 0; m < count; m++) {
    const reading = raw[m];
    parts.push(...(knobs ? knobDrawing(m, step, reading) : faderDrawing(m, step, reading)));
    const ok = reading !== undefined && reading !== null && onTarget(step, reading, adcMax());
    parts.push(svgEl('text', { class: ok ? 'cal-label ok' : 'cal-label', x: 32 + WIDTH * m, y: 146, 'text-anchor': 'middle' }, [ok ? `${m + 1} OK` : String(m + 1)]));
  }
  const width = WIDTH * count;
  return svgEl('svg', { class: 'cal-guide-drawing', viewBox: `0 0 ${width} ${HEIGHT}`, width, height: HEIGHT, role: 'img', 'aria-label': stepTitle(step) }, parts);
}

// The step whose guide the page shows.
const guideState = { shownStep: null };

// The guide as it stands in the page: a render keeps its elements and throws the fresh ones away.
function updateGuide() {
  const box = guideState.shownStep === null ? null : document.querySelector(`.cal-guide[data-step="${guideState.shownStep}"]`);
  const drawing = box && box.querySelector('.cal-guide-drawing');
  const next = box && box.querySelector('.cal-actions > .action');
  if (!drawing || !next || guideState.shownStep !== calibration.step) return false;
  drawing.replaceWith(guideDrawing(guideState.shownStep));
  next.classList.toggle('primary', allOnTarget(guideState.shownStep));
  return true;
}

setGuideUpdater(updateGuide);

function placeLine(step) {
  return el('p', { class: 'cal-step' }, [el('span', { class: 'cal-place', text: `${stepPlace(step)}/6` }), '  ', el('span', { class: 'cal-step-title', text: stepTitle(step) })]);
}

function guide(container) {
  const step = calibration.step;
  const drawing = guideDrawing(step);
  const next = actionButton(msg('cal.next'), () => nextStep(), { primary: allOnTarget(step) });
  guideState.shownStep = step;
  container.append(
    el('div', { class: 'cal-guide', 'data-step': step }, [
      placeLine(step),
      el('div', { class: 'cal-drawing' }, [drawing]),
      el('div', { class: 'row cal-actions' }, [next, actionButton(msg('cal.discard'), () => discardCalibration())]),
    ]),
  );
}

const shown = (v) => (v === undefined || v === null ? DASH : String(v));
const rowOf = (rows, n) => (Array.isArray(rows) ? rows.find((r) => r.index === n) : undefined);

function table(kind, heads, rows) {
  return el('table', { class: 'cal-table', 'data-table': kind }, [
    el('thead', {}, [el('tr', {}, heads.map((h) => el('th', { scope: 'col', text: h })))]),
    el('tbody', {}, rows.map((cells) => el('tr', {}, cells.map((c) => el('td', {}, [c]))))),
  ]);
}

function polled(target) {
  const s = calibration.snapshot;
  return calibration.timer !== null && s && s.target === target ? s : null;
}

function faderTable() {
  const stored = store.config?.calibration?.fader;
  const s = polled(FADERS);
  const rows = [];
  for (let n = 1; n <= faderCount(); n++) {
    const row = rowOf(stored, n);
    let measured = DASH;
    if (s) {
      const ok = Number(s.samples_ok) & (1 << (n - 1));
      measured = el('span', {}, [
        `${shown(s.observed_min?.[n - 1])}–${shown(s.observed_max?.[n - 1])}`,
        ok ? el('span', { class: 'cal-ok', title: 'OK', text: ' ✓' }) : null,
      ]);
    }
    rows.push([String(n), shown(row?.raw_min), shown(row?.raw_max), s ? shown(s.raw?.[n - 1]) : DASH, measured]);
  }
  return table('fader', [msg('cal.fader'), msg('cal.min'), msg('cal.max'), msg('cal.raw'), msg('cal.observed')], rows);
}

function knobTable() {
  const stored = store.config?.calibration?.pot;
  const s = polled(KNOBS);
  const review = calibration.step === 'review';
  const rows = [];
  for (let n = 1; n <= potCount(); n++) {
    const row = rowOf(stored, n);
    const ends = review && s ? [s.observed_min?.[n - 1], s.observed_max?.[n - 1]] : [row?.raw_min, row?.raw_max];
    const centre = review ? calibration.centres?.[n - 1] : row?.raw_center;
    rows.push([String(n), shown(ends[0]), shown(centre), shown(ends[1]), s ? shown(s.raw?.[n - 1]) : DASH]);
  }
  return table('pot', [msg('cal.pot'), msg('cal.left'), msg('cal.centre'), msg('cal.right'), msg('cal.raw')], rows);
}

export function calibrationScreen(container, title = true) {
  abandonIfElsewhere();
  guideState.shownStep = null;
  const box = el('div', { class: 'calibration', 'data-step': calibration.step });
  if (title) box.append(el('h2', { text: msg('cal.title') }));
  if (GUIDE_STEPS.includes(calibration.step)) {
    guide(box);
    container.append(box);
    return;
  }
  box.append(faderTable(), knobTable());
  if (calibration.step === 'review') {
    box.append(
      placeLine('review'),
      el('div', { class: 'row cal-actions' }, [
        actionButton(msg('cal.save'), () => saveCalibration(), { primary: true }),
        actionButton(msg('cal.discard'), () => discardCalibration()),
      ]),
    );
  } else {
    box.append(el('div', { class: 'row cal-actions' }, [actionButton(msg('cal.start'), () => startCalibration(), { primary: true })]));
  }
  container.append(box);
}

providePlaces({ stopCalibrationPoll });
