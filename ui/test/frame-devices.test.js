import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { app, callsOf } from './helpers/page.js';
import { store, dropConnection } from '../src/store/index.js';
import { devices, selectedDevice, selectedUnplugged, createDevicePolling, connectError } from '../src/frame/devices.js';
import { queueConfigEdit, takeEditContext } from '../src/frame/queue.js';
import { renameEdit } from '../src/frame/presetBar.js';

const summary = (over) => ({
  id: 'virtual',
  serial: 'SIM1',
  name: '',
  transport: 'socket',
  simulated: true,
  active_preset: 1,
  dirty: false,
  changed_presets: [],
  selected: false,
  tag: '1',
  ...over,
});

// A page that has seen no unit yet.
let polling;
const pollDevicesOnce = () => polling.pollOnce();
const selectDevice = (id) => polling.select(id);

beforeEach(() => {
  polling = createDevicePolling();
  Object.assign(store, { unitsOnBus: [], openUnits: [], connectError: null, watchFailures: [] });
  dropConnection();
  store.notice = null;
  app.calls.length = 0;
  app.hid = [];
  for (const u of app.units) u.open = false;
});

test('picker entries: the virtual unit, the units on the bus, then the other open units', () => {
  const cases = [
    {
      name: 'nothing open',
      hid: [],
      open: [],
      want: [{ id: 'virtual', name: 'Virtual', serial: '', hardware: false, connected: false, unplugged: false }],
    },
    {
      name: 'a named unit on USB, a nameless one, an unplugged twin and a socket unit',
      hid: [
        { path: '/dev/hidraw1', product: 'KORVEN', serial: 'S1' },
        { path: '/dev/hidraw2', product: '', serial: 'S2' },
      ],
      open: [
        summary({ name: 'Virtual', selected: true }),
        summary({ id: 'usb:/dev/hidraw1', serial: 'S1', name: 'Studio' }),
        summary({ id: 'stale:usb:/dev/hidraw9', serial: 'S9', name: '', dirty: true }),
        summary({ id: 'socket:127.0.0.1:5000', serial: 'S5', name: '' }),
      ],
      want: [
        { id: 'virtual', name: 'Virtual', serial: 'SIM1', hardware: false, connected: true, unplugged: false },
        { id: 'usb:/dev/hidraw1', name: 'Studio', serial: 'S1', hardware: true, connected: true, unplugged: false },
        { id: 'usb:/dev/hidraw2', name: 'KORVEN', serial: 'S2', hardware: true, connected: false, unplugged: false },
        { id: 'stale:usb:/dev/hidraw9', name: 'KORVEN (unplugged)', serial: 'S9', hardware: false, connected: true, unplugged: true },
        { id: 'socket:127.0.0.1:5000', name: 'socket:127.0.0.1:5000', serial: 'S5', hardware: false, connected: true, unplugged: false },
      ],
    },
    {
      name: 'a product string names an unopened unit',
      hid: [{ path: 'p', product: 'KORVEN Studio', serial: 'S3' }],
      open: [],
      want: [
        { id: 'virtual', name: 'Virtual', serial: '', hardware: false, connected: false, unplugged: false },
        { id: 'usb:p', name: 'KORVEN Studio', serial: 'S3', hardware: true, connected: false, unplugged: false },
      ],
    },
  ];
  for (const c of cases) {
    Object.assign(store, { unitsOnBus: c.hid, openUnits: c.open });
    const got = devices().map((e) => ({ ...e, connected: Boolean(e.connected) }));
    assert.deepEqual(got, c.want, c.name);
  }
  Object.assign(store, { unitsOnBus: [], openUnits: [summary({ id: 'stale:usb:x', selected: true, dirty: true })] });
  assert.equal(selectedDevice().id, 'stale:usb:x');
  assert.equal(selectedUnplugged(), true);
});

test('with the watch scanned and nothing selected the page selects the virtual unit, once', async () => {
  await pollDevicesOnce();
  assert.equal(callsOf('connect').length, 1);
  assert.deepEqual(callsOf('connect')[0].args, { target: 'virtual' });
  assert.ok(store.connection);
  assert.equal(store.config.preset.length, 8);
  await pollDevicesOnce();
  assert.equal(callsOf('connect').length, 1, 'an open, selected unit is not connected again');
  assert.equal(callsOf('device_select').length, 0);
});

test('the page follows a unit the app selected by itself, and drops it when the app lets go', async () => {
  await pollDevicesOnce();
  const other = app.addUnit('socket:127.0.0.1:6000', 'Second', 'SIM2');
  other.open = true;
  app.select(other.id);
  await pollDevicesOnce();
  assert.equal(callsOf('connection_get').length, 1);
  assert.equal(store.connection.version.serial, 'SIM2');
  for (const u of app.units) u.open = false;
  app.select(null);
  await pollDevicesOnce();
  assert.equal(store.connection, null);
  app.units.pop();
});

test('without a running watch, a unit on USB that fails to connect is tried again only after it left the bus', async () => {
  app.watch = { running: false, scanned: false, pending: false, failures: [], notices: [] };
  const usb = app.addUnit('usb:/dev/hidraw3', 'Desk', 'S3');
  app.hid = [{ path: '/dev/hidraw3', product: 'KORVEN', serial: 'S3' }];
  app.failures.connect = { code: 'device_in_use', message: 'held', params: {}, detail: null };
  await pollDevicesOnce();
  assert.deepEqual(callsOf('connect').map((c) => c.args.target), ['usb:/dev/hidraw3']);
  assert.equal(connectError(), 'Another app has this unit open. Close it there and Tobrin takes it up.');
  await pollDevicesOnce();
  assert.deepEqual(callsOf('connect').map((c) => c.args.target), ['usb:/dev/hidraw3', 'virtual'], 'the failed unit waits; the virtual unit is taken');
  app.hid = [];
  await pollDevicesOnce();
  app.hid = [{ path: '/dev/hidraw3', product: 'KORVEN', serial: 'S3' }];
  await pollDevicesOnce();
  assert.equal(callsOf('connect').filter((c) => c.args.target === 'usb:/dev/hidraw3').length, 2, 'back on the bus, it is tried again');
  assert.equal(store.connection.version.serial, 'S3');
  app.units.splice(app.units.indexOf(usb), 1);
  app.watch = null;
});

test('a switch is refused while the focused field cannot be taken', async () => {
  polling = createDevicePolling({ beforeSwitch: () => false });
  await selectDevice('virtual');
  assert.equal(callsOf('connect').length, 0);
});

test('an edit queued before a user switch lands on the unit it was made for', async () => {
  await pollDevicesOnce();
  takeEditContext();
  const other = app.addUnit('socket:127.0.0.1:7000', 'Third', 'SIM3');
  other.open = true;
  const queued = queueConfigEdit(renameEdit(1, 'Meant for Virtual'));
  const switching = selectDevice(other.id);
  await Promise.all([queued, switching]);
  assert.equal(store.connection.version.serial, 'SIM3');
  assert.equal(app.units[0].draft.preset[0].name, 'Meant for Virtual');
  assert.notEqual(other.draft.preset[0].name, 'Meant for Virtual');
  app.units.pop();
});
