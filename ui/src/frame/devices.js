// The units the page can edit and which one it edits. Every 2 s the page asks for
// the HID units on the bus, the open units and (desktop) the USB watch's report,
// then takes up a new unit, follows what the app selected by itself, tells about
// units that went away and falls back to the virtual unit.

import { backend, errorViewText, isDesktop, onAppEnded, onSelectionMoved } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, takeConnection, takeDraft, dropConnection, connectionGeneration, showError } from '../store/store.js';
import { places } from './places.js';
import { protocolTooOld, singleFlight } from '../widgets/late.js';
import { afterBusy } from './busy.js';

export const POLL_MS = 2000;
const UNNAMED = 'KORVEN';

const isStale = (id) => String(id).startsWith('stale:');

// A connection the page takes, then the unit's draft unless another connection came meanwhile.
async function takeWithDraft(connection) {
  takeConnection(connection);
  const at = connectionGeneration.current;
  const draft = await backend.configGet();
  if (connectionGeneration.isCurrent(at)) takeDraft(draft);
}

// The unit the app now has selected, or none.
async function takeUp(unit) {
  if (unit) await takeWithDraft(await backend.deviceSelect(unit.id));
  else dropConnection();
}
const usbId = (candidate) => `usb:${candidate.path}`;

export function virtualName() {
  return isDesktop() ? 'Virtual' : msg('web.demo');
}

export function connectError() {
  return store.connectError;
}

export function failureOf(id) {
  return store.watchFailures.find((f) => f.id === id);
}

export function connectedDevices() {
  return store.openUnits;
}

export function usbNamesOnBus() {
  return store.unitsOnBus.map((c) => c.product);
}

export function unitsSharingUsbName(serial) {
  const candidates = store.unitsOnBus;
  const mine = candidates.find((c) => c.serial === serial);
  if (!mine || !mine.product) return null;
  const count = candidates.filter((c) => c.product === mine.product).length;
  return count > 1 ? { name: mine.product, count } : null;
}

export function devices() {
  const { unitsOnBus: candidates, openUnits } = store;
  const open = (id) => openUnits.find((u) => u.id === id) ?? null;
  const entries = [];
  const virtual = open('virtual');
  entries.push({
    id: 'virtual',
    name: (virtual && virtual.name) || virtualName(),
    serial: virtual ? virtual.serial : '',
    hardware: false,
    connected: virtual,
    unplugged: false,
  });
  const listed = new Set(['virtual']);
  for (const c of candidates) {
    const id = usbId(c);
    const unit = open(id);
    listed.add(id);
    entries.push({ id, name: (unit && unit.name) || c.product || UNNAMED, serial: c.serial, hardware: true, connected: unit, unplugged: false });
  }
  for (const unit of openUnits) {
    if (listed.has(unit.id)) continue;
    const stale = isStale(unit.id);
    let name = unit.name || (stale ? UNNAMED : unit.id);
    if (stale) name += ` (${msg('device.unplugged.tag')})`;
    entries.push({ id: unit.id, name, serial: unit.serial, hardware: false, connected: unit, unplugged: stale });
  }
  return entries;
}

export function selectedDevice() {
  const entries = devices();
  return entries.find((e) => e.connected && e.connected.selected) ?? entries[0];
}

export function selectedUnplugged() {
  const unit = store.openUnits.find((u) => u.selected);
  return Boolean(unit && isStale(unit.id));
}

export async function refreshDevices() {
  store.openUnits = await backend.devicesList();
  return store.openUnits;
}

function selectedOpenUnit() {
  return store.openUnits.find((u) => u.selected) ?? null;
}

// One poller of the units: its timer, the switch in flight, the USB units that failed to
// connect (tried again once they left the bus) and the last selection it saw. What it
// finds (units on the bus, open units, failures) goes to the store.
export function createDevicePolling(hooks = {}) {
  const state = {
    timer: null,
    switching: false,
    failedIds: new Set(),
    lastSelectedId: null,
    // A switch asks first whether the focused field can be taken; an unplug during a
    // firmware update is expected and says nothing.
    beforeSwitch: () => true,
    disappearanceExpected: () => false,
  };
  takeHooks(hooks);

  function takeHooks({ beforeSwitch, disappearanceExpected }) {
    if (beforeSwitch) state.beforeSwitch = beforeSwitch;
    if (disappearanceExpected) state.disappearanceExpected = disappearanceExpected;
  }

  function takeReport(report) {
    const first = report.failures[0];
    store.connectError = first ? errorViewText(first.code, {}, first.error) : null;
    store.watchFailures = report.failures;
    if (state.disappearanceExpected()) return;
    for (const n of report.notices) {
      if (n.kind === 'kept') store.notice = { tone: 'error', text: msg('device.unplugged.kept', { name: n.name }) };
      else if (n.kind === 'gone') store.notice = { tone: 'info', text: msg('device.unplugged.gone', { name: n.name }) };
      else if (n.kind === 'switched') {
        store.notice = { tone: 'info', text: msg('device.switched', { name: n.name, previous: n.previous || virtualName() }) };
      }
    }
  }

  // The app selected a unit by itself: the page takes it up.
  async function takeOver() {
    state.switching = true;
    try {
      await takeWithDraft(await backend.connectionGet());
    } catch {
      state.lastSelectedId = null;
    } finally {
      state.switching = false;
      requestRender();
    }
  }

  async function followWatch(report) {
    if (state.disappearanceExpected()) return;
    const selected = selectedOpenUnit();
    const id = selected ? selected.id : null;
    if (id !== state.lastSelectedId || (!store.connection && selected && !isStale(id))) {
      state.lastSelectedId = id;
      if (selected && !isStale(id)) await takeOver();
      else if (!selected && store.connection) {
        dropConnection();
        requestRender();
      }
      return;
    }
    if (!selected && report.scanned && !report.pending) await select('virtual', true);
  }

  async function handleUnplugged() {
    if (state.disappearanceExpected()) return;
    const gone = store.openUnits.filter((u) => String(u.id).startsWith('usb:') && !store.unitsOnBus.some((c) => usbId(c) === u.id));
    if (gone.length === 0) return;
    await afterBusy(async () => {
      let lost = false;
      for (const unit of gone) {
        let kept = null;
        try {
          kept = await backend.deviceUnplugged(unit.id);
        } catch {
          kept = null;
        }
        const name = unit.name || UNNAMED;
        if (kept === true) store.notice = { tone: 'error', text: msg('device.unplugged.kept', { name }) };
        else if (kept === false) {
          store.notice = { tone: 'info', text: msg('device.unplugged.gone', { name }) };
          if (unit.selected) lost = true;
        }
      }
      await refreshDevices();
      if (!lost) return;
      await takeUp(selectedOpenUnit());
    });
  }

  async function pollOnce() {
    let hid;
    let list;
    let watch = null;
    try {
      [hid, list, watch] = await Promise.all([
        backend.hidList(),
        backend.devicesList(),
        isDesktop() ? backend.deviceWatch().catch(() => null) : Promise.resolve(null),
      ]);
    } catch {
      return;
    }
    const candidates = store.unitsOnBus;
    const changed =
      hid.length !== candidates.length ||
      hid.some((c, i) => c.path !== candidates[i].path || c.serial !== candidates[i].serial) ||
      JSON.stringify(list) !== JSON.stringify(store.openUnits);
    for (const id of [...state.failedIds]) {
      if (id.startsWith('usb:') && !hid.some((c) => usbId(c) === id)) state.failedIds.delete(id);
    }
    store.unitsOnBus = hid;
    store.openUnits = list;
    const report = watch && watch.running ? watch : null;
    if (report) takeReport(report);
    if (changed || (report && report.notices.length > 0)) requestRender();
    if (state.switching) return;
    if (report) return followWatch(report);

    await handleUnplugged();
    const selected = selectedOpenUnit();
    if (!store.connection && selected && !isStale(selected.id)) return takeOver();
    const fresh = store.unitsOnBus.find((c) => !store.openUnits.some((u) => u.id === usbId(c)) && !state.failedIds.has(usbId(c)));
    if (fresh) return select(usbId(fresh), true);
    if (isDesktop() && !store.connection && !(selected && !isStale(selected.id))) return select('virtual', true);
  }

  const poll = singleFlight(pollOnce);

  function start(hooks = {}) {
    takeHooks(hooks);
    if (state.timer !== null) return;
    onSelectionMoved(() => {
      state.lastSelectedId = null;
      poll();
    });
    poll();
    state.timer = setInterval(poll, POLL_MS);
  }

  function stop() {
    if (state.timer !== null) clearInterval(state.timer);
    state.timer = null;
  }

  function pollNow() {
    if (state.timer === null) start();
    else poll();
  }

  async function select(id, automatic = false) {
    if (state.switching || !state.beforeSwitch()) return;
    await afterBusy(async () => {
      state.switching = true;
      try {
        const before = selectedOpenUnit();
        const beforeDirty = Boolean(before && before.dirty) || store.dirty;
        const open = store.openUnits.find((u) => u.id === id);
        if (open) {
          if (open.selected && store.connection) return;
          takeConnection(await backend.deviceSelect(id));
        } else {
          try {
            takeConnection(await backend.connect(id));
          } catch (error) {
            state.failedIds.add(id);
            store.connectError = error && error.message ? error.message : String(error);
            throw error;
          }
        }
        store.connectError = null;
        const at = connectionGeneration.current;
        const draft = await backend.configGet();
        if (connectionGeneration.isCurrent(at)) takeDraft(draft);
        await refreshDevices();
        const now = selectedOpenUnit();
        state.lastSelectedId = now ? now.id : null;
        const c = store.connection;
        if (automatic && before && beforeDirty && c && !protocolTooOld(c.version) && !c.adopted_edits) {
          const entry = devices().find((e) => e.id === id);
          store.notice = {
            tone: 'info',
            text: msg('device.switched', { name: (entry && entry.name) || UNNAMED, previous: nameOfPrevious(before, before.id) }),
          };
        }
      } finally {
        state.switching = false;
        requestRender();
      }
    });
  }

  async function forget(id) {
    await afterBusy(async () => {
      await backend.disconnect(id);
      await refreshDevices();
      const now = selectedOpenUnit();
      state.lastSelectedId = now ? now.id : null;
      await takeUp(now);
    });
  }

  function reconnect() {
    store.connectError = null;
    state.failedIds.clear();
    store.watchFailures = [];
    requestRender();
    if (isDesktop()) backend.deviceRescan().catch(() => {});
    pollNow();
  }

  return { start, stop, pollNow, pollOnce, select, forget, reconnect };
}

function nameOfPrevious(unit, id) {
  if (unit && unit.name) return unit.name;
  return id === 'virtual' ? virtualName() : UNNAMED;
}

// The page's own poller.
const polling = createDevicePolling();

onAppEnded(() => polling.stop());

export function startDevicePolling(hooks) {
  polling.start(hooks);
}

export function stopDevicePolling() {
  polling.stop();
}

export function pollDevicesNow() {
  polling.pollNow();
}

export function selectDevice(id, automatic = false) {
  return polling.select(id, automatic);
}

export function forgetDevice(id) {
  return polling.forget(id);
}

export function reconnect() {
  polling.reconnect();
}


// The web version's USB chooser; a chooser closed without a choice says nothing.
export async function connectUsb() {
  try {
    await places.requestHidDevice();
    pollDevicesNow();
  } catch (error) {
    if (error && error.name === 'NotFoundError') return;
    showError(error);
  }
}
