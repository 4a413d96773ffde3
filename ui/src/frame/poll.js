// The polls that keep the page in step with the unit: its events every 33 ms and
// its display on animation frames; and what the page says when the app asks to quit.

import { appEnded, backend, isDesktop, noteAppEnded, onAppEnded } from '../backend/index.js';
import { msg } from '../messages/index.js';
import {
  store,
  connectionGeneration,
  dropConnection,
  faderCount,
  potCount,
  requestLive,
  requestRender,
  takeDraft,
} from '../store/index.js';
import { keyIds } from '../widgets/geometry.js';
import { singleFlight, unlessStale } from '../widgets/late.js';
import { places } from './places.js';
import { runBusy, busyIdle } from './busy.js';
import { confirmYes, hideUnitAsk, showUnitAsk } from './dialogs.js';
import { commitFocusedField, editPending, hasRefusedFields } from './focus.js';
import { connectedDevices, refreshDevices, stopDevicePolling } from './devices.js';
import { clearScales, now, reports, SCREEN_HOLD_MS } from '../panel/reports.js';
import { notePress, noteRelease } from '../panel/lightLoop.js';
import { offerTouchSelect, shownPreset } from '../panel/unitPanel.js';
import { pressOnUnit } from '../panel/presses.js';
import { previewEnded, pushPreviewAgain } from '../panel/livePreview.js';

export const EVENT_POLL_MS = 33;
export const DISPLAY_DEVICE_MS = 50;
export const DISPLAY_ELSEWHERE_MS = 500;

// "kept" while the draft holds edits, else the reloaded draft, or "failed".
export async function reloadUnlessDirty(dirty, reload) {
  if (dirty) return 'kept';
  try {
    return { reloaded: await reload() };
  } catch {
    return 'failed';
  }
}

function shownMapping(kind, n) {
  if (!store.config) return null;
  const preset = places.presetOf(store.config.preset, shownPreset());
  return kind === 'fader' ? places.faderMapping(preset, n) : places.potMapping(preset, n);
}

function controlMoved(e) {
  const kind = e.kind === 0 ? 'fader' : 'pot';
  const count = e.kind === 0 ? faderCount() : potCount();
  const n = e.index;
  if (!(n >= 1 && n <= count)) return false;
  const key = `${kind}:${n}`;
  if (!(e.flags & 1)) {
    const mapping = shownMapping(kind, n);
    const full = e.full_scale ?? (mapping && mapping.resolution === '14bit' ? 16383 : 127);
    reports.fullScales.set(key, full);
    const u = Math.min(1, Math.max(0, full > 0 ? e.value / full : 0));
    let position = u;
    if (e.flags & 2) position = 0.5 - u / 2;
    else if (kind === 'pot' && mapping && mapping.mode === 'split') position = 0.5 + u / 2;
    const movedOnScreen = reports.screenMoves.get(key);
    if (movedOnScreen !== undefined && now() - movedOnScreen < SCREEN_HOLD_MS) {
      reports.deviceValues.set(key, position);
    } else {
      reports.deviceValues.delete(key);
      (kind === 'fader' ? store.live.faders : store.live.pots)[n - 1] = position;
    }
    if (e.flags & 2) reports.splitLeft.set(n, e.value);
    else if (kind === 'pot') reports.splitLeft.delete(n);
  }
  offerTouchSelect(kind, String(n));
  return true;
}

async function presetChanged(e, at) {
  reports.playingPreset = e.preset;
  clearScales();
  let render = false;
  const active = store.config && store.config.device ? store.config.device.active_preset : undefined;
  if (store.osc && store.osc.running && active !== e.preset) {
    let answer = null;
    try {
      answer = await backend.configGet();
    } catch {
      answer = null;
    }
    if (answer && connectionGeneration.isCurrent(at) && store.config && answer.config?.device?.active_preset === e.preset) {
      store.config = { ...store.config, device: { ...(store.config.device || {}), active_preset: e.preset } };
      store.dirty = Boolean(answer.dirty);
      store.changedPresets = answer.changed_presets ?? [];
      store.changedGlobal = Boolean(answer.changed_global);
      render = true;
    }
  }
  if (store.liveMode && e.preset >= 1) {
    if (e.preset !== store.editingPreset) {
      store.editingPreset = e.preset;
      render = true;
    } else {
      pushPreviewAgain();
    }
  }
  return render;
}

async function pollEventsOnce() {
  if (!store.connection) return;
  const at = connectionGeneration.current;
  let events;
  try {
    events = await backend.pollEvents();
  } catch {
    if (store.live.display) {
      store.live.display = null;
      requestRender();
    }
    return;
  }
  if (!connectionGeneration.isCurrent(at) || !store.connection) return;
  let render = false;
  let live = false;
  for (const e of events) {
    switch (e.event) {
      case 'config_changed': {
        const outcome = await reloadUnlessDirty(store.dirty, () => backend.configReload());
        if (!connectionGeneration.isCurrent(at)) return;
        if (outcome === 'kept') {
          store.notice = {
            tone: 'error',
            text: msg('notice.changedOnDevice.dirty'),
            action: {
              label: msg('notice.changedOnDevice.reload'),
              run: () =>
                runBusy(async () => {
                  const g = connectionGeneration.current;
                  const draft = await backend.configReload();
                  if (connectionGeneration.isCurrent(g)) takeDraft(draft);
                }),
            },
          };
        } else if (outcome !== 'failed') {
          takeDraft(outcome.reloaded);
          store.notice = { tone: 'info', text: msg('notice.changedOnDevice.reloaded') };
        }
        render = true;
        break;
      }
      case 'preview_ended':
        previewEnded(e.reason);
        break;
      case 'confirm':
        if (e.state === 1) showUnitAsk();
        else {
          hideUnitAsk();
          // The command that asked reports the same cancellation as its error; whichever comes last, the
          // error stays.
          const text = msg('confirm.cancelled');
          if (e.state === 3 && !(store.notice?.tone === 'error' && store.notice.text === text)) store.notice = { tone: 'info', text };
        }
        render = true;
        break;
      case 'preset_changed':
        if (await presetChanged(e, at)) render = true;
        if (!connectionGeneration.isCurrent(at)) return;
        break;
      case 'reenumerating':
        if (places.firmwareUpdateRunning()) break;
        dropConnection();
        store.notice = { tone: 'info', text: msg('notice.reenumerating') };
        requestRender();
        return;
      case 'control_moved':
        if (e.kind === 0 || e.kind === 1) {
          if (controlMoved(e)) live = true;
        } else if (e.kind === 2) {
          store.live.keys[e.index] = e.value !== 0;
          live = true;
          const id = keyIds[e.index];
          if (id) {
            if (e.value !== 0) {
              notePress(id);
              offerTouchSelect('key', id);
            } else {
              noteRelease(id);
            }
          }
        }
        break;
      default:
        break;
    }
  }
  if (render) requestRender();
  else if (live) requestLive();
}

export const pollDeviceEvents = singleFlight(pollEventsOnce);

async function pollDisplayOnce() {
  if (!store.connection) return;
  const value = await unlessStale(
    connectionGeneration,
    () => Boolean(store.connection),
    () => backend.deviceDisplay().catch(() => null),
  );
  if (value === 'stale') return;
  if (JSON.stringify(value) === JSON.stringify(store.live.display)) return;
  store.live.display = value;
  requestLive();
}

export const pollDisplayState = singleFlight(pollDisplayOnce);

export function displayInterval() {
  // The bench shows the unit's test pattern as the unit draws it.
  if (store.page !== 'device' && store.page !== 'inspect') return DISPLAY_ELSEWHERE_MS;
  return isDesktop() ? DISPLAY_DEVICE_MS : 0;
}

export function runDisplayLoop() {
  let last = 0;
  const frame = (t) => {
    if (appEnded()) return;
    if (t - last >= displayInterval()) {
      last = t;
      pollDisplayState();
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

export function startEventPoll() {
  const timer = setInterval(pollDeviceEvents, EVENT_POLL_MS);
  onAppEnded(() => clearInterval(timer));
}

// Keys held down on the screen panel go up when the page stops playing.
export function releaseHeldKeys() {
  for (const [index, down] of Object.entries(store.live.keys)) if (down) pressOnUnit(2, Number(index), false);
  store.live.keys = {};
}

export function updatePerforming() {
  const performing = store.page === 'device' && Boolean(store.connection);
  if (store.performing && !performing) releaseHeldKeys();
  store.performing = performing;
}

export async function hasUnwrittenWork() {
  const committed = commitFocusedField();
  await busyIdle();
  if (!committed || hasRefusedFields() || store.dirty) return true;
  let units;
  try {
    units = await refreshDevices();
  } catch {
    units = connectedDevices();
  }
  return units.some((u) => u.dirty);
}

// A quit request being answered; another one meanwhile is the same request.
const quitRequest = { answering: false };

export async function answerQuitRequest() {
  if (quitRequest.answering) return;
  quitRequest.answering = true;
  try {
    let quit = true;
    if (await hasUnwrittenWork()) quit = await confirmYes(msg('confirm.close'), msg('confirm.close.action'));
    try {
      await (quit ? backend.quitConfirmed() : backend.quitCancelled());
    } catch {
      // the app keeps its own mark
    }
  } finally {
    quitRequest.answering = false;
  }
}

export function listenForQuit() {
  // A self-update's restart loses the same work a quit does.
  places.registerUnwrittenCheck(hasUnwrittenWork);
  try {
    globalThis.korvenHost.listen('quit-requested', () => {
      answerQuitRequest();
    });
    globalThis.korvenHost.listen('bridge-ended', () => noteAppEnded());
  } catch {
    // the web version has no app to ask
  }
}

export function onBeforeUnload(event) {
  const unsaved = store.dirty || editPending() || hasRefusedFields() || connectedDevices().some((u) => u.dirty);
  if (!isDesktop() && unsaved) {
    event.preventDefault();
    event.returnValue = msg('web.leave');
    return msg('web.leave');
  }
  stopDevicePolling();
  places.stopMidiInputPoll();
  places.stopFirmwareStatusPoll();
  places.stopCalibrationPoll();
  places.stopInspectionPoll();
  places.stopOscTrafficPoll();
  places.stopBridgeLogPoll();
  return undefined;
}
