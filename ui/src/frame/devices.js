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

let candidates = [];
let openUnits = [];
let timer = null;
let switching = false;
const failedIds = new Set();
let connectErrorText = null;
let watchFailures = [];
let lastSelectedId = null;
let beforeSwitch = () => true;
let disappearanceExpected = () => false;

const isStale = (id) => String(id).startsWith('stale:');
const usbId = (candidate) => `usb:${candidate.path}`;

export function virtualName() {
  return isDesktop() ? 'Virtual' : msg('web.demo');
}

export function setBeforeDeviceSwitch(guard) {
  beforeSwitch = guard;
}

export function setDisappearanceExpected(predicate) {
  disappearanceExpected = predicate;
}

export function connectError() {
  return connectErrorText;
}

export function failureOf(id) {
  return watchFailures.find((f) => f.id === id);
}

export function connectedDevices() {
  return openUnits;
}

export function usbNamesOnBus() {
  return candidates.map((c) => c.product);
}

export function unitsSharingUsbName(serial) {
  const mine = candidates.find((c) => c.serial === serial);
  if (!mine || !mine.product) return null;
  const count = candidates.filter((c) => c.product === mine.product).length;
  return count > 1 ? { name: mine.product, count } : null;
}

export function devices() {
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
  const unit = openUnits.find((u) => u.selected);
  return Boolean(unit && isStale(unit.id));
}

export async function refreshDevices() {
  openUnits = await backend.devicesList();
  return openUnits;
}

function selectedOpenUnit() {
  return openUnits.find((u) => u.selected) ?? null;
}

function takeReport(report) {
  const first = report.failures[0];
  connectErrorText = first ? errorViewText(first.code, {}, first.error) : null;
  watchFailures = report.failures;
  if (disappearanceExpected()) return;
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
  switching = true;
  try {
    takeConnection(await backend.connectionGet());
    const at = connectionGeneration.current;
    const draft = await backend.configGet();
    if (connectionGeneration.isCurrent(at)) takeDraft(draft);
  } catch {
    lastSelectedId = null;
  } finally {
    switching = false;
    requestRender();
  }
}

async function followWatch(report) {
  if (disappearanceExpected()) return;
  const selected = selectedOpenUnit();
  const id = selected ? selected.id : null;
  if (id !== lastSelectedId || (!store.connection && selected && !isStale(id))) {
    lastSelectedId = id;
    if (selected && !isStale(id)) await takeOver();
    else if (!selected && store.connection) {
      dropConnection();
      requestRender();
    }
    return;
  }
  if (!selected && report.scanned && !report.pending) await selectDevice('virtual', true);
}

async function handleUnplugged() {
  if (disappearanceExpected()) return;
  const gone = openUnits.filter((u) => String(u.id).startsWith('usb:') && !candidates.some((c) => usbId(c) === u.id));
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
    const now = selectedOpenUnit();
    if (now) {
      takeConnection(await backend.deviceSelect(now.id));
      const at = connectionGeneration.current;
      const draft = await backend.configGet();
      if (connectionGeneration.isCurrent(at)) takeDraft(draft);
    } else {
      dropConnection();
    }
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
  const changed =
    hid.length !== candidates.length ||
    hid.some((c, i) => c.path !== candidates[i].path || c.serial !== candidates[i].serial) ||
    JSON.stringify(list) !== JSON.stringify(openUnits);
  for (const id of [...failedIds]) {
    if (id.startsWith('usb:') && !hid.some((c) => usbId(c) === id)) failedIds.delete(id);
  }
  candidates = hid;
  openUnits = list;
  const report = watch && watch.running ? watch : null;
  if (report) takeReport(report);
  if (changed || (report && report.notices.length > 0)) requestRender();
  if (switching) return;
  if (report) return followWatch(report);

  await handleUnplugged();
  const selected = selectedOpenUnit();
  if (!store.connection && selected && !isStale(selected.id)) return takeOver();
  const fresh = candidates.find((c) => !openUnits.some((u) => u.id === usbId(c)) && !failedIds.has(usbId(c)));
  if (fresh) return selectDevice(usbId(fresh), true);
  if (isDesktop() && !store.connection && !(selected && !isStale(selected.id))) return selectDevice('virtual', true);
}

const poll = singleFlight(pollOnce);

export function startDevicePolling() {
  if (timer !== null) return;
  onSelectionMoved(() => {
    lastSelectedId = null;
    poll();
  });
  poll();
  timer = setInterval(poll, POLL_MS);
}

onAppEnded(() => stopDevicePolling());

export function stopDevicePolling() {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

export function pollDevicesNow() {
  if (timer === null) startDevicePolling();
  else poll();
}

function nameOfPrevious(unit, id) {
  if (unit && unit.name) return unit.name;
  return id === 'virtual' ? virtualName() : UNNAMED;
}

export async function selectDevice(id, automatic = false) {
  if (switching || !beforeSwitch()) return;
  await afterBusy(async () => {
    switching = true;
    try {
      const before = selectedOpenUnit();
      const beforeDirty = Boolean(before && before.dirty) || store.dirty;
      const open = openUnits.find((u) => u.id === id);
      if (open) {
        if (open.selected && store.connection) return;
        takeConnection(await backend.deviceSelect(id));
      } else {
        try {
          takeConnection(await backend.connect(id));
        } catch (error) {
          failedIds.add(id);
          connectErrorText = error && error.message ? error.message : String(error);
          throw error;
        }
      }
      connectErrorText = null;
      const at = connectionGeneration.current;
      const draft = await backend.configGet();
      if (connectionGeneration.isCurrent(at)) takeDraft(draft);
      await refreshDevices();
      const now = selectedOpenUnit();
      lastSelectedId = now ? now.id : null;
      const c = store.connection;
      if (automatic && before && beforeDirty && c && !protocolTooOld(c.version) && !c.adopted_edits) {
        const entry = devices().find((e) => e.id === id);
        store.notice = {
          tone: 'info',
          text: msg('device.switched', { name: (entry && entry.name) || UNNAMED, previous: nameOfPrevious(before, before.id) }),
        };
      }
    } finally {
      switching = false;
      requestRender();
    }
  });
}

export async function forgetDevice(id) {
  await afterBusy(async () => {
    await backend.disconnect(id);
    await refreshDevices();
    const now = selectedOpenUnit();
    lastSelectedId = now ? now.id : null;
    if (now) {
      takeConnection(await backend.deviceSelect(now.id));
      const at = connectionGeneration.current;
      const draft = await backend.configGet();
      if (connectionGeneration.isCurrent(at)) takeDraft(draft);
    } else {
      dropConnection();
    }
  });
}

export function reconnect() {
  connectErrorText = null;
  failedIds.clear();
  watchFailures = [];
  requestRender();
  if (isDesktop()) backend.deviceRescan().catch(() => {});
  pollDevicesNow();
}

// For tests: a page that has seen no unit yet.
export function resetDevices() {
  stopDevicePolling();
  candidates = [];
  openUnits = [];
  switching = false;
  failedIds.clear();
  connectErrorText = null;
  watchFailures = [];
  lastSelectedId = null;
}

export function setDeviceListsForTests(hid, open) {
  candidates = hid;
  openUnits = open;
}

export { pollOnce as pollDevicesOnce };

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
