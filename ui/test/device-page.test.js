import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calibrationSummary, deviceTitle, orderCategories } from '../src/device/devicePage.js';

test('the Device page title: a user name, the virtual unit, the serial, else "Device"', () => {
  const cases = [
    ['named unit', { id: 'usb:/dev/1', name: 'Stage left', serial: 'S1' }, null, 'Stage left'],
    ['unnamed virtual unit', { id: 'virtual', name: '', serial: 'SIM1' }, null, 'Virtual'],
    ['unnamed simulated unit', { id: 'simulator', name: '', serial: 'SIM2', simulated: true }, null, 'Virtual'],
    ['simulated by its connection', null, { description: { simulated: true }, version: { serial: 'X' } }, 'Virtual'],
    ['unnamed USB unit', { id: 'usb:/dev/2', name: '', serial: 'K0042' }, null, 'K0042'],
    ['serial from the connection', null, { description: { simulated: false }, version: { serial: 'K7' } }, 'K7'],
    ['nothing known', null, null, 'Device'],
  ];
  for (const [what, unit, connection, want] of cases) assert.equal(deviceTitle(unit, connection, 'Virtual'), want, what);
});

test('categories come in the page order, with the other screens\' ones placed among them', () => {
  const given = [{ id: 'files' }, { id: 'firmware' }, { id: 'extra' }, { id: 'general' }, { id: 'calibration' }, { id: 'midi' }, { id: 'display' }, { id: 'lights' }];
  assert.deepEqual(
    orderCategories(given).map((c) => c.id),
    ['general', 'lights', 'display', 'midi', 'calibration', 'firmware', 'files', 'extra'],
  );
});

test('the calibration summary counts the stored fader rows', () => {
  assert.equal(calibrationSummary({ calibration: { fader: [{ index: 1 }, { index: 3 }], pot: [{ index: 1 }] } }), '2 faders calibrated');
  assert.equal(calibrationSummary({ calibration: { fader: [], pot: [{ index: 1 }] } }), 'Not calibrated');
  assert.equal(calibrationSummary({}), 'Not calibrated');
  assert.equal(calibrationSummary(null), 'Not calibrated');
});
