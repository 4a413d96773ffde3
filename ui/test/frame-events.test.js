import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { app, callsOf, connectVirtual } from './helpers/page.js';
import { store, requestRender } from '../src/store/index.js';
import { pollDeviceEvents, reloadUnlessDirty } from '../src/frame/poll.js';
import { reports } from '../src/panel/reports.js';
import { moveControlOnScreen, panelValues } from '../src/panel/unitPanel.js';
import { HOLD_MS } from '../src/panel/presses.js';
import { runSelfUpdate } from '../src/update/selfUpdate.js';

const moved = (kind, index, value, over = {}) => ({ event: 'control_moved', kind, index, value, full_scale: 127, channel: 1, flags: 0, ...over });

beforeEach(async () => {
  app.units[0].draft = JSON.parse(JSON.stringify(app.units[0].stored));
  await connectVirtual();
  requestRender(); // as the page renders after every connection
  store.notice = null;
  store.liveMode = false;
  app.events.length = 0;
  app.calls.length = 0;
  reports.fullScales.clear();
  reports.deviceValues.clear();
  reports.splitLeft.clear();
  reports.screenMoves.clear();
});

async function poll(...events) {
  app.events.push(...events);
  await pollDeviceEvents();
}

test('"reenumerating" drops the connection and the rest of the answer is not looked at', async () => {
  await poll({ event: 'reenumerating' }, moved(0, 1, 127));
  assert.equal(store.connection, null);
  assert.equal(store.notice.text, 'Reconnect the device');
  assert.equal(store.live.faders[0], 0.5, 'the later fader report moved nothing');
});

test('"config_changed" reloads a clean draft and offers the reload over a dirty one', async () => {
  app.units[0].stored.preset[1].name = 'Changed on the unit';
  await poll({ event: 'config_changed' });
  assert.equal(callsOf('config_reload').length, 1);
  assert.equal(store.config.preset[1].name, 'Changed on the unit');
  assert.equal(store.notice.text, 'Reloaded settings from the device');

  store.dirty = true;
  await poll({ event: 'config_changed' });
  assert.equal(callsOf('config_reload').length, 1, 'a dirty draft is kept');
  assert.equal(store.notice.text, 'Settings changed on the device');
  assert.equal(store.notice.action.label, 'Discard edits and reload');
  assert.deepEqual(await reloadUnlessDirty(true, () => 1), 'kept');
  assert.deepEqual(await reloadUnlessDirty(false, () => Promise.reject(new Error('x'))), 'failed');
});

test('control reports: full scales, split halves, and reports that move nothing', async () => {
  store.config.preset[0].pot[0].mode = 'split';
  store.config.preset[0].pot[1].mode = 'split';
  const cases = [
    { name: '7-bit fader at the top', event: moved(0, 1, 127), fader: [0, 1] },
    { name: 'a 14-bit report', event: moved(0, 2, 8192, { full_scale: 16383 }), fader: [1, 8192 / 16383] },
    { name: 'left half of a split knob', event: moved(1, 1, 127, { flags: 2 }), pot: [0, 0], left: [1, 127] },
    { name: 'right half of a split knob', event: moved(1, 2, 127), pot: [1, 1] },
    { name: 'bit 0 set: nothing moves', event: moved(0, 3, 127, { flags: 1 }), fader: [2, 0.5] },
    { name: 'a fader the unit does not have', event: moved(0, 9, 127), fader: [3, 0.5] },
  ];
  for (const c of cases) {
    await poll(c.event);
    if (c.fader) assert.equal(store.live.faders[c.fader[0]], c.fader[1], c.name);
    if (c.pot) assert.equal(store.live.pots[c.pot[0]], c.pot[1], c.name);
    if (c.left) assert.equal(reports.splitLeft.get(c.left[0]), c.left[1], c.name);
  }
  assert.equal(reports.fullScales.get('fader:2'), 16383);
  assert.equal(panelValues()['pot:1'], 'L127', 'a split knob with its left value shows L and the raw value');
});

test('panelValues of a split knob without a left value counts only its right half', () => {
  store.config.preset[0].pot[0].mode = 'split';
  const cases = [
    [0.5, '0'],
    [0.75, '64'],
    [1, '127'],
    [0.2, '0'],
  ];
  for (const [position, want] of cases) {
    store.live.pots[0] = position;
    assert.equal(panelValues()['pot:1'], want, String(position));
  }
  store.live.pots[1] = 0.5;
  reports.fullScales.set('pot:2', 16383);
  assert.equal(panelValues()['pot:2'], '8192', 'a plain knob in its reported scale');
});

test('a fader moved on screen keeps its place against the unit for 400 ms; its value shows the unit', async () => {
  moveControlOnScreen(0, 0, 1);
  await poll(moved(0, 1, 40));
  assert.equal(store.live.faders[0], 1, 'the screen position stays');
  assert.equal(reports.deviceValues.get('fader:1'), 40 / 127);
  assert.equal(panelValues()['fader:1'], '40');
  reports.screenMoves.set('fader:1', performance.now() - 401);
  await poll(moved(0, 1, 40));
  assert.equal(store.live.faders[0], 40 / 127, 'after the hold the unit moves it');
  assert.equal(reports.deviceValues.has('fader:1'), false);
});

test('screen moves reach the unit at most once every 16 ms, the last with the newest value', async () => {
  const start = performance.now();
  for (let i = 0; i <= 20; i++) moveControlOnScreen(0, 0, i / 20);
  // A loaded machine may spread the moves over more than one 16 ms window; each window may send once more.
  const windows = Math.floor((performance.now() - start) / 16);
  const sends = () => callsOf('simulate_control');
  const newest = () => sends().some((c) => c.args.value === 4095);
  const deadline = Date.now() + 2000;
  while (!newest() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
  const got = sends();
  assert.ok(got.length >= 1 && got.length <= 2 + windows, `${got.length} sends for 21 moves over ${windows + 1} windows`);
  assert.deepEqual(got[got.length - 1].args, { kind: 0, index: 1, value: 4095 }, 'the newest value, scaled to adc_max');
  for (let i = 1; i < got.length; i++) assert.ok(got[i].at - got[i - 1].at >= 15, 'no faster than every 16 ms');
});

test('keys and buttons played on screen: each edge goes out once the one before was answered and stood its hold', async () => {
  const cases = [
    { what: 'a tap of no time', kind: 2, index: 5, edges: [1, 0] },
    { what: 'two taps at once', kind: 2, index: 6, edges: [1, 0, 1, 0] },
    { what: 'a button tapped', kind: 3, index: 1, edges: [1, 0] },
  ];
  for (const { what, kind, index, edges } of cases) {
    app.calls.length = 0;
    for (const value of edges) moveControlOnScreen(kind, index, value);
    const sent = () => callsOf('simulate_control').filter((c) => c.args.kind === kind && c.args.index === index);
    const deadline = Date.now() + 2000;
    while (sent().length < edges.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
    const got = sent();
    assert.deepEqual(got.map((c) => c.args.value), edges, what);
    for (let i = 1; i < got.length; i++) assert.ok(got[i].at - got[i - 1].at >= HOLD_MS, `${what}: edge ${i} came ${(got[i].at - got[i - 1].at).toFixed(1)} ms after the one before`);
  }
});

test('"preset_changed" in live mode follows the unit, or pushes the preview again for the edited preset', async () => {
  store.liveMode = true;
  store.editingPreset = 1;
  await poll({ event: 'preset_changed', preset: 3 });
  assert.equal(store.editingPreset, 3);
  assert.equal(reports.playingPreset, 3);
  const pushes = callsOf('preview_push').length;
  await poll({ event: 'preset_changed', preset: 3 });
  const deadline = Date.now() + 2000;
  while (callsOf('preview_push').length === pushes && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
  assert.equal(callsOf('preview_push').length, pushes + 1);
  store.liveMode = false;
});

test('key reports hold the key state; a confirmation cancelled on the unit says so', async () => {
  await poll(moved(2, 5, 1));
  assert.equal(store.live.keys[5], true);
  await poll(moved(2, 5, 0));
  assert.equal(store.live.keys[5], false);
  await poll({ event: 'confirm', state: 3, action: 1 });
  assert.deepEqual([store.notice.tone, store.notice.text], ['info', 'Cancelled on KORVEN']);
  // The command that asked failed with the same words first: its error stays.
  store.notice = { tone: 'error', text: 'Cancelled on KORVEN' };
  await poll({ event: 'confirm', state: 3, action: 2 });
  assert.deepEqual([store.notice.tone, store.notice.text], ['error', 'Cancelled on KORVEN']);
});

test('a failing poll drops the display state; answers for an earlier unit are dropped', async () => {
  store.live.display = { leds_shown: true };
  app.failures.poll_events = { code: 'failed', message: 'gone', params: {}, detail: null };
  await pollDeviceEvents();
  assert.equal(store.live.display, null);

  app.delays.poll_events = 30;
  app.events.push(moved(0, 1, 127));
  const pending = pollDeviceEvents();
  await connectVirtual();
  await pending;
  assert.equal(store.live.faders[0], 0.5, 'the old unit\'s report did not reach the new connection');
  delete app.delays.poll_events;
});

test('a self-update refused keeps its failure in the notice line when progress arrives after it', async () => {
  app.updateRefusal = 'the signature was made with another key';
  try {
    await runSelfUpdate('1.3.0', () => {});
  } finally {
    delete app.updateRefusal;
  }
  const failure = 'Update failed. the signature was made with another key';
  assert.equal(store.notice.text, failure);
  // The event stream runs behind the call's answer.
  app.updateProgress({ event: 'progress', received: 300000, total: 300000 });
  assert.equal(store.notice.text, failure);
  assert.equal(store.notice.tone, 'error');
});
