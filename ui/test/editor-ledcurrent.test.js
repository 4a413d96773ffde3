import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  GAMMA16, capLed, estimateMilliamps, frameFromColours, ledLoad, limitFrame, maxLedBudget, supplyLimit,
} from '../src/editor/ledCurrent.js';

const many = (led, n = 24) => Array.from({ length: n }, () => led);

test('gamma table and loads', () => {
  assert.deepEqual([...GAMMA16.slice(0, 9)], [0, 0, 2, 4, 7, 11, 17, 24, 32]);
  assert.equal(GAMMA16[255], 65535);
  assert.equal(ledLoad([255, 0, 0]), 35103);
  assert.equal(ledLoad([255, 255, 255]), 160113);
});

test('the per-LED cap', () => {
  assert.deepEqual(capLed([255, 255, 255]), [237, 237, 237]);
  assert.deepEqual(capLed([255, 0, 0]), [255, 0, 0]);
  // A load of exactly the cap passes: [254, 213, 252] is 136855.
  assert.equal(ledLoad([254, 213, 252]), 136855);
  assert.deepEqual(capLed([255, 214, 253]), [254, 213, 252]);
  assert.deepEqual(frameFromColours(['#FFFFFF', '#ff0000', 'nope'], 100), [[237, 237, 237], [255, 0, 0], [0, 0, 0]]);
  assert.deepEqual(frameFromColours({ a: '#C86432' }, 50), [[100, 50, 25]]);
});

test('estimates and the frame limit', () => {
  assert.equal(estimateMilliamps(many([0, 0, 0])), 12);
  assert.equal(estimateMilliamps([[237, 237, 237], ...many([0, 0, 0], 23)]), 37);
  const white = frameFromColours(many('#FFFFFF'), 100);
  assert.equal(estimateMilliamps(white), 611);
  const limited = limitFrame(white, 350);
  assert.deepEqual([limited.before, limited.after, limited.dimmed], [611, 348, true]);
  assert.deepEqual(limited.frame[0], [182, 182, 182]);
  // A frame at exactly the budget passes, and the search keeps a scale that lands on it.
  assert.equal(limitFrame(white, 611).dimmed, false);
  assert.deepEqual([limitFrame(white, 348).after, limitFrame(white, 348).frame[0]], [348, [182, 182, 182]]);
  assert.equal(estimateMilliamps(frameFromColours(many('#FFFFFF'), 60)), 241);
  assert.deepEqual(limitFrame(frameFromColours(many('#FFFFFF'), 60), 350).dimmed, false);
  const red = many([255, 0, 0]);
  assert.equal(estimateMilliamps(red), 167);
  const dark = limitFrame(white, 0);
  assert.deepEqual([dark.after, dark.frame[0]], [12, [0, 0, 0]]);
});

test('supply limits', () => {
  assert.deepEqual([supplyLimit(1500), supplyLimit(3000), supplyLimit(1499), supplyLimit(500), maxLedBudget], [800, 800, 300, 300, 800]);
});
