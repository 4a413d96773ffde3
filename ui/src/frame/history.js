// Undo and redo over whole documents: each step is a copy of the configuration or
// the mapping before a change. Queued edits close together merge into one step.

import { backend } from '../backend/index.js';
import { store, connectionGeneration, takeDraft, takeMappingDraft } from '../store/store.js';
import { afterBusy } from './busy.js';

export const UNDO_LIMIT = 100;
export const MERGE_MS = 500;

let clock = () => performance.now();

// Tests drive time by hand.
export function setHistoryClock(fn) {
  clock = fn;
}

const undoStack = [];
const redoStack = [];
let owner = connectionGeneration.current;
let lastMergeable = null; // { kind, at }
let replaying = false;

const copy = (v) => structuredClone(v);

export function recordStep(kind, before, after, fromQueue) {
  if (owner !== connectionGeneration.current) {
    undoStack.length = 0;
    redoStack.length = 0;
    owner = connectionGeneration.current;
    return;
  }
  if (!fromQueue) lastMergeable = null;
  if (before === null || before === undefined || replaying) return;
  if (JSON.stringify(before) === JSON.stringify(after)) return;
  const now = clock();
  const merges =
    fromQueue && undoStack.length > 0 && lastMergeable && lastMergeable.kind === kind && now - lastMergeable.at <= MERGE_MS;
  if (!merges) {
    undoStack.push({ kind, value: copy(before) });
    if (undoStack.length > UNDO_LIMIT) undoStack.shift();
  }
  lastMergeable = fromQueue ? { kind, at: now } : null;
  redoStack.length = 0;
}

// Snapshots follow changes that come from outside the page (calibration, the unit's own edits).
export function mapSnapshots(kind, fn) {
  for (const stack of [undoStack, redoStack]) {
    for (const step of stack) if (step.kind === kind) step.value = fn(step.value);
  }
}

function belongsHere() {
  return owner === connectionGeneration.current;
}

export function canUndo() {
  return undoStack.length > 0 && belongsHere();
}

export function canRedo() {
  return redoStack.length > 0 && belongsHere();
}

export function historyDepth() {
  return { undo: undoStack.length, redo: redoStack.length };
}

async function replay(from, to) {
  const n = store.notice;
  if (n && !n.action) store.notice = null;
  const step = from.pop();
  replaying = true;
  try {
    if (step.kind === 'config') {
      if (!store.config) return;
      to.push({ kind: 'config', value: copy(store.config) });
      const at = connectionGeneration.current;
      const answer = await backend.configSet(step.value);
      if (connectionGeneration.isCurrent(at)) takeDraft(answer);
    } else {
      to.push({ kind: 'mapping', value: copy(store.mapping) });
      takeMappingDraft(await backend.mappingSet(step.value));
    }
  } finally {
    replaying = false;
    lastMergeable = null;
  }
}

async function undo() {
  if (canUndo()) await replay(undoStack, redoStack);
}

async function redo() {
  if (canRedo()) await replay(redoStack, undoStack);
}

export async function undoOrRedo(which) {
  const at = connectionGeneration.current;
  await afterBusy(async () => {
    if (!connectionGeneration.isCurrent(at)) return;
    await (which === 'redo' ? redo() : undo());
  });
}

// For tests: a page with no history.
export function resetHistory() {
  undoStack.length = 0;
  redoStack.length = 0;
  owner = connectionGeneration.current;
  lastMergeable = null;
  replaying = false;
}
