// The Firmware section: the standing line, the method, the two starts and the status view,
// followed by a 300 ms status poll; also the gate's status view and the offer's run.
import { backend, isDesktop, pickFirmwareFile } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, dropConnection, requestRender, takeConnection, takeDraft } from '../store/index.js';
import { el, actionButton, field } from '../widgets/index.js';
import { protocolTooOld, compareVersions } from '../widgets/late.js';
import { providePlaces } from '../frame/places.js';
import { afterBusy, busyIdle } from '../frame/busy.js';
import { confirmDiscard, hideUnitAsk, showUnitAsk, unitAskShown } from '../frame/dialogs.js';
import { webFirmware } from '../web/choose.js';
import { DownloadFailure, downloadFirmware, CARRIED_FIRMWARE } from '../update/feed.js';
import { carriedKnown, newestKnownFirmware } from '../update/check.js';
import { CAP_BOOTSEL, CAP_FW_UPDATE, canTakeFirmware, capable } from './rules.js';
import { summarySection } from './section.js';

export const POLL_MS = 300;
const QUESTIONS = new Set(['confirm', 'pick_drive', 'waiting_copy']);
const REPLUG = new Set(['waiting_volume', 'copying', 'waiting_device', 'pick_drive', 'waiting_copy']);

// The file the running update copies and the status poll's timer; the status itself is in the store.
const state = { imageName: null, downloaded: false, timer: null };

export function methodOf(connection) {
  if (capable(connection, CAP_FW_UPDATE)) return 'hid';
  if (capable(connection, CAP_BOOTSEL)) return 'bootsel';
  return null;
}

export function percentOf(status) {
  const total = Number(status?.total) || 0;
  if (total <= 0) return 0;
  return Math.max(0, Math.min(100, Math.round(((Number(status.sent) || 0) * 100) / total)));
}

/** The words of the status view: { text, question, percent, result, replug }. */
export function statusWords(status) {
  const phaseText = (p) => msg(`fw.phase.${p}`);
  const text = status.running || !status.done ? phaseText(status.phase) : msg(status.ok ? 'fw.result.ok' : 'fw.result.failed');
  const question = Boolean(status.running) && QUESTIONS.has(status.phase);
  let result = null;
  let replug = null;
  if (status.done) {
    result = status.ok ? `${status.version_before} → ${status.version_after}` : status.message || msg('fw.result.failed');
    if (!status.ok && REPLUG.has(status.failed_in)) replug = msg('fw.replug', { before: status.version_before });
  }
  return { text, question, percent: percentOf(status), result, replug };
}

export function firmwareUpdateRunning() {
  return Boolean(store.firmwareStatus && store.firmwareStatus.running);
}

export function stopFirmwareStatusPoll() {
  if (state.timer !== null) clearTimeout(state.timer);
  state.timer = null;
}

async function reloadUnit() {
  try {
    takeConnection(await backend.connectionGet());
    takeDraft(await backend.configGet());
  } catch {
    // the device list takes the unit up again when it returns
  }
}

async function pollOnce() {
  state.timer = null;
  let status;
  try {
    status = await backend.firmwareStatus();
  } catch {
    stopFirmwareStatusPoll();
    return;
  }
  store.firmwareStatus = status;
  if (status.running && status.phase === 'confirm') showUnitAsk();
  else if (unitAskShown()) hideUnitAsk();
  if (status.running && (status.phase === 'pick_drive' || status.phase === 'waiting_copy') && store.connection) dropConnection();
  if (status.running) state.timer = setTimeout(pollOnce, POLL_MS);
  else if (status.ok) await reloadUnit();
  requestRender();
}

async function refresh() {
  if (store.notice?.action?.label === msg('fw.choose.open')) store.notice = null;
  stopFirmwareStatusPoll();
  await pollOnce();
}

function baseName(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

async function startFromFile(method) {
  const file = isDesktop() ? await pickFirmwareFile(msg('fw.chooseFile')) : await webFirmware.pickImage();
  if (file === null || file === undefined) return;
  if (!(await confirmDiscard('all', msg('fw.dialog')))) return;
  // Queued behind whatever began while the dialog was open: the user asked for this update.
  await afterBusy(async () => {
    await backend.firmwareStart(file, method);
    state.imageName = baseName(typeof file === 'string' ? file : file?.name ?? '');
    state.downloaded = false;
    await refresh();
  });
}

function unitVersion() {
  return store.connection?.version?.firmware ?? null;
}

async function startNewest(offer, method) {
  let bytes;
  try {
    bytes = await downloadFirmware(offer, { carried: carriedKnown() });
  } catch (error) {
    const fallback = error instanceof DownloadFailure ? error.fallback : null;
    if (fallback && compareVersions(unitVersion(), fallback.version) === 'behind') {
      store.notice = {
        tone: 'error',
        text: error.message,
        action: { label: msg('fw.update', { latest: fallback.version }), run: () => afterBusy(() => startNewest(fallback, method)) },
      };
      return;
    }
    throw error;
  }
  await backend.firmwareStartImage(offer.name, bytes, method);
  state.imageName = offer.name;
  state.downloaded = false;
  await refresh();
}

async function updateToNewest(offer, method) {
  if (!(await confirmDiscard('all', msg('fw.update', { latest: offer.version })))) return;
  await afterBusy(() => startNewest(offer, method));
}

/** The offer's run: only for the unit it was made to, still behind it, with nothing running. */
export async function offerFirmwareUpdateFlow(release, serial) {
  const methodNow = () => {
    const c = store.connection;
    if (!c || c.version?.serial !== serial || !canTakeFirmware(c) || firmwareUpdateRunning()) return null;
    if (compareVersions(c.version?.firmware, release.version) !== 'behind') return null;
    return methodOf(c);
  };
  if (!methodNow()) return;
  await busyIdle();
  if (!(await confirmDiscard('all', msg('fw.update', { latest: release.version })))) return;
  await afterBusy(async () => {
    const method = methodNow();
    if (method) await startNewest(release, method);
  });
}

export function statusView(status) {
  const w = statusWords(status);
  const box = el('div', { class: 'fw-status', 'data-phase': status.phase ?? '' });
  if (w.question) box.append(el('p', { class: 'fw-ask', text: w.text }));
  else {
    box.append(
      field(msg('fw.progress'), [
        el('div', { class: 'fw-progress', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(w.percent) }, [
          el('div', { class: 'bar' }, [el('div', { class: 'bar-now', style: `width: ${w.percent}%` })]),
          el('span', { class: 'fw-percent', text: `${w.percent}%` }),
          el('span', { class: 'fw-phase', text: w.text }),
        ]),
      ]),
    );
  }
  if (status.running && status.phase === 'waiting_copy') {
    const name = state.imageName ?? '';
    box.append(
      el('ol', { class: 'fw-steps' }, [
        el('li', { text: state.downloaded ? msg('fw.copy.downloaded', { name }) : msg('fw.copy.file', { name }) }),
        el('li', { text: msg('fw.copy.drag') }),
        el('li', { text: msg('fw.copy.back') }),
      ]),
    );
  }
  if (status.running && status.phase === 'waiting_volume' && (Number(status.waited_s) || 0) >= 3 && /Mac/.test(globalThis.navigator?.platform ?? '')) {
    box.append(el('p', { class: 'hint', text: msg('fw.allow') }));
  }
  if (w.result !== null) {
    box.append(field(msg('fw.result'), [el('span', { class: status.ok ? 'fw-result' : 'fw-result error', text: w.result })]));
    if (w.replug) box.append(el('p', { class: 'hint warn fw-replug', text: w.replug }));
  }
  return box;
}

/** The standing line's words: [key, params, error] or null. */
export function standingLine(connection, newest) {
  const version = connection?.version;
  if (protocolTooOld(version)) return ['device.firmwareOutdated', { firmware: version.firmware }, true];
  if (!canTakeFirmware(connection)) return null;
  // Without a feed or a carried image the newest version the page knows of still counts.
  const latest = newest ? newest.version : CARRIED_FIRMWARE;
  if (compareVersions(version?.firmware, latest) === 'behind') return ['fw.behind', { firmware: version.firmware, latest }, false];
  return ['fw.current', { firmware: version?.firmware }, false];
}

export function firmwareSection() {
  const connection = store.connection;
  const canTake = canTakeFirmware(connection);
  const tooOld = protocolTooOld(connection?.version);
  if (!canTake && !tooOld && !store.firmwareStatus) return null;
  return summarySection('firmware', msg('fw.title'), connection?.version?.firmware ?? '', (body) => {
    const newest = newestKnownFirmware();
    const line = standingLine(connection, newest);
    if (line) {
      body.append(el('p', { class: line[2] ? 'firmware-standing error' : 'firmware-standing', text: msg(line[0], line[1]) }));
      if (line[0] === 'fw.behind' && newest) {
        const notes = [
          [newest.notes, 'en'],
          [newest.notesJa, 'ja'],
        ].filter(([l]) => Array.isArray(l) && l.length);
        if (notes.length) body.append(el('div', { class: 'fw-notes' }, notes.map(([l, lang]) => el('ul', { lang }, l.map((t) => el('li', { text: t }))))));
      }
    }
    if (!canTake && !tooOld) {
      if (store.firmwareStatus) body.append(statusView(store.firmwareStatus));
      return;
    }
    const method = methodOf(connection);
    const running = firmwareUpdateRunning();
    body.append(field(msg('fw.method'), [el('span', { class: 'fw-method', text: msg(method ? `fw.method.${method}` : 'fw.method.none') })]));
    const behind = newest && compareVersions(connection?.version?.firmware, newest.version) === 'behind';
    const off = !method || running;
    body.append(
      el('div', { class: 'row fw-actions' }, [
        behind ? actionButton(msg('fw.update', { latest: newest.version }), () => updateToNewest(newest, method), { primary: true, disabled: off }) : null,
        actionButton(msg('fw.choose'), () => startFromFile(method), { disabled: off }),
      ]),
    );
    if (method && !running) body.append(el('p', { class: 'hint', text: msg('fw.keep') }));
    if (store.firmwareStatus) body.append(statusView(store.firmwareStatus));
  });
}

/** The status view in place of the page while an update runs or after it failed. */
export function firmwareGate() {
  const s = store.firmwareStatus;
  if (!s || !(s.running || (s.done && !s.ok))) return null;
  return el('div', { class: 'fw-gate' }, [el('h2', { text: msg('fw.title') }), statusView(s)]);
}


providePlaces({ firmwareGate, firmwareUpdateRunning, stopFirmwareStatusPoll, offerFirmwareUpdateFlow });
