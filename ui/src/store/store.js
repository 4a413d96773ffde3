import { msg } from '../messages/index.js';
import { readStored, writeStored } from '../storage.js';
import { Generation, protocolTooOld } from '../widgets/late.js';
import { controlIds, neighbourControl } from '../widgets/geometry.js';
import { saveCategory } from '../widgets/categories.js';
import { errorNotice } from './errors.js';
import { mergeThreeWay } from './merge.js';

const LIVE_MODE_KEY = 'korven.liveMode';
const TOUCH_SELECT_KEY = 'korven.touchSelect';

export function emptyReport() {
  return { errors: [], warnings: [] };
}

export function freshLive() {
  return { faders: [0.5, 0.5, 0.5, 0.5], pots: [0.5, 0.5, 0.5, 0.5], keys: {}, display: null };
}

export function defaultMapping() {
  return {
    schema_version: 1,
    output: { value_format: 'float', bundle: false, rate_hz: 60, send_release: true },
    receive: { fixed_map: true },
    template: [],
  };
}

function idleOsc() {
  return { running: false, port: null, error: null };
}

export const store = {
  page: 'edit',
  sheet: null,
  performing: false,
  connection: null,
  config: null,
  toml: '',
  report: emptyReport(),
  dirty: false,
  changedPresets: [],
  changedGlobal: false,
  osc: idleOsc(),
  notice: null,
  labels: 'midi',
  editingPreset: 1,
  liveMode: readStored(LIVE_MODE_KEY) !== 'off',
  // A control touched on a USB unit selects it in the editor.
  touchSelect: readStored(TOUCH_SELECT_KEY) !== 'off',
  preview: null,
  selection: null,
  // The key state (idle, pressed, host) whose colours the panel shows while keys are selected.
  keyStateShown: 'idle',
  // Controls copied for pasting ({ kind, values, ids }), and the shift key whose reach the panel shows.
  clipboard: null,
  shiftPreviewKey: null,
  // The category shown per group of tabs ({ device: 'firmware', ... }), read from storage at first use.
  categories: null,
  live: freshLive(),
  busy: false,
  mapping: defaultMapping(),
  mappingReport: emptyReport(),
  mappingPath: null,
  // OSC messages just added from a control's editor: their rows, and whether the first
  // still takes the focus once it is drawn.
  oscAdded: null,
  // The HID units on the bus, the units the app has open, and why a unit did not connect.
  unitsOnBus: [],
  openUnits: [],
  connectError: null,
  watchFailures: [],
  // The last status of a firmware update this page ran or watched.
  firmwareStatus: null,
};

export const connectionGeneration = new Generation();

const renderListeners = [];
const liveListeners = [];

export function onRender(fn) {
  renderListeners.push(fn);
}

// Requests are merged: however many come within one frame, the page renders once, at the
// next frame. A hidden page gets no frames: the timer renders it there. Without frames at
// all (node) a request renders at once.
const HIDDEN_PAGE_RENDER_MS = 200;
const scheduled = { frame: null, timer: null };

export function requestRender() {
  if (typeof requestAnimationFrame !== 'function') return renderNow();
  if (scheduled.frame !== null) return;
  scheduled.frame = requestAnimationFrame(renderNow);
  scheduled.timer = setTimeout(renderNow, HIDDEN_PAGE_RENDER_MS);
}

// For a caller that reads the page right after its change: renders at once, and a render
// already asked for is this one.
export function renderNow() {
  if (scheduled.frame !== null) cancelAnimationFrame(scheduled.frame);
  if (scheduled.timer !== null) clearTimeout(scheduled.timer);
  scheduled.frame = null;
  scheduled.timer = null;
  for (const fn of renderListeners) fn();
}

export function onLive(fn) {
  liveListeners.push(fn);
}

export function requestLive() {
  for (const fn of liveListeners) fn();
}

// The editing flow (undo, redo, edit queues) plugs in here.
const history = {
  record: (_kind, _before, _after, _fromQueue) => {},
  // Every change of a document, recorded or not (rows may have moved).
  changed: (_kind, _before, _after, _fromQueue) => {},
  mapSnapshots: (_kind, _fn) => {},
};

export function setHistoryHooks(hooks) {
  Object.assign(history, hooks);
}

// What the store keeps for itself: drafts taken (a drawing keyed on it redraws), the USB
// identity last written, whether a unit was ever connected, whether the user has selected or
// cleared anything yet, the serials of units whose firmware is too old to write, and the timer of
// the shown notice.
const own = {
  draftCount: 0,
  usbBaseline: null,
  firstConnectionDone: false,
  selectionChosen: false,
  oldFirmwareSerials: new Set(),
  expiry: { notice: null, timer: null },
};

export function draftsTaken() {
  return own.draftCount;
}

export function usbIdentity(config) {
  if (!config || !config.usb) return null;
  const u = config.usb;
  return JSON.stringify([u.keyboard_enabled ?? null, u.name ?? null, u.keyboard_layout ?? null]);
}

export function takeDraft(draft, { record = true, fromQueue = false } = {}) {
  history.changed('config', store.config, draft.config, fromQueue);
  if (record) history.record('config', store.config, draft.config, fromQueue);
  const n = store.notice;
  if (draft.dirty && !store.dirty && n && n.tone === 'info' && !n.action) store.notice = null;
  store.config = draft.config;
  store.toml = draft.toml;
  store.report = draft.report ?? emptyReport();
  store.dirty = Boolean(draft.dirty);
  store.changedPresets = draft.changed_presets ?? [];
  store.changedGlobal = Boolean(draft.changed_global);
  if (draft.osc !== undefined) store.osc = draft.osc;
  if (!draft.changed_global) own.usbBaseline = usbIdentity(draft.config);
  own.draftCount += 1;
}

export function takeMappingDraft(answer, { fromQueue = false } = {}) {
  const mapping = answer.mapping;
  if (mapping && Array.isArray(mapping.binding)) {
    for (const b of mapping.binding) if (b.args === undefined || b.args === null) b.args = [];
  }
  history.changed('mapping', store.mapping, mapping, fromQueue);
  history.record('mapping', store.mapping, mapping, fromQueue);
  store.mapping = mapping;
  store.mappingReport = answer.report ?? emptyReport();
  store.mappingPath = answer.path ?? null;
  if (answer.osc !== undefined && answer.osc !== null) store.osc = answer.osc;
  if (answer.notice) {
    store.notice = { tone: 'error', text: answer.notice };
    return true;
  }
  return false;
}

export function takeConnection(connection) {
  if (!store.connection) clearPassingNotice();
  store.connection = connection;
  if (!own.firstConnectionDone) {
    own.firstConnectionDone = true;
    // Start-up's choice only while the user has made none: a click or Escape before the unit
    // came up stands.
    if (!store.selection && !own.selectionChosen) store.selection = { kind: 'fader', ids: ['1'], anchor: '1' };
  }
  if (connection.osc !== undefined && connection.osc !== null) store.osc = connection.osc;
  store.live = freshLive();
  connectionGeneration.bump();
  const version = connection.version;
  const serial = version && version.serial;
  if (protocolTooOld(version)) {
    if (serial) own.oldFirmwareSerials.add(serial);
    store.notice = {
      tone: 'error',
      text: msg('device.firmwareOutdated', { firmware: version.firmware }),
      action: {
        label: msg('fw.choose.open'),
        run: () => {
          store.notice = null;
          saveCategory('device', 'firmware');
          showPage('device');
        },
      },
    };
    return;
  }
  if (serial) own.oldFirmwareSerials.delete(serial);
  offerFirmwareUpdate();
}

export function dropConnection() {
  store.connection = null;
  store.live = freshLive();
  connectionGeneration.bump();
  store.selection = null;
  store.config = null;
  store.report = emptyReport();
  store.dirty = false;
  store.changedPresets = [];
  store.changedGlobal = false;
  store.osc = idleOsc();
}

export function takeDraftKeepingCalibration(draft) {
  const calibration = draft.config ? draft.config.calibration : undefined;
  history.mapSnapshots('config', (snapshot) => {
    if (!snapshot) return snapshot;
    const copy = { ...snapshot };
    if (calibration === undefined || calibration === null) delete copy.calibration;
    else copy.calibration = structuredClone(calibration);
    return copy;
  });
  takeDraft(draft, { record: false });
}

export function takeFollowStored(answer) {
  if (answer.before !== undefined && answer.before !== null) {
    history.mapSnapshots('config', (snapshot) => mergeThreeWay(answer.before, answer.after, snapshot));
  }
  takeDraft(answer.draft, { record: false });
}

export function setLiveMode(on) {
  store.liveMode = Boolean(on);
  writeStored(LIVE_MODE_KEY, on ? 'on' : 'off');
  requestRender();
}

export function setTouchSelect(on) {
  store.touchSelect = Boolean(on);
  writeStored(TOUCH_SELECT_KEY, on ? 'on' : 'off');
  requestRender();
}

function countOf(n) {
  return Number(n) > 0 ? Number(n) : 4;
}

export function faderCount() {
  const c = store.connection && store.connection.capabilities;
  return countOf(c && c.faders);
}

export function potCount() {
  const c = store.connection && store.connection.capabilities;
  return countOf(c && c.pots);
}

export function usbRestartPending() {
  return store.changedGlobal && own.usbBaseline !== null && usbIdentity(store.config) !== own.usbBaseline;
}

export function blockedByOldFirmware(units) {
  if (units) return units.some((u) => u.dirty && own.oldFirmwareSerials.has(u.serial));
  return protocolTooOld(store.connection && store.connection.version);
}

// What the update check knows; the update screens fill it in.
const releases = {
  newerFirmware: (_version) => null,
  firmwareOfferedOnce: (_serial, _version) => false,
  startFirmwareUpdate: (_release, _serial) => {},
  // How an offer is shown; a notice until the update screens show it their way.
  present: (offer) => {
    store.notice = { tone: 'info', text: offer.title, action: offer.action };
  },
};

export function setReleaseHooks(hooks) {
  Object.assign(releases, hooks);
}

export function setFirmwareOfferPresenter(fn) {
  releases.present = fn;
}

export function offerOnce(offer, firstTime) {
  if (firstTime()) releases.present(offer);
}

export function isUsbHardware(connection) {
  const d = connection && connection.description;
  if (!d) return false;
  return !d.simulated && d.transport !== 'socket' && d.transport !== 'simulator';
}

export function offerFirmwareUpdate() {
  const c = store.connection;
  if (!c || protocolTooOld(c.version) || !isUsbHardware(c)) return;
  const firmware = c.version && c.version.firmware;
  const serial = c.version && c.version.serial;
  const release = releases.newerFirmware(firmware);
  if (!release || !releases.firmwareOfferedOnce(serial, release.version)) return;
  const latest = release.version;
  releases.present({
    title: msg('fw.available', { latest }),
    release,
    // The feed keeps a firmware's lines per language apart; the window takes them as one record.
    notes: { en: release.notes ?? [], ja: release.notesJa ?? [] },
    action: { label: msg('fw.update', { latest }), run: () => releases.startFirmwareUpdate(release, serial) },
  });
}

export function showPage(page, preset) {
  store.page = page;
  if (preset !== undefined && preset !== null) store.editingPreset = preset;
  clearPassingNotice();
  requestRender();
}

function currentUrl() {
  return globalThis.location ? new URL(globalThis.location.href) : null;
}

export function openSheet(sheet) {
  store.sheet = sheet;
  const url = currentUrl();
  if (url && globalThis.history) {
    if (sheet === 'licenses' && url.hash !== '#licenses') {
      url.hash = 'licenses';
      replaceAddress(url);
    } else if (sheet !== 'licenses' && url.hash === '#licenses') {
      replaceAddress(new URL(url.pathname + url.search, url.origin));
    }
  }
  requestRender();
}

function replaceAddress(url) {
  globalThis.history.replaceState(globalThis.history.state, '', url.href);
}

// Selection of controls, in panel layout order.
function layoutOrder(kind, ids) {
  const order = controlIds(kind, potCount());
  return order.filter((id) => ids.includes(id));
}

function afterSelection() {
  if (store.page !== 'edit') store.page = 'edit';
  clearPassingNotice();
  requestRender();
}

export function select(kind, id, { range = false, toggle = false } = {}) {
  own.selectionChosen = true;
  if (!store.connection) return;
  const cur = store.selection;
  const sameKind = cur && cur.kind === kind && cur.ids.length > 0;
  if ((!range && !toggle) || !sameKind) {
    store.selection = { kind, ids: [id], anchor: id };
  } else if (range) {
    const order = controlIds(kind, potCount());
    const a = order.indexOf(cur.anchor);
    const b = order.indexOf(id);
    const [from, to] = a <= b ? [a, b] : [b, a];
    store.selection = { kind, ids: order.slice(Math.max(0, from), to + 1), anchor: cur.anchor };
  } else {
    const ids = cur.ids.includes(id) ? cur.ids.filter((x) => x !== id) : [...cur.ids, id];
    if (ids.length === 0) {
      clearSelection();
      return;
    }
    store.selection = { kind, ids: layoutOrder(kind, ids), anchor: id };
  }
  afterSelection();
}

export function selectMany(kind, ids) {
  own.selectionChosen = true;
  if (!store.connection) return;
  const ordered = layoutOrder(kind, ids);
  if (ordered.length === 0) return;
  store.selection = { kind, ids: ordered, anchor: ordered[0] };
  afterSelection();
}

export function selectAll() {
  if (!store.connection || !store.selection) return;
  selectMany(store.selection.kind, controlIds(store.selection.kind, potCount()));
}

export function moveSelection(direction) {
  if (!store.connection || !store.selection) return;
  const next = neighbourControl(store.selection.kind, store.selection.anchor, direction, potCount());
  if (!next) return;
  select(next.kind, next.id);
}

export function clearSelection() {
  own.selectionChosen = true;
  if (!store.connection) return;
  store.selection = null;
  requestRender();
}

// Notices.
export function clearPassingNotice() {
  const n = store.notice;
  if (n && !n.action && n.tone !== 'error') store.notice = null;
}

export function showNotice(tone, text) {
  store.notice = { tone, text };
  requestRender();
}

export function showError(error) {
  store.notice = errorNotice(error);
  requestRender();
}

export function dismissNotice() {
  if (!store.notice) return;
  store.notice = null;
  requestRender();
}

// Long notices stay long enough to be read.
export function noticeLifetime(text) {
  return Math.max(5000, 70 * [...String(text)].length);
}

function watchNoticeExpiry() {
  const n = store.notice;
  if (own.expiry.timer !== null && own.expiry.notice !== n) {
    clearTimeout(own.expiry.timer);
    own.expiry = { notice: null, timer: null };
  }
  if (!n || n.tone !== 'info' || n.action || n.detail || own.expiry.timer !== null) return;
  const shown = n;
  own.expiry = {
    notice: shown,
    timer: setTimeout(() => {
      own.expiry = { notice: null, timer: null };
      if (store.notice === shown) {
        store.notice = null;
        requestRender();
      }
    }, noticeLifetime(shown.text)),
  };
}

onRender(watchNoticeExpiry);
