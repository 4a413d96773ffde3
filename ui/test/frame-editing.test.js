import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { app, callsOf, connectVirtual, gate } from './helpers/page.js';
import { store, setHistoryHooks } from '../src/store/index.js';
import { runBusy } from '../src/frame/busy.js';
import { createHistory } from '../src/frame/history.js';
import { queueConfigEdit, removesRow, takeEditContext } from '../src/frame/queue.js';
import { writeScope } from '../src/frame/write.js';
import { setEditPending } from '../src/frame/focus.js';
import { renameEdit, nameProblem } from '../src/frame/presetBar.js';
import { confirmDiscard, discardText } from '../src/frame/dialogs.js';

let clock = 0;
let history;
// A page with no history, on the test's clock.
function freshHistory() {
  history = createHistory({ clock: () => clock });
  setHistoryHooks({ record: history.record, mapSnapshots: history.mapSnapshots });
}
const historyDepth = () => history.depth();
const canUndo = () => history.canUndo();
const undoOrRedo = (which) => history.undoOrRedo(which);

beforeEach(async () => {
  app.units[0].stored = JSON.parse(JSON.stringify(app.units[0].stored));
  app.units[0].draft = JSON.parse(JSON.stringify(app.units[0].stored));
  await connectVirtual();
  freshHistory();
  takeEditContext();
  store.notice = null;
  app.calls.length = 0;
});

const nameOf = (n) => store.config.preset[n - 1].name;

test('queued edits close together are one undo step; 500 ms apart or more start a new one', async () => {
  for (const [gap, steps] of [
    [300, 1],
    [499, 1],
    [600, 2],
  ]) {
    await connectVirtual();
    freshHistory();
    takeEditContext();
    clock = 10_000;
    await queueConfigEdit(renameEdit(1, 'Drums'));
    clock += gap;
    await queueConfigEdit(renameEdit(1, 'Bass'));
    assert.equal(historyDepth().undo, steps, `${gap} ms apart`);
  }
  assert.equal(nameOf(1), 'Bass');
});

test('undo and redo send the snapshots back and keep the redo stack until a new change', async () => {
  const before = nameOf(1);
  clock = 0;
  await queueConfigEdit(renameEdit(1, 'Drums'));
  assert.equal(store.dirty, true);
  assert.deepEqual(store.changedPresets, [1]);
  await undoOrRedo('undo');
  assert.equal(nameOf(1), before);
  assert.equal(store.dirty, false);
  assert.deepEqual(historyDepth(), { undo: 0, redo: 1 });
  await undoOrRedo('redo');
  assert.equal(nameOf(1), 'Drums');
  assert.deepEqual(historyDepth(), { undo: 1, redo: 0 });
  await undoOrRedo('undo');
  takeEditContext(); // the render that follows every change
  clock += 5000;
  await queueConfigEdit(renameEdit(2, 'Keys'));
  assert.deepEqual(historyDepth(), { undo: 1, redo: 0 }, 'a new change empties the redo stack');
});

test('the undo stack keeps the newest 100 steps; a unit switch leaves the old history behind', async () => {
  for (let i = 0; i <= 100; i++) history.record('config', { n: i }, { n: i + 1 }, false);
  assert.equal(historyDepth().undo, 100);
  assert.ok(canUndo());
  await connectVirtual();
  assert.equal(canUndo(), false, 'the history belongs to the old connection');
  const sent = callsOf('config_set').length;
  await undoOrRedo('undo');
  assert.equal(callsOf('config_set').length, sent, 'undo after a switch sends nothing');
});

test('an edit bound before a unit switch fails and is counted; later edits go through', async () => {
  const hold = gate();
  const busy = runBusy(() => hold.opened);
  const queued = queueConfigEdit(renameEdit(1, 'Old unit'));
  await connectVirtual();
  hold.open();
  await busy;
  await queued;
  assert.equal(store.notice?.text, '1 edit(s) not applied');
  assert.equal(callsOf('config_set').length, 0, 'nothing is sent for an edit of another unit');

  takeEditContext();
  await queueConfigEdit(renameEdit(1, 'New unit'));
  assert.equal(nameOf(1), 'New unit');
});

test('after a row is removed, the next edit drawn from the same render fails', async () => {
  const hold = gate();
  const busy = runBusy(() => hold.opened);
  const removeKey = (config) => config.preset[0].key.pop();
  const first = queueConfigEdit(removeKey);
  const second = queueConfigEdit(renameEdit(1, 'Late'));
  assert.equal(first, second, 'one batch carries both');
  hold.open();
  await busy;
  await first;
  assert.equal(store.notice?.text, '1 edit(s) not applied');
  assert.equal(store.config.preset[0].key.length, 23);
  assert.notEqual(nameOf(1), 'Late');
  const sent = callsOf('config_set');
  assert.equal(sent.length, 1);

  takeEditContext();
  await queueConfigEdit(renameEdit(1, 'Fresh'));
  assert.equal(nameOf(1), 'Fresh', 'an edit from a later render applies');
});

test('a failed config_set loses the batch and shows the app error; the draft stays', async () => {
  app.failures.config_set = { code: 'failed', message: 'the unit said no', params: {}, detail: null };
  await queueConfigEdit(renameEdit(1, 'Lost'));
  assert.equal(store.notice?.text, 'the unit said no');
  assert.equal(store.dirty, false);
  await queueConfigEdit(renameEdit(1, 'Kept'));
  assert.equal(nameOf(1), 'Kept');
});

test('removesRow sees a shorter or missing list at any depth', () => {
  const cases = [
    [{ a: [1, 2] }, { a: [1] }, true],
    [{ a: [1, 2] }, { a: [1, 2, 3] }, false],
    [{ a: [1, 2] }, {}, true],
    [{ p: [{ k: [1] }] }, { p: [{ k: [] }] }, true],
    [{ p: [{ k: [1] }] }, { p: [{ k: [2] }] }, false],
    [{ a: 1 }, { a: 2 }, false],
  ];
  for (const [a, b, want] of cases) assert.equal(removesRow(a, b), want, JSON.stringify([a, b]));
});

test('writeScope: the whole document when only other presets changed and nothing is typed', () => {
  const cases = [
    { changed: [], global: false, dirty: true, pending: false, want: 'all' },
    { changed: [2, 5], global: false, dirty: true, pending: false, want: 'all' },
    { changed: [1], global: false, dirty: true, pending: false, want: 'slot' },
    { changed: [], global: true, dirty: true, pending: false, want: 'slot' },
    { changed: [], global: false, dirty: false, pending: false, want: 'slot' },
    { changed: [2], global: false, dirty: true, pending: true, want: 'slot' },
  ];
  for (const c of cases) {
    store.editingPreset = 1;
    store.changedPresets = c.changed;
    store.changedGlobal = c.global;
    store.dirty = c.dirty;
    setEditPending(c.pending);
    assert.equal(writeScope(), c.want, JSON.stringify(c));
  }
  setEditPending(false);
});

test('preset names: 12 bytes of UTF-8 at most, an empty name removes it', () => {
  assert.equal(nameProblem('Twelve chars'), null);
  assert.equal(nameProblem('  padded name  '.slice(0, 14)), null);
  assert.equal(nameProblem('Thirteen char'), 'Up to 12 bytes: a letter outside A–Z takes 2 or more');
  assert.equal(nameProblem('ドラム五'), null, '12 bytes');
  assert.equal(nameProblem('ドラム五つ'), 'Up to 12 bytes: a letter outside A–Z takes 2 or more', '15 bytes');
  const config = { preset: [] };
  renameEdit(3, ' Pads ')(config);
  assert.equal(config.preset.length, 8, 'the eight default presets come first');
  assert.equal(config.preset[2].name, 'Pads');
  renameEdit(3, '  ')(config);
  assert.equal('name' in config.preset[2], false);
});

test('confirmDiscard asks only when something would be lost, in the right words', async () => {
  store.changedPresets = [2, 5];
  store.changedGlobal = true;
  const cases = [
    [[3], null],
    [[2], 'Unwritten edits to preset 2 will be lost.'],
    ['presets', 'Unwritten edits to presets 2, 5 will be lost.'],
    ['all', 'Unwritten edits to presets 2, 5 will be lost.'],
  ];
  for (const [presets, want] of cases) assert.equal(discardText(presets), want, JSON.stringify(presets));
  store.changedPresets = [];
  assert.equal(discardText('all'), 'Unwritten device settings will be lost.');
  assert.equal(await confirmDiscard([1], 'Replace'), true, 'nothing to lose answers at once');
  store.changedGlobal = false;
});
