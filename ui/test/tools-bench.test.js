// The inspection run the bench page keeps: step order, settling, restart and back,
// controls noted from the app's verdicts, and the run's own verdict.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  autoPlacements,
  back,
  capabilityText,
  closeOutcome,
  currentStep,
  keyColour,
  localStamp,
  newRun,
  noteControls,
  recordDraft,
  restart,
  revisionText,
  settle,
  verdict,
  warningText,
} from '../src/tools/benchRules.js';

function walk(outcomes) {
  const run = newRun(0);
  outcomes.forEach((o, i) => settle(run, o, '', (i + 1) * 1500));
  return run;
}

test('run verdicts', () => {
  const cases = [
    [['pass', 'pass', 'pass', 'pass', 'pass', 'pass'], 'pass'],
    [['pass', 'pass', 'skip', 'pass', 'pass', 'pass'], 'incomplete'],
    [['pass', 'pass', 'pass'], 'incomplete'],
    [['pass', 'fail', 'pass', 'pass', 'pass', 'pass'], 'fail'],
    [['fail', 'skip'], 'fail'],
  ];
  for (const [outcomes, want] of cases) assert.equal(verdict(walk(outcomes)), want, outcomes.join(','));
  const faulty = walk(['pass', 'pass', 'pass']);
  noteControls(faulty, 'faders', [
    { index: 2, verdict: { pass: false, warnings: [{ code: 'short_travel', span: 900 }] } },
    { index: 1, verdict: { pass: true, warnings: [['jitter', 12], { code: 'end_not_reached', low: true }] } },
  ]);
  for (let i = 0; i < 3; i++) settle(faulty, 'pass', '', 10000);
  assert.equal(verdict(faulty), 'fail', 'a failing fader fails the run though the tester passed the step');
  assert.deepEqual(faulty.faults.faders, ['fader 2']);
  assert.deepEqual(faulty.warnings.faders, ['fader 1: noise 12', 'fader 1: low end not reached', 'fader 2: short travel 900']);
});

test('settling counts the step’s seconds and moves on; restart and back forget the step', () => {
  const run = newRun(1000);
  run.ledPhase = 3;
  assert.equal(settle(run, 'pass', 'ok', 3600).id, 'keys');
  assert.deepEqual(run.steps[0], { id: 'identity', pass: true, skipped: false, seconds: 3, detail: 'ok' });
  assert.equal(run.ledPhase, 0);
  back(run, 5000);
  assert.equal(currentStep(run).id, 'identity');
  assert.deepEqual([run.steps[0].pass, run.steps[0].detail, run.stepStartedAt], [null, '', 5000]);
  back(run, 6000);
  assert.equal(currentStep(run).id, 'identity', 'back on the first step restarts it');
  for (let i = 0; i < 6; i++) settle(run, 'skip', 'skipped', 7000);
  assert.equal(currentStep(run), null);
  assert.equal(settle(run, 'pass', '', 8000), null);
  restart(run, 9000);
  assert.equal(run.steps[5].detail, 'skipped', 'nothing restarts after the end');
});

test('a close with refused controls fails the step and counts them', () => {
  assert.deepEqual(closeOutcome(4, 4, 0), { pass: true, detail: { key: 'inspect.controls.detail', params: { good: 4, count: 4 } } });
  assert.deepEqual(closeOutcome(4, 4, 0b101), { pass: false, detail: { key: 'inspect.controls.detail.refused', params: { good: 4, count: 4, refused: 2 } } });
  assert.equal(closeOutcome(0, 4, 0b1111).detail.params.refused, 4);
  assert.equal(closeOutcome(3, 4, 0).pass, false);
});

test('the automatic run’s placements', () => {
  assert.deepEqual(autoPlacements('low', 4095), [10]);
  assert.deepEqual(autoPlacements('center', 4095), [2048]);
  assert.deepEqual(autoPlacements('high', 4095), [4085]);
  const sweep = autoPlacements('sweep', 100);
  assert.deepEqual(sweep, [10, 20, 30, 40, 50, 60, 70, 80, 90, 90, 80, 70, 60, 50, 40, 30, 20]);
  assert.ok(autoPlacements('sweep', 4095).every((v) => v >= 10 && v <= 4085));
});

test('the saved draft, identity texts and key colours', () => {
  const run = walk(['pass', 'fail', 'skip', 'pass', 'pass', 'pass']);
  run.notes = 'x'.repeat(250);
  const draft = recordDraft(run, 12500);
  assert.equal(draft.seconds, 12);
  assert.equal(draft.verdict, 'fail');
  assert.deepEqual(draft.steps.map((s) => [s.id, s.pass, s.skipped]), [
    ['identity', true, false],
    ['keys', false, false],
    ['leds', false, true],
    ['faders', true, false],
    ['pots', true, false],
    ['display', true, false],
  ]);
  assert.equal(draft.notes.length, 200);
  assert.match(localStamp(Date.UTC(2026, 0, 2, 3, 4, 5)), /^2026-01-0[12]T\d\d:\d\d:05[+-]\d\d:\d\d$/);
  assert.deepEqual([0, 12, 7].map(revisionText), ['Pre-production', 'v1.2', 'v0.7']);
  assert.equal(capabilityText(1 | 8 | 128), 'MSC, calibration, USB-C CC');
  assert.equal(capabilityText(0), '—');
  assert.deepEqual(
    [{ chatter: true, held: true, detected: true }, { held: true, detected: true }, { detected: true }, undefined].map(keyColour),
    ['#D9822B', '#2F6FD0', '#2E9E5B', '#141414'],
  );
  assert.deepEqual(['reversed', ['detent_off', 40], { code: 'no_detent' }, { code: 'jump', step: 900 }, { code: 'end_not_reached', low: false }].map(warningText), [
    'reversed',
    'detent off by 40',
    'centre not marked',
    'jump 900',
    'high end not reached',
  ]);
});
