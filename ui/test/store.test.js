import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  store,
  deepEqual,
  mergeThreeWay,
  takeDraft,
  takeConnection,
  dropConnection,
  takeMappingDraft,
  takeFollowStored,
  takeDraftKeepingCalibration,
  setHistoryHooks,
  select,
  selectMany,
  moveSelection,
  showNotice,
  noticeLifetime,
  isTransportError,
  errorNotice,
  usbRestartPending,
  blockedByOldFirmware,
  setReleaseHooks,
  setFirmwareOfferPresenter,
  connectionGeneration,
  openSheet,
  potCount,
  requestRender,
  renderNow,
  onRender,
} from '../src/store/index.js';
import { CommandError } from '../src/backend/desktop.js';

function connection(over = {}) {
  return {
    description: { simulated: false, transport: 'usb' },
    version: { protocol_version: 2, firmware: '1.4.0', serial: 'K1' },
    capabilities: { faders: 4, pots: 4 },
    status: {},
    osc: { running: false, port: null, error: null },
    led_budget: null,
    adopted_edits: false,
    ...over,
  };
}

function draft(over = {}) {
  return { config: { usb: { keyboard_enabled: false } }, toml: '', report: { errors: [], warnings: [] }, dirty: false, changed_presets: [], changed_global: false, osc: store.osc, ...over };
}

beforeEach(() => {
  dropConnection();
  store.notice = null;
  store.page = 'edit';
});

test('three-way merge and equality', () => {
  const cases = [
    [{ a: 1 }, { a: 2 }, { a: 1 }, { a: 2 }],
    [{ a: 1 }, { a: 2 }, { a: 3 }, { a: 3 }],
    [{ a: 1, b: 1 }, { a: 2, b: 1 }, { a: 1, b: 5 }, { a: 2, b: 5 }],
    [{ a: 1, b: 1 }, { b: 1 }, { a: 1, b: 2 }, { b: 2 }],
    [[1, 2], [1, 2, 3], [9, 2], [9, 2]],
    [[1, 2], [5, 2], [1, 7], [5, 7]],
    [{ x: [1] }, { x: { y: 1 } }, { x: [2] }, { x: [2] }],
    [null, null, null, null],
    [null, { a: 1 }, undefined, { a: 1 }],
  ];
  for (const [base, theirs, mine, want] of cases) assert.deepEqual(mergeThreeWay(base, theirs, mine), want, JSON.stringify([base, theirs, mine]));
  const mine = { deep: { v: 1 } };
  const out = mergeThreeWay({}, {}, mine);
  out.deep.v = 2;
  assert.equal(mine.deep.v, 1, 'results are copies');

  assert.ok(deepEqual({ a: null }, {}));
  assert.ok(deepEqual({ a: [1, { b: undefined }] }, { a: [1, {}] }));
  assert.ok(!deepEqual([1], [1, 2]));
  assert.ok(!deepEqual([], {}));
  assert.ok(!deepEqual({ a: 0 }, {}));
});

test('taking drafts: notices, baseline and undo recording', () => {
  const recorded = [];
  setHistoryHooks({ record: (kind, before, after) => recorded.push([kind, before, after]) });
  const gen = connectionGeneration.current;
  takeConnection(connection());
  assert.deepEqual(store.selection, { kind: 'fader', ids: ['1'], anchor: '1' }, 'the first unit of the page run selects fader 1');
  assert.equal(connectionGeneration.current, gen + 1);
  takeDraft(draft());
  showNotice('info', 'Loaded preset.toml.');
  takeDraft(draft());
  assert.equal(store.notice.text, 'Loaded preset.toml.', 'a clean draft leaves the notice');
  takeDraft(draft({ dirty: true }));
  assert.equal(store.notice, null, 'a dirty draft after a clean one removes it');
  assert.equal(recorded.length, 3);
  assert.equal(recorded[0][0], 'config');

  assert.equal(usbRestartPending(), false);
  takeDraft(draft({ dirty: true, changed_global: true, config: { usb: { keyboard_enabled: true } } }));
  assert.equal(usbRestartPending(), true, 'the keyboard differs from the stored document');
  takeDraft(draft({ dirty: true, changed_global: true, config: { usb: { keyboard_enabled: false, name: null } } }));
  assert.equal(usbRestartPending(), false, 'an absent name and a null one are the same identity');
  setHistoryHooks({ record: () => {} });
});

test('snapshots in the histories follow calibration and stored changes', () => {
  let snapshots = [{ a: 1, calibration: { fader: [] } }, { a: 1, b: 3 }];
  setHistoryHooks({
    record: () => {},
    mapSnapshots: (kind, fn) => {
      assert.equal(kind, 'config');
      snapshots = snapshots.map(fn);
    },
  });
  takeDraftKeepingCalibration(draft({ config: { calibration: { fader: [{ index: 1 }] } } }));
  assert.deepEqual(snapshots, [
    { a: 1, calibration: { fader: [{ index: 1 }] } },
    { a: 1, b: 3, calibration: { fader: [{ index: 1 }] } },
  ]);
  takeFollowStored({ draft: draft(), before: { a: 1, b: 1 }, after: { a: 2, b: 1 } });
  assert.deepEqual(snapshots.map((x) => [x.a, x.b]), [[2, undefined], [2, 3]]);
  setHistoryHooks({ mapSnapshots: () => {} });
});

test('connections: later selections, old firmware, firmware offers and generations', () => {
  const gen = connectionGeneration.current;
  dropConnection();
  assert.equal(connectionGeneration.current, gen + 1);
  takeConnection(connection());
  assert.equal(store.selection, null, 'a later unit does not');

  const offers = [];
  setFirmwareOfferPresenter((offer) => offers.push(offer));
  const newer = { version: '1.4.1', notes: ['Steadier fader ends.'], notesJa: ['フェーダー端が安定。'] };
  setReleaseHooks({ newerFirmware: (v) => (v === '1.3.0' ? newer : null), firmwareOfferedOnce: () => true });
  takeConnection(connection({ version: { protocol_version: 1, firmware: '1.3.0', serial: 'OLD' } }));
  assert.equal(store.notice.tone, 'error');
  assert.equal(store.notice.text, 'Firmware 1.3.0 is too old for this Tobrin. Update it before editing.');
  assert.equal(store.notice.action.label, 'Update firmware');
  assert.equal(offers.length, 0, 'no offer while the protocol is too old');
  assert.ok(blockedByOldFirmware());
  assert.ok(blockedByOldFirmware([{ serial: 'OLD', dirty: true }]));
  store.notice.action.run();
  assert.equal(store.page, 'device');
  assert.equal(store.notice, null);

  takeConnection(connection({ version: { protocol_version: 2, firmware: '1.3.0', serial: 'OLD' } }));
  assert.ok(!blockedByOldFirmware([{ serial: 'OLD', dirty: true }]), 'updated firmware forgets the serial');
  assert.equal(offers.length, 1);
  assert.equal(offers[0].title, 'Firmware 1.4.1 is available');
  assert.equal(offers[0].action.label, 'Update to 1.4.1');
  assert.deepEqual(offers[0].notes, { en: ['Steadier fader ends.'], ja: ['フェーダー端が安定。'] });
  takeConnection(connection({ description: { simulated: true, transport: 'simulator' }, version: { protocol_version: 2, firmware: '1.3.0', serial: 'S' } }));
  assert.equal(offers.length, 1, 'simulated units get no offer');
  setReleaseHooks({ newerFirmware: () => null });
});

test('selection rules', () => {
  takeConnection(connection({ capabilities: { faders: 4, pots: 2 } }));
  assert.equal(potCount(), 2);
  select('key', 'pad:1:3');
  select('key', 'pad:1:1', { range: true });
  assert.deepEqual(store.selection, { kind: 'key', ids: ['pad:1:1', 'pad:1:2', 'pad:1:3'], anchor: 'pad:1:3' });
  select('key', 'ch:1', { toggle: true });
  assert.deepEqual(store.selection.ids, ['pad:1:1', 'pad:1:2', 'pad:1:3', 'ch:1']);
  select('fader', '2', { toggle: true });
  assert.deepEqual(store.selection, { kind: 'fader', ids: ['2'], anchor: '2' }, 'another kind starts afresh');
  select('fader', '2', { toggle: true });
  assert.equal(store.selection, null, 'toggling the only control clears');
  selectMany('pot', ['4', '2', '1']);
  assert.deepEqual(store.selection, { kind: 'pot', ids: ['1', '2'], anchor: '1' }, 'absent knobs drop out');
  select('key', 'pad:1:4');
  moveSelection('up');
  assert.deepEqual(store.selection, { kind: 'pot', ids: ['2'], anchor: '2' });
  store.page = 'device';
  select('fader', '1');
  assert.equal(store.page, 'edit');
  dropConnection();
  select('fader', '1');
  assert.equal(store.selection, null, 'nothing without a connection');
});

test('notices: lifetimes and errors', () => {
  assert.equal(noticeLifetime('x'.repeat(100)), 7000);
  assert.equal(noticeLifetime('x'.repeat(20)), 5000);
  const warned = [];
  const warn = console.warn;
  console.warn = (m) => warned.push(m);
  const n = errorNotice(new CommandError('The unit refused the settings.', 'device_refused', 'line 3: E12'));
  console.warn = warn;
  assert.deepEqual(n, { tone: 'error', text: 'The unit refused the settings.', detail: 'line 3: E12' });
  assert.deepEqual(warned, ['line 3: E12']);
  assert.deepEqual(errorNotice('plain'), { tone: 'error', text: 'plain' });
});

test('transport errors are told apart', () => {
  const named = (name, message) => Object.assign(new Error(message), { name });
  const cases = [
    [new Error('Device disconnected'), true],
    [named('TransportError', 'x'), true],
    [new CommandError('The unit did not answer in time', 'device_timeout'), true],
    [named('NotFoundError', 'No device selected.'), true],
    ['transport FAILED: gone', true],
    [new CommandError('The unit refused the settings.', 'device_refused'), false],
    [new Error('Not allowed'), false],
  ];
  for (const [e, want] of cases) assert.equal(isTransportError(e), want, String(e));
});

test('the licences sheet owns the #licenses fragment', () => {
  const urls = [];
  globalThis.location = { href: 'http://127.0.0.1:5000/app/?x=1' };
  globalThis.history = { state: null, replaceState: (_s, _t, url) => { urls.push(url); globalThis.location.href = url; } };
  openSheet('licenses');
  openSheet('licenses');
  openSheet('preferences');
  assert.deepEqual(urls, ['http://127.0.0.1:5000/app/?x=1#licenses', 'http://127.0.0.1:5000/app/?x=1']);
  delete globalThis.location;
  delete globalThis.history;
});

test('mapping drafts fill missing args and surface their notice', () => {
  const shown = takeMappingDraft({ mapping: { schema_version: 1, binding: [{ source: 'fader:1' }, { source: 'fader:2', args: [1] }] }, report: { errors: [], warnings: [] }, toml: '', path: '/tmp/m.toml', notice: 'Could not read it' });
  assert.equal(shown, true);
  assert.deepEqual(store.mapping.binding.map((b) => b.args), [[], [1]]);
  assert.equal(store.mappingPath, '/tmp/m.toml');
  assert.deepEqual(store.notice, { tone: 'error', text: 'Could not read it' });
});

test('passing notices expire after a time that grows with their length', () => {
  const timers = [];
  const realSet = globalThis.setTimeout;
  const realClear = globalThis.clearTimeout;
  globalThis.setTimeout = (fn, ms) => timers.push({ fn, ms, cleared: false }) - 1;
  globalThis.clearTimeout = (id) => {
    timers[id].cleared = true;
  };
  try {
    showNotice('info', 'x'.repeat(100));
    assert.deepEqual(timers.map((t) => t.ms), [7000]);
    showNotice('error', 'The unit refused the settings.');
    assert.equal(timers[0].cleared, true, 'a replaced notice loses its timer');
    assert.equal(timers.length, 1, 'errors stay until dismissed');
    showNotice('info', 'Saved.');
    assert.deepEqual(timers.map((t) => t.ms), [7000, 5000]);
    timers[1].fn();
    assert.equal(store.notice, null);
    store.notice = { tone: 'info', text: 'Settings changed on the device', action: { label: 'Reload', run() {} } };
    requestRender();
    assert.equal(timers.length, 2, 'a notice with an action stays');
  } finally {
    globalThis.setTimeout = realSet;
    globalThis.clearTimeout = realClear;
  }
});

// A page's frames and timers, run by hand: requests are counted against renders.
function frames() {
  const saved = { raf: globalThis.requestAnimationFrame, caf: globalThis.cancelAnimationFrame, set: globalThis.setTimeout, clear: globalThis.clearTimeout };
  const clock = { frames: new Map(), timers: new Map(), next: 1 };
  globalThis.requestAnimationFrame = (fn) => (clock.frames.set(clock.next, fn), clock.next++);
  globalThis.cancelAnimationFrame = (id) => clock.frames.delete(id);
  globalThis.setTimeout = (fn) => (clock.timers.set(clock.next, fn), clock.next++);
  globalThis.clearTimeout = (id) => clock.timers.delete(id);
  const run = (list) => {
    const due = [...list.values()];
    list.clear();
    for (const fn of due) fn();
  };
  return {
    frame: () => run(clock.frames),
    timers: () => run(clock.timers),
    pending: () => ({ frames: clock.frames.size, timers: clock.timers.size }),
    restore: () => {
      globalThis.requestAnimationFrame = saved.raf;
      globalThis.cancelAnimationFrame = saved.caf;
      globalThis.setTimeout = saved.set;
      globalThis.clearTimeout = saved.clear;
    },
  };
}

const renders = { count: 0, during: null };
onRender(() => {
  renders.count++;
  if (renders.during) renders.during();
});

test('render requests within one frame are drawn by one render at the next frame', () => {
  const page = frames();
  renders.count = 0;
  store.notice = null;
  try {
    for (let i = 0; i < 5; i++) requestRender();
    assert.equal(renders.count, 0, 'nothing is drawn before the frame');
    assert.deepEqual(page.pending(), { frames: 1, timers: 1 });
    page.frame();
    assert.equal(renders.count, 1);
    assert.deepEqual(page.pending(), { frames: 0, timers: 0 }, 'the hidden-page timer goes with the render');

    // A request made by a render is the next frame's.
    renders.during = () => {
      renders.during = null;
      requestRender();
    };
    requestRender();
    page.frame();
    assert.equal(renders.count, 2);
    page.frame();
    assert.equal(renders.count, 3);

    // A caller that reads the page at once renders now; the frame asked for earlier draws nothing more.
    requestRender();
    renderNow();
    assert.equal(renders.count, 4);
    page.frame();
    page.timers();
    assert.equal(renders.count, 4);

    // A hidden page gets no frame: the timer draws it, once.
    requestRender();
    requestRender();
    page.timers();
    assert.equal(renders.count, 5);
    page.frame();
    assert.equal(renders.count, 5);
  } finally {
    renders.during = null;
    page.restore();
  }
});
