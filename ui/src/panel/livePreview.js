// The live preview: while live mode is on, the unwritten draft plays on the unit.
// Requests are gathered for 40 ms and one push runs at a time; a reload of what the
// unit stores holds pushes back until it is taken.

import { backend } from '../backend/index.js';
import { store, connectionGeneration, draftsTaken, errorText, requestRender, takeFollowStored } from '../store/index.js';

export const GATHER_MS = 40;

// The pusher's own state: a push asked for, one running, the gather timer, the key last
// pushed and a reload of what the unit stores in flight.
const preview = { again: false, running: false, timer: null, lastKey: '', following: null };

export function previewKey() {
  if (!store.connection || !store.config || !store.liveMode) return '';
  if (store.calibrating !== undefined && store.calibrating !== null && store.calibrating === connectionGeneration.current) return '';
  return [connectionGeneration.current, store.editingPreset, draftsTaken()].join('|');
}

async function pushLoop() {
  preview.timer = null;
  if (preview.running) return;
  if (preview.following) {
    preview.again = true;
    return;
  }
  preview.running = true;
  try {
    while (preview.again) {
      preview.again = false;
      const key = previewKey();
      if (!key) break;
      const at = connectionGeneration.current;
      let answer;
      try {
        answer = await backend.previewPush(store.editingPreset);
      } catch (error) {
        answer = { status: 'error', message: errorText(error) };
      }
      if (!connectionGeneration.isCurrent(at) || !store.connection) continue;
      preview.lastKey = key;
      const before = store.preview;
      store.preview = answer;
      const moved = !before || before.status !== answer.status || (answer.status === 'live' && before.preset !== answer.preset);
      if (moved) requestRender();
    }
  } finally {
    preview.running = false;
  }
}

export function requestPreview() {
  preview.again = true;
  if (preview.timer !== null || preview.running) return;
  preview.timer = setTimeout(pushLoop, GATHER_MS);
}

// A render listener: a new key (unit, preset or draft) asks for a push.
export function watchPreviewKey() {
  const key = previewKey();
  if (key === '') {
    preview.lastKey = '';
    if (!store.connection) store.preview = null;
    return;
  }
  if (key !== preview.lastKey) requestPreview();
}

async function followStored() {
  while (preview.following) await preview.following;
  preview.following = (async () => {
    const at = connectionGeneration.current;
    try {
      const answer = await backend.configFollowStored();
      if (connectionGeneration.isCurrent(at) && store.connection) {
        takeFollowStored(answer);
        requestRender();
      }
    } catch {
      // the next preview push says what the unit thinks
    }
  })();
  await preview.following;
  preview.following = null;
  requestPreview();
}

export function previewEnded(reason) {
  if (reason === 0) return;
  preview.lastKey = '';
  if (reason === 3) followStored();
  else if (reason !== 2) requestPreview();
}

export function pushPreviewAgain() {
  preview.lastKey = '';
  requestPreview();
}

export function stopPreview() {
  preview.lastKey = '';
  store.preview = null;
  Promise.resolve()
    .then(() => backend.previewStop())
    .catch(() => {});
}

export function previewBusy() {
  return preview.running || preview.timer !== null || preview.following !== null;
}
