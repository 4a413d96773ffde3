import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { app, callsOf, connectVirtual } from './helpers/page.js';
import { store } from '../src/store/index.js';
import { busyIdle } from '../src/frame/busy.js';
import { applyCentres, centreAccepted, controlList, maskNumbers, onTarget, positionOf } from '../src/calibration/calibrationRules.js';
import { calibration, discardCalibration, nextStep, saveCalibration, startCalibration, stopCalibrationPoll } from '../src/calibration/calibrationFlow.js';

test('a reading is on target at either end, or in the middle fifth during the centre step', () => {
  const cases = [
    ['fader_min', 20, true],
    ['fader_min', 4075, true], // a fader at the top counts in the bottom step
    ['fader_max', 0, true],
    ['fader_min', 164, false], // 0.04 exactly is not below it
    ['fader_max', 3935, true],
    ['fader_max', 2048, false],
    ['pot_center', 2048, true],
    ['pot_center', 2500, false], // 0.61
    ['pot_center', 1638, false], // 0.4 exactly
    ['pot_center', 1700, true],
    ['pot_min', 5000, true], // beyond the scale counts as the end
    ['pot_max', -3, true],
  ];
  for (const [step, reading, want] of cases) assert.equal(onTarget(step, reading, 4095), want, `${step} ${reading}`);
  assert.equal(positionOf(1023, 1023), 1);
  assert.equal(positionOf(Number.NaN), 0);
  assert.equal(onTarget('pot_center', 512, 1023), true, 'the unit\'s own scale');
});

test('a captured centre is kept only inside the middle half of its knob\'s ends', () => {
  const cases = [
    [2000, 100, 4000, true],
    [1000, 100, 4000, false], // the middle half is 1075 to 3025
    [1075, 100, 4000, false],
    [3025, 100, 4000, false],
    [3024, 100, 4000, true],
    [2000, 4000, 100, true], // ends given the other way round
  ];
  for (const [c, lo, hi, want] of cases) assert.equal(centreAccepted(c, lo, hi), want, `${c} in ${lo}..${hi}`);

  const cal = {
    pot: [
      { index: 1, raw_min: 100, raw_max: 4000, raw_center: 1500 },
      { index: 2, raw_min: 100, raw_max: 4000 },
      { index: 4, raw_min: 20, raw_max: 4075 },
    ],
  };
  const { off, changed } = applyCentres(cal, [2000, 1000, 2048, 1000]);
  assert.deepEqual(off, [2, 4]);
  assert.equal(changed, true);
  assert.deepEqual(cal.pot.map((r) => r.raw_center), [2000, undefined, undefined]);
  assert.equal(controlList('Knob', maskNumbers(0b1010, 4)), 'Knob 2, Knob 4');
});

// A unit in calibration: what it refuses on each stop, and the snapshot it answers.
let refusals;
let snapshot;

beforeEach(async () => {
  stopCalibrationPoll();
  calibration.step = 'idle';
  await connectVirtual();
  store.notice = null;
  refusals = [];
  snapshot = { target: 0, mask: 15, raw: [0, 0, 0, 0], samples_ok: 0, observed_min: [0, 0, 0, 0], observed_max: [0, 0, 0, 0] };
  app.commands.calibration_start = () => null;
  app.commands.calibration_poll = () => snapshot;
  app.commands.calibration_stop = ({ save }) => (save ? (refusals.shift() ?? 0) : 0);
  app.calls.length = 0;
});

async function walkTo(step) {
  await startCalibration();
  while (calibration.step !== step) {
    await nextStep();
    await busyIdle();
  }
}

test('faders the unit refuses are named, and the knob steps follow', async () => {
  refusals = [0b0101];
  await walkTo('fader_max');
  assert.deepEqual(callsOf('calibration_start').map((c) => c.args), [{ target: 0, mask: 15 }]);
  await nextStep();
  await busyIdle();
  assert.equal(store.notice?.text, 'Fader 1, Fader 3: moved too little and not saved. Calibrate again.');
  assert.equal(store.notice?.tone, 'error');
  assert.equal(calibration.step, 'pot_min');
  assert.deepEqual(callsOf('calibration_start').map((c) => c.args), [{ target: 0, mask: 15 }, { target: 1, mask: 15 }]);
  assert.deepEqual(callsOf('calibration_stop').map((c) => c.args), [{ save: true }]);
  assert.equal(store.calibrating !== null, true);
  stopCalibrationPoll();
});

test('saving keeps good centres, names refused and off-centre knobs, and ends the walk', async () => {
  refusals = [0, 0b0010];
  await walkTo('pot_center');
  snapshot = { ...snapshot, target: 1, raw: [2048, 2048, 2040, 1000] };
  calibration.snapshot = snapshot;
  await nextStep();
  assert.deepEqual(calibration.centres, [2048, 2048, 2040, 1000]);
  await nextStep();
  assert.equal(calibration.step, 'review');
  // The unit stores the ends of knobs 1, 3 and 4 (it refused knob 2).
  app.units[0].draft.calibration = {
    fader: [],
    pot: [1, 3, 4].map((index) => ({ index, raw_min: 20, raw_max: 4075, detent_width: 24 })),
  };
  await saveCalibration();
  await busyIdle();
  assert.equal(store.notice?.text, 'Knob 2: turned too little and not saved. Calibrate again. Knob 4: the center was not at the click and was not saved.');
  assert.deepEqual(store.config.calibration.pot.map((r) => r.raw_center), [2048, 2040, undefined]);
  assert.equal(calibration.step, 'idle');
  assert.equal(calibration.timer, null);
  assert.equal(store.calibrating, null);
});

test('a second Next while the stop runs does nothing; Discard stops without saving', async () => {
  await walkTo('fader_max');
  app.delays.calibration_stop = 50;
  const first = nextStep();
  const second = nextStep();
  await Promise.all([first, second]);
  await busyIdle();
  delete app.delays.calibration_stop;
  assert.equal(callsOf('calibration_stop').length, 1);
  assert.equal(calibration.step, 'pot_min');
  await discardCalibration();
  assert.equal(calibration.step, 'idle');
  assert.deepEqual(callsOf('calibration_stop').map((c) => c.args.save), [true, false]);
});

test('a failed poll stops polling', async () => {
  await startCalibration();
  app.failures.calibration_poll = { code: 'failed', message: 'gone', params: {}, detail: null };
  const end = Date.now() + 3000;
  while (calibration.timer !== null && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
  assert.equal(calibration.timer, null);
  assert.equal(calibration.step, 'fader_min');
  await discardCalibration();
});

test('a walk begun on another unit is dropped locally when this one is shown', async () => {
  const { abandonIfElsewhere } = await import('../src/calibration/calibrationFlow.js');
  await walkTo('pot_min');
  abandonIfElsewhere();
  assert.equal(calibration.step, 'pot_min', 'the same unit keeps its walk');
  await connectVirtual(); // a new connection: another unit as far as the page knows
  abandonIfElsewhere();
  assert.equal(calibration.step, 'idle');
  assert.equal(calibration.timer, null);
  assert.equal(callsOf('calibration_stop').length, 1, 'only the fader stop; the unit is not told');
});
