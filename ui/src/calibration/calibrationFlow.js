// The calibration walk: the unit's calibration mode driven step by step, polled every
// 50 ms while a step runs. The unit saves the fader ends when the fader steps end and
// the knob ends on saving; the knob centres are the page's own edit.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, connectionGeneration, faderCount, potCount, requestRender, takeDraftKeepingCalibration } from '../store/index.js';
import { runBusy } from '../frame/busy.js';
import { allBits, applyCentres, controlList, FADERS, KNOBS, maskNumbers } from './calibrationRules.js';

export const POLL_MS = 50;

export const calibration = {
  step: 'idle',
  snapshot: null,
  centres: null,
  timer: null,
  inFlight: false,
  stopping: false,
  // The screen's update of its guide in place; answers false when no guide is shown.
  updateInPlace: () => false,
};

export function setGuideUpdater(fn) {
  calibration.updateInPlace = fn;
}

function calibratingHere() {
  return store.calibrating !== undefined && store.calibrating !== null && store.calibrating === connectionGeneration.current;
}

export function stopCalibrationPoll() {
  if (calibration.timer !== null) clearInterval(calibration.timer);
  calibration.timer = null;
}

function rangesOf(s) {
  return s ? JSON.stringify([s.target, s.samples_ok, s.observed_min, s.observed_max]) : '';
}

async function pollOnce() {
  if (calibration.inFlight) return;
  calibration.inFlight = true;
  const at = connectionGeneration.current;
  try {
    const snapshot = await backend.calibrationPoll();
    if (!connectionGeneration.isCurrent(at) || calibration.timer === null) return;
    const before = calibration.snapshot;
    calibration.snapshot = snapshot;
    if (!calibration.updateInPlace() && rangesOf(before) !== rangesOf(snapshot)) requestRender();
  } catch {
    stopCalibrationPoll();
  } finally {
    calibration.inFlight = false;
  }
}

function startPoll() {
  stopCalibrationPoll();
  calibration.timer = setInterval(pollOnce, POLL_MS);
}

function idle() {
  stopCalibrationPoll();
  calibration.step = 'idle';
  calibration.stopping = false;
  store.calibrating = null;
}

// A walk begun on another unit than the one shown now is dropped here; the unit keeps its own.
export function abandonIfElsewhere() {
  if (calibration.step !== 'idle' && !calibratingHere()) idle();
}

export function startCalibration() {
  return runBusy(async () => {
    store.calibrating = connectionGeneration.current;
    try {
      await backend.calibrationStart(FADERS, allBits(faderCount()));
    } catch (error) {
      store.calibrating = null;
      throw error;
    }
    calibration.snapshot = null;
    calibration.centres = null;
    calibration.step = 'fader_min';
    startPoll();
    requestRender();
  });
}

// The unit's answer and the configuration it saved, taken into every undo step.
async function stopSaving() {
  stopCalibrationPoll();
  const refused = await backend.calibrationStop(true);
  takeDraftKeepingCalibration(await backend.configGet());
  return Number(refused) || 0;
}

async function leaveFaderSteps() {
  calibration.stopping = true;
  try {
    const refused = await stopSaving();
    if (refused !== 0) {
      const list = controlList('Fader', maskNumbers(refused, faderCount()));
      store.notice = { tone: 'error', text: msg('cal.refusedFaders', { list }) };
    }
    await backend.calibrationStart(KNOBS, allBits(potCount()));
    calibration.snapshot = null;
    calibration.step = 'pot_min';
    startPoll();
  } catch (error) {
    idle();
    throw error;
  } finally {
    calibration.stopping = false;
  }
}

export function nextStep() {
  if (calibration.stopping) return Promise.resolve();
  switch (calibration.step) {
    case 'fader_min':
      calibration.step = 'fader_max';
      break;
    case 'fader_max':
      return runBusy(leaveFaderSteps);
    case 'pot_min':
      calibration.step = 'pot_center';
      break;
    case 'pot_center': {
      const s = calibration.snapshot;
      if (s && s.target === KNOBS && Array.isArray(s.raw)) calibration.centres = s.raw.slice(0, potCount());
      calibration.step = 'pot_max';
      break;
    }
    case 'pot_max':
      calibration.step = 'review';
      break;
    default:
      return Promise.resolve();
  }
  requestRender();
  return Promise.resolve();
}

export function saveCalibration() {
  if (calibration.stopping || calibration.step !== 'review') return Promise.resolve();
  return runBusy(async () => {
    calibration.stopping = true;
    const centres = calibration.centres;
    try {
      const refused = maskNumbers(await stopSaving(), potCount());
      let off = [];
      if (store.config) {
        const doc = structuredClone(store.config);
        const result = applyCentres(doc.calibration, centres);
        off = result.off;
        if (result.changed) takeDraftKeepingCalibration(await backend.configSet(doc));
      }
      const parts = [];
      if (refused.length) parts.push(msg('cal.refusedKnobs', { list: controlList('Knob', refused) }));
      if (off.length) parts.push(msg('cal.centreOff', { list: controlList('Knob', off) }));
      store.notice = parts.length ? { tone: 'error', text: parts.join(' ') } : { tone: 'info', text: msg('cal.saved') };
    } finally {
      idle();
    }
  });
}

export function discardCalibration() {
  idle();
  requestRender();
  return backend.calibrationStop(false).catch(() => {});
}
