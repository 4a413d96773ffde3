// One long task at a time: edit batches, undo and redo, writes, file loads, unit
// switches. What waits runs in the order it began waiting.

import { store, requestRender } from '../store/store.js';
import { errorNotice, isTransportError } from '../store/errors.js';

// The task running (its promise) and whether it is an edit batch; the wiring that tells
// when transport errors are expected.
const busy = { running: null, batch: false, quietTransport: () => false };

// While a firmware update runs the unit vanishes on purpose; its transport errors say nothing new.
export function setTransportErrorsQuiet(predicate) {
  busy.quietTransport = predicate;
}

export function busyRunning() {
  return busy.running !== null;
}

export function editBatchRunning() {
  return busy.running !== null && busy.batch;
}

// A task asked for while another runs is dropped: its promise resolves at once.
export function runBusy(task, { editBatch = false } = {}) {
  if (busy.running) return Promise.resolve();
  const shownAtStart = store.notice;
  store.busy = true;
  busy.batch = editBatch;
  let finish;
  busy.running = new Promise((resolve) => (finish = resolve));
  const done = busy.running;
  (async () => {
    try {
      requestRender();
      await task();
      const n = store.notice;
      if (n && n === shownAtStart && n.tone === 'error' && !n.action) store.notice = null;
    } catch (error) {
      if (!(isTransportError(error) && busy.quietTransport())) store.notice = errorNotice(error);
    } finally {
      store.busy = false;
      busy.batch = false;
      busy.running = null;
      requestRender();
      finish();
    }
  })();
  return done;
}

// Queued instead of dropped: waits until nothing runs, then runs as a busy task.
export async function afterBusy(task, options) {
  while (busy.running) await busy.running;
  return runBusy(task, options);
}

// Resolves once no busy task runs.
export async function busyIdle() {
  while (busy.running) await busy.running;
}
