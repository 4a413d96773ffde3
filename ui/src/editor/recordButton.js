// Recording one shortcut from the computer's keyboard into a field. One recording
// at a time, page-wide; it listens before every other key handler of the page.

import { msg } from '../messages/index.js';
import { store, requestRender } from '../store/index.js';
import { el } from '../widgets/dom.js';
import { isModifierCode, shortcutOfEvent } from './keystrokes.js';

export const UNAVAILABLE_MS = 1200;

// The recording under way: { slot, ids, preset, apply, unavailable, timer }.
const recorder = { recording: null };

export function recordingSlot() {
  return recorder.recording ? recorder.recording.slot : null;
}

function sameKeys(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function stillThere(r) {
  const s = store.selection;
  return Boolean(s && s.kind === 'key' && sameKeys(s.ids, r.ids) && store.editingPreset === r.preset);
}

function onKey(e) {
  const r = recorder.recording;
  if (!r) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
    stopRecording();
    return;
  }
  if (isModifierCode(e.code)) return;
  const shortcut = shortcutOfEvent(e);
  if (!shortcut) {
    clearTimeout(r.timer);
    r.unavailable = true;
    r.timer = setTimeout(() => {
      if (recorder.recording !== r) return;
      r.unavailable = false;
      requestRender();
    }, UNAVAILABLE_MS);
    requestRender();
    return;
  }
  stopRecording();
  if (stillThere(r)) r.apply(shortcut);
}

function onPointer(e) {
  if (!recorder.recording) return;
  if (e.target instanceof Element && e.target.closest('[data-record]')) return;
  stopRecording();
}

function onBlur() {
  if (recorder.recording) stopRecording();
}

export function stopRecording() {
  if (!recorder.recording) return;
  clearTimeout(recorder.recording.timer);
  recorder.recording = null;
  window.removeEventListener('keydown', onKey, true);
  window.removeEventListener('pointerdown', onPointer, true);
  window.removeEventListener('blur', onBlur);
  requestRender();
}

/** Called after every change of state: a recording ends when its keys or preset moved. */
export function stopRecordingIfMoved() {
  if (recorder.recording && !stillThere(recorder.recording)) stopRecording();
}

function start(slot, apply) {
  const s = store.selection;
  recorder.recording = { slot, ids: s ? [...s.ids] : [], preset: store.editingPreset, apply, unavailable: false, timer: null };
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('pointerdown', onPointer, true);
  window.addEventListener('blur', onBlur);
  requestRender();
}

export function recordButton(slot, label, apply, { disabled = false } = {}) {
  stopRecordingIfMoved();
  const mine = recorder.recording && recorder.recording.slot === slot;
  const text = mine ? (recorder.recording.unavailable ? msg('keys.record.unavailable') : msg('keys.recording')) : label;
  return el('button', {
    type: 'button',
    class: mine ? 'action primary recording' : 'action',
    'data-record': slot,
    disabled: disabled && !mine ? true : null,
    text,
    onClick: () => {
      if (recorder.recording) {
        const was = recorder.recording.slot;
        stopRecording();
        if (was === slot) return;
      }
      start(slot, apply);
    },
  });
}
