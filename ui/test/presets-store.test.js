import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { app, callsOf, connectVirtual } from './helpers/page.js';
import { store } from '../src/store/index.js';
import { createKeptLists } from '../src/presets/keptPresets.js';
import { createLibrary, fillDefaultCcs, unitsLosingEdits } from '../src/presets/presetScreens.js';

let stored;
// The kept lists as a fresh page holds them: nothing read yet.
let kept;
const keptPresets = () => kept.presets();
const loadKeptLists = () => kept.load();
const addKeptPreset = (...args) => kept.add(...args);
const removeKeptPreset = (id) => kept.remove(id);
const freshKeptLists = () => {
  kept = createKeptLists();
};

beforeEach(async () => {
  await connectVirtual();
  freshKeptLists();
  store.notice = null;
  stored = { presets: null, looks: null };
  app.commands.user_data_get = ({ key }) => stored[key];
  app.commands.user_data_set = ({ key, value }) => {
    stored[key] = value;
    return null;
  };
  app.calls.length = 0;
});

const view = (code, message, params = {}) => ({ code, message, params, detail: null });

test('lists load once, both together; a missing list is empty', async () => {
  stored.presets = '[{"id":"a","name":"Lead","saved":"2026-01-31T09:05:00.000Z","toml":"[[preset]]"}]';
  assert.equal(keptPresets(), null);
  await loadKeptLists();
  assert.deepEqual(keptPresets().map((e) => e.name), ['Lead']);
  await loadKeptLists();
  assert.deepEqual(callsOf('user_data_get').map((c) => c.args.key), ['presets', 'looks']);
});

test('a broken list starts empty with its notice; any other failure leaves it unavailable with Try again', async () => {
  app.failures.user_data_get = view('library_broken', 'kept', { list: 'presets', file: 'presets.json.broken' });
  await loadKeptLists();
  assert.deepEqual(keptPresets(), []);
  assert.equal(store.notice.text, 'The list could not be read. It was kept as presets.json.broken and starts empty.');
  assert.equal(store.notice.action, undefined);

  freshKeptLists();
  app.failures.user_data_get = view('library_unreadable', 'Tobrin could not read this list.', { list: 'presets' });
  await loadKeptLists();
  assert.equal(keptPresets(), null);
  assert.equal(store.notice.text, 'The list could not be read.');
  await loadKeptLists();
  assert.equal(callsOf('user_data_get').filter((c) => c.args.key === 'presets').length, 2, 'no new load after a failure');
  store.notice.action.run();
  await loadKeptLists();
  assert.deepEqual(keptPresets(), []);
  assert.equal(store.notice, null);

  freshKeptLists();
  stored.presets = '{"not":"a list"}';
  await loadKeptLists();
  assert.equal(keptPresets(), null, 'text that is no array counts as unreadable');
});

test('the list in memory changes only after the app stored it', async () => {
  await loadKeptLists();
  const a = await addKeptPreset('Lead', '[[preset]]\nname = "Lead"\n');
  assert.match(a.id, /^[0-9a-z]+$/);
  assert.deepEqual(Object.keys(a), ['id', 'name', 'saved', 'toml']);
  const b = await addKeptPreset('Bass', 'b');
  assert.deepEqual(JSON.parse(stored.presets).map((e) => e.name), ['Bass', 'Lead']);
  await addKeptPreset('Lead again', 'c', a.id);
  assert.deepEqual(keptPresets().map((e) => e.id), [a.id, b.id], 'a replaced entry moves to the top');

  app.failures.user_data_set = view('failed', 'disk full');
  await assert.rejects(addKeptPreset('Pads', 'd'), /disk full/);
  app.failures.user_data_set = view('failed', 'disk full');
  await assert.rejects(removeKeptPreset(a.id), /disk full/);
  assert.deepEqual(keptPresets().map((e) => e.name), ['Lead again', 'Bass']);

  freshKeptLists();
  app.failures.user_data_get = view('library_unreadable', 'x');
  await loadKeptLists();
  await assert.rejects(addKeptPreset('X', 'x'), /The list could not be read\./);
});

test('a failed library list is asked for again only 5 s later', async () => {
  let now = 1000;
  const library = createLibrary({ clock: () => now });
  const loadLibraryList = () => library.load();
  const libraryMenuItems = () => library.menuItems();
  app.failures.preset_library_list = view('failed', 'no library');
  await loadLibraryList();
  assert.deepEqual(libraryMenuItems(), []);
  now += 4999;
  await loadLibraryList();
  assert.equal(callsOf('preset_library_list').length, 1);
  now += 1;
  app.commands.preset_library_list = () => [{ id: 'chromatic', name: 'Chromatic pads', description: '' }];
  await loadLibraryList();
  assert.deepEqual(libraryMenuItems().map((i) => [i.label, i.separator]), [['Load Chromatic pads', true]]);
});

test('factory presets without CCs get their defaults; copies ask only about units with edits to those presets', () => {
  const config = { preset: [{ fader: [{ index: 1 }, { index: 2, cc: 7 }], pot: [{ index: 3, cc: null }] }, { fader: [{ index: 4 }] }] };
  assert.equal(fillDefaultCcs(config), true);
  assert.deepEqual(config.preset[0].fader.map((f) => f.cc), [16, 7]);
  assert.equal(config.preset[0].pot[0].cc, 22);
  assert.equal(config.preset[1].fader[0].cc, 19);
  assert.equal(fillDefaultCcs(config), false);

  const units = [
    { id: 'virtual', selected: true, changed_presets: [3] },
    { id: 'sim:1', selected: false, changed_presets: [3] },
    { id: 'usb:a', selected: false, changed_presets: [1, 2] },
    { id: 'stale:usb:b', selected: false, changed_presets: [3] },
  ];
  assert.deepEqual(unitsLosingEdits(units, [3]).map((u) => u.id), ['sim:1']);
  assert.deepEqual(unitsLosingEdits(units, [2, 5]).map((u) => u.id), ['usb:a']);
});
