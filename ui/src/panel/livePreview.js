// The live preview: while live mode is on, the unwritten draft plays on the unit.
// Requests are gathered for 40 ms and one push runs at a time; a reload of what the
// unit stores holds pushes back until it is taken.

import { backend } from '../backend/index.js';
import { store, connectionGeneration, draftsTaken, errorText, requestRender, takeFollowStored } from '../store/index.js';

export const GATHER_MS = 40;

let again = false;
let running = false;
let timer = null;
let lastKey = '';
let following = null;

export function previewKey() {
  if (!store.connection || !store.config || !store.liveMode) return '';
  if (store.calibrating !== undefined && store.calibrating !== null && store.calibrating === connectionGeneration.current) return '';
  return [connectionGeneration.current, store.editingPreset, draftsTaken()].join('|');
}

async function pushLoop() {
  timer = null;
  if (running) return;
  if (following) {
    again = true;
    return;
  }
  running = true;
  try {
    while (again) {
      again = false;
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
      lastKey = key;
      const before = store.preview;
      store.preview = answer;
      const moved = !before || before.status !== answer.status || (answer.status === 'live' && before.preset !== answer.preset);
      if (moved) requestRender();
    }
  } finally {
    running = false;
  }
}

export function requestPreview() {
  again = true;
  if (timer !== null || running) return;
  timer = setTimeout(pushLoop, GATHER_MS);
}

// A render listener: a new key (unit, preset or draft) asks for a push.
export function watchPreviewKey() {
  const key = previewKey();
  if (key === '') {
    lastKey = '';
    if (!store.connection) store.preview = null;
    return;
  }
  if (key !== lastKey) requestPreview();
}

async function followStored() {
  while (following) await following;
  following = (async () => {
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
  await following;
  following = null;
  requestPreview();
}

export function previewEnded(reason) {
  if (reason === 0) return;
  lastKey = '';
  if (reason === 3) followStored();
  else if (reason !== 2) requestPreview();
}

export function pushPreviewAgain() {
  lastKey = '';
  requestPreview();
}

export function stopPreview() {
  lastKey = '';
  store.preview = null;
  Promise.resolve()
    .then(() => backend.previewStop())
    .catch(() => {});
}

export function previewBusy() {
  return running || timer !== null || following !== null;
}
