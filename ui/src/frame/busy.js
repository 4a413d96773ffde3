// One long task at a time: edit batches, undo and redo, writes, file loads, unit
// switches. What waits runs in the order it began waiting.

import { store, requestRender } from '../store/store.js';
import { errorNotice, isTransportError } from '../store/errors.js';

let running = null;
let batch = false;
let quietTransport = () => false;

// While a firmware update runs the unit vanishes on purpose; its transport errors say nothing new.
export function setTransportErrorsQuiet(predicate) {
  quietTransport = predicate;
}

export function busyRunning() {
  return running !== null;
}

export function editBatchRunning() {
  return running !== null && batch;
}

// A task asked for while another runs is dropped: its promise resolves at once.
export function runBusy(task, { editBatch = false } = {}) {
  if (running) return Promise.resolve();
  const shownAtStart = store.notice;
  store.busy = true;
  batch = editBatch;
  let finish;
  running = new Promise((resolve) => (finish = resolve));
  const done = running;
  (async () => {
    try {
      requestRender();
      await task();
      const n = store.notice;
      if (n && n === shownAtStart && n.tone === 'error' && !n.action) store.notice = null;
    } catch (error) {
      if (!(isTransportError(error) && quietTransport())) store.notice = errorNotice(error);
    } finally {
      store.busy = false;
      batch = false;
      running = null;
      requestRender();
      finish();
    }
  })();
  return done;
}

// Queued instead of dropped: waits until nothing runs, then runs as a busy task.
export async function afterBusy(task, options) {
  while (running) await running;
  return runBusy(task, options);
}

// Resolves once no busy task runs.
export async function busyIdle() {
  while (running) await running;
}
