// The edit queues: editors hand in small edit functions; one batch at a time is
// applied to a copy of the document and sent whole (`config_set`, `mapping_set`).
// Each edit is bound to the render that drew its control, so an edit made for
// another unit, or for rows that have since moved, is refused instead of landing
// on the wrong record.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import {
  store,
  connectionGeneration,
  requestRender,
  setHistoryHooks,
  takeDraft,
  takeMappingDraft,
} from '../store/store.js';
import { afterBusy, busyRunning, editBatchRunning } from './busy.js';
import { mapSnapshots, recordStep } from './history.js';

function makeQueue(kind) {
  return { kind, edits: [], scheduled: false, promise: null, rows: 0, batchRemovals: 0, pending: 0, sinceBatch: 0 };
}

// The two edit queues, and what the controls on screen were drawn from.
const editing = {
  queues: { config: makeQueue('config'), mapping: makeQueue('mapping') },
  context: { generation: connectionGeneration.current, editingPreset: store.editingPreset, rows: { config: 0, mapping: 0 } },
};

// Taken at the end of every render: what the controls on screen were drawn from.
export function takeEditContext() {
  editing.context = {
    generation: connectionGeneration.current,
    editingPreset: store.editingPreset,
    rows: { config: editing.queues.config.rows, mapping: editing.queues.mapping.rows },
  };
}

export function editContext() {
  return editing.context;
}

// Some list of the document, at any depth, is shorter than before or gone.
export function removesRow(before, after) {
  if (Array.isArray(before)) {
    if (!Array.isArray(after) || after.length < before.length) return true;
    return before.some((b, i) => removesRow(b, after[i]));
  }
  if (before !== null && typeof before === 'object') {
    const other = after !== null && typeof after === 'object' && !Array.isArray(after) ? after : {};
    return Object.keys(before).some((k) => removesRow(before[k], other[k]));
  }
  return false;
}

function countRows(kind, before, after, fromQueue) {
  const q = editing.queues[kind];
  if (fromQueue) {
    q.rows += q.batchRemovals;
    q.batchRemovals = 0;
  } else if (JSON.stringify(before ?? null) !== JSON.stringify(after ?? null)) {
    q.rows += 1;
  }
}

setHistoryHooks({ record: recordStep, changed: countRows, mapSnapshots });

function documentOf(kind) {
  return kind === 'config' ? store.config : store.mapping;
}

function withPreset(preset, fn) {
  const kept = store.editingPreset;
  store.editingPreset = preset;
  try {
    return fn();
  } finally {
    store.editingPreset = kept;
  }
}

function applyBound(q, entry, doc) {
  const ctx = entry.ctx;
  if (ctx.generation !== connectionGeneration.current) throw new Error('made for another device');
  if (q.rows + q.batchRemovals !== ctx.rows[q.kind]) throw new Error('made before a row was removed');
  withPreset(ctx.editingPreset, () => entry.edit(doc));
}

async function sendDocument(kind, doc, fromQueue) {
  if (kind === 'config') {
    const at = connectionGeneration.current;
    const answer = await backend.configSet(doc);
    if (!connectionGeneration.isCurrent(at)) return;
    takeDraft(answer, { fromQueue });
  } else {
    takeMappingDraft(await backend.mappingSet(doc), { fromQueue });
  }
  requestRender();
}

async function runBatch(q) {
  const entries = q.edits;
  q.edits = [];
  q.scheduled = false;
  const taken = q.sinceBatch;
  q.sinceBatch = 0;
  let failed = 0;
  try {
    const start = documentOf(q.kind);
    if (q.kind === 'config' && !start) {
      failed = entries.length;
      return;
    }
    let current = structuredClone(start);
    let applied = 0;
    for (const entry of entries) {
      const next = structuredClone(current);
      try {
        applyBound(q, entry, next);
      } catch {
        failed += 1;
        continue;
      }
      if (removesRow(current, next)) q.batchRemovals += 1;
      current = next;
      applied += 1;
    }
    if (applied > 0) await sendDocument(q.kind, current, true);
  } catch (error) {
    q.batchRemovals = 0;
    failed = 0;
    throw error;
  } finally {
    q.pending = Math.max(0, q.pending - taken);
    if (failed > 0) store.notice = { tone: 'error', text: msg('edit.failed', { n: failed }) };
  }
}

function queueEdit(q, edit) {
  const ctx = editing.context;
  const doc = documentOf(q.kind);
  if (doc) {
    let removes = false;
    try {
      const trial = structuredClone(doc);
      edit(trial);
      removes = removesRow(doc, trial);
    } catch {
      // refused edits are counted when their batch runs
    }
    if (removes) {
      q.pending += 1;
      q.sinceBatch += 1;
      requestRender();
    }
  }
  q.edits.push({ edit, ctx });
  if (!q.scheduled) {
    q.scheduled = true;
    q.promise = afterBusy(() => runBatch(q), { editBatch: true });
  }
  return q.promise;
}

export function queueConfigEdit(edit) {
  return queueEdit(editing.queues.config, edit);
}

export function queueMappingEdit(edit) {
  return queueEdit(editing.queues.mapping, edit);
}

// One edit sent at once, inside a busy task (whole-preset operations, calibration).
export async function editConfig(edit, fromQueue = false) {
  if (!store.config) return;
  const doc = structuredClone(store.config);
  edit(doc);
  await sendDocument('config', doc, fromQueue);
}

export async function editMapping(edit, fromQueue = false) {
  const doc = structuredClone(store.mapping);
  edit(doc);
  await sendDocument('mapping', doc, fromQueue);
}

// Edits handed in and not yet answered by the app.
export function editsWaiting() {
  return editing.queues.config.scheduled || editing.queues.mapping.scheduled || editBatchRunning();
}

export function pendingRemovals() {
  return editing.queues.config.pending + editing.queues.mapping.pending;
}

export function inputMustWait() {
  if (store.page === 'inspect') return false;
  return (busyRunning() && !editBatchRunning()) || pendingRemovals() > 0;
}

// The rows versions, for places that keep typed values across renders.
export function rowsVersions() {
  return { config: editing.queues.config.rows, mapping: editing.queues.mapping.rows };
}
