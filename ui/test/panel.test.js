import { test } from 'node:test';
import assert from 'node:assert/strict';
import { app, callsOf, connectVirtual, gate } from './helpers/page.js';
import { store, dropConnection } from '../src/store/index.js';
import { DRAWING_HEIGHT, drawingY, panelY, faderValueAt, knobValueAfter } from '../src/panel/geometry.js';
import { isDarkColor, isLit } from '../src/panel/draw.js';
import { oscNoticeText } from '../src/panel/oscPoll.js';
import { PICK_SEND_MS, endPick, keyStateColors, pickPreview, picking } from '../src/panel/keyPreview.js';
import { liveChipTitle, unwrittenText } from '../src/frame/header.js';

test('the drawing squeezes the empty bands: control centres land where the plate has them', () => {
  const cases = [
    [152.5, 0],
    [130, 16.2],
    [103, 43.2],
    [75.5, 70.7],
    [9.5, 136.7],
    [-22.45, 168.65],
    [-77.6, 217.72],
    [-132.75, 264.87],
    [-152.5, DRAWING_HEIGHT],
  ];
  for (const [y, want] of cases) {
    assert.ok(Math.abs(drawingY(y) - want) < 1e-9, `${y} -> ${drawingY(y)}`);
    assert.ok(Math.abs(panelY(want) - y) < 1e-9, `back from ${want}`);
  }
  assert.ok(Math.abs(drawingY(-41) - (179.2 + 8 * 0.62)) < 1e-9, 'inside a squeezed band');
});

test('dragging faders and knobs', () => {
  assert.equal(faderValueAt(-100.1), 0);
  assert.ok(Math.abs(faderValueAt(-55.1) - 1) < 1e-9);
  assert.equal(faderValueAt(0), 1);
  assert.equal(knobValueAfter(0.5, 20), 0, 'upward by 20 units from the middle');
  assert.equal(knobValueAfter(0, -40), 1, 'downward by 40 units from 0');
  assert.equal(knobValueAfter(0.5, -0.8), 0.5, '0.52 snaps to the middle');
  assert.ok(Math.abs(knobValueAfter(0.5, -2) - 0.55) < 1e-9);
});

test('colour tests: lit caps and their label ink', () => {
  const cases = [
    ['#101010', false, true],
    ['#180000', true, true],
    ['#FFFF00', true, false],
    ['#0000FF', true, true],
    ['nonsense', false, true],
  ];
  for (const [c, lit, dark] of cases) {
    assert.equal(isLit(c), lit, c);
    assert.equal(isDarkColor(c), dark, c);
  }
});

test('OSC notices: new errors once, a wrong passcode once, then nothing new', () => {
  const remembered = new Map();
  const idle = { running: true, error: null, receive_blocked: null, targets: [] };
  const cases = [
    [idle, { ...idle, targets: [{ name: 'qlab', error: null, connect: 'wrong_passcode' }] }, 'Could not send to qlab: Wrong passcode'],
    [idle, { ...idle, targets: [{ name: 'qlab', error: null, connect: 'wrong_passcode' }] }, null],
    [idle, { ...idle, targets: [{ name: '', error: 'refused', connect: 'failed' }] }, 'Could not send to Main: refused'],
    [idle, { ...idle, error: 'socket closed' }, 'OSC stopped: socket closed'],
    [idle, { ...idle, receive_blocked: 9001 }, 'Port 9001 is in use by another app; nothing comes in until it is free'],
    [{ ...idle, receive_blocked: 9001 }, { ...idle, receive_blocked: 9001 }, null],
  ];
  for (const [before, after, want] of cases) assert.equal(oscNoticeText(before, after, remembered), want, JSON.stringify(after));
});

test('header texts: the unwritten list and the live chip', () => {
  Object.assign(store, { changedPresets: [2, 5], changedGlobal: true, liveMode: true });
  assert.equal(unwrittenText(), 'Preset 2, 5, device settings not written');
  Object.assign(store, { changedPresets: [1], changedGlobal: false });
  assert.equal(unwrittenText(), 'Preset 1 not written');
  store.preview = { status: 'too_large', size: 100000, max: 98304 };
  assert.equal(liveChipTitle(), 'Too large to preview, 98 of 96 KB');
  store.preview = null;
  assert.equal(liveChipTitle(), 'Starting…');
  store.liveMode = false;
  assert.equal(liveChipTitle(), 'Preview edits on the device');
});

test('picked colours recolour at once, one led_set at a time, and the LEDs go back at the end', async () => {
  // A send a pick sets off is due PICK_SEND_MS later: a timer of the same length set after the pick runs after
  // it (timers of one length run in the order they were set), and the turn after that sees its call.
  const pastPickSend = () => new Promise((r) => setTimeout(r, PICK_SEND_MS)).then(() => new Promise((r) => setImmediate(r)));
  const wait = async (check) => {
    const end = Date.now() + 2000;
    while (!check() && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
  };
  store.liveMode = false;
  dropConnection();
  pickPreview(['pad:1:1'], 'idle', '#FF0000');
  assert.equal(keyStateColors('idle')['pad:1:1'], '#FF0000');
  endPick();
  assert.equal(picking(), false);
  await pastPickSend();
  assert.equal(callsOf('led_set').length + callsOf('led_release').length, 0, 'nothing is sent without a unit');

  await connectVirtual();
  // The first send stays in flight until the test lets it answer.
  const held = gate();
  app.delays.led_set = held.opened;
  pickPreview(['pad:1:1', 'fn:1'], 'pressed', '#00FF00');
  pickPreview(['pad:1:1', 'fn:1'], 'pressed', '#0000FF');
  await wait(() => callsOf('led_set').length === 1);
  pickPreview(['pad:1:1', 'fn:1'], 'pressed', '#FFFFFF');
  await pastPickSend();
  assert.equal(callsOf('led_set').length, 1, 'picks during a send only update the held colours');
  assert.deepEqual(callsOf('led_set')[0].args.leds, [
    { index: 0, r: 0, g: 0, b: 255 },
    { index: 16, r: 0, g: 0, b: 255 },
  ]);
  assert.equal(keyStateColors('idle')['pad:1:1'], '#0A0A0A', 'other states keep their own colours');
  held.open();
  endPick();
  await wait(() => callsOf('led_release').length === 1);
  assert.equal(callsOf('led_release').length, 1);
  delete app.delays.led_set;
});
