// The measurement page's chart arithmetic and how a refused capture is recognised.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CHART, atEnd, captureUnsupported, logTicks, logY, nearestIndex, spectrumTop, tickStep, ticks, waveHeight, waveRange } from '../src/tools/adcRules.js';

test('tick steps are 1, 2 or 5 times a power of ten, at least the range over the count', () => {
  const cases = [
    [[29.0, 5], 10, [0, 10, 20]],
    [[8800, 4], 5000, [0, 5000]],
    [[1000, 5], 200, [0, 200, 400, 600, 800, 1000]],
    [[0.9, 4], 0.5, [0, 0.5]],
    [[7, 5], 2, [0, 2, 4, 6]],
    [[100, 4], 50, [0, 50, 100]],
    [[11025, 4], 5000, [0, 5000, 10000]],
  ];
  for (const [[r, c], step, list] of cases) {
    assert.equal(tickStep(r, c), step, `${r}/${c}`);
    assert.deepEqual(ticks(r, c), list, `${r}/${c}`);
  }
});

test('waveform and spectrum ranges are shared by all inputs', () => {
  const inputs = [
    { mean: 2000.4, min: 1990, max: 2010, spectrum: [0, 3, 40] },
    { mean: 100, min: 99, max: 101, spectrum: [0, 0.5] },
  ];
  const h = waveHeight(inputs);
  assert.equal(h, 23);
  assert.deepEqual(waveRange(inputs[0], h), { lo: 1988, hi: 2012, ticks: [1988, 2000, 2012] });
  assert.deepEqual(waveRange(inputs[1], h).ticks, [88, 100, 112]);
  assert.equal(waveHeight([{ min: 5, max: 5 }]), 8);
  assert.equal(spectrumTop(inputs), 60);
  assert.equal(spectrumTop([{ spectrum: [0, 1] }]), 10);
  assert.deepEqual(logTicks(60).map((t) => t.label), ['0.01', '0.1', '1', '10']);
  assert.deepEqual(logTicks(150).map((t) => t.label), ['0.01', '0.1', '1', '10', '100']);
  assert.equal(logY(0, 60), logY(0.01, 60), 'values below the floor sit on it');
  assert.equal(logY(0.01, 60), CHART.height - CHART.bottom);
});

test('the read-out takes the nearest sample and hides in the margins', () => {
  const xs = [50, 100, 150, 200];
  assert.deepEqual([74, 76, 125, 350].map((x) => nearestIndex(xs, x)), [0, 1, 1, 3]);
  assert.equal(nearestIndex(xs, CHART.left - 1), null);
  assert.equal(nearestIndex(xs, CHART.width - CHART.right + 1), null);
});

test('old firmware is recognised by the status named in the message or the detail', () => {
  const cases = [
    [{ code: 'device_unexpected', message: 'The device gave an unexpected answer.', detail: 'the device answered command 0x24 with UnknownCmd: …' }, true],
    [{ code: 'failed', message: 'NotSupported' }, true],
    [{ code: 'device_timeout', message: 'the device did not answer in time', detail: null }, false],
    ['UnknownCmd', true],
    [null, false],
  ];
  for (const [error, want] of cases) assert.equal(captureUnsupported(error), want, JSON.stringify(error));
  assert.deepEqual([{ min: 0, max: 50 }, { min: 10, max: 4095 }, { min: 10, max: 4000 }].map((i) => atEnd(i)), [true, true, false]);
  assert.equal(atEnd({ min: 10, max: 1023 }, 1023), true);
});
