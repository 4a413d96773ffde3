// Undo and redo over whole documents: each step is a copy of the configuration or
// the mapping before a change. Queued edits close together merge into one step.

import { backend } from '../backend/index.js';
import { store, connectionGeneration, takeDraft, takeMappingDraft } from '../store/store.js';
import { afterBusy } from './busy.js';

export const UNDO_LIMIT = 100;
export const MERGE_MS = 500;

const copy = (v) => structuredClone(v);

// One history: its two stacks belong to the connection they were made on.
export function createHistory({ clock = () => performance.now() } = {}) {
  const state = {
    undo: [],
    redo: [],
    owner: connectionGeneration.current,
    lastMergeable: null, // { kind, at }
    replaying: false,
  };

  function record(kind, before, after, fromQueue) {
    if (state.owner !== connectionGeneration.current) {
      state.undo.length = 0;
      state.redo.length = 0;
      state.owner = connectionGeneration.current;
      return;
    }
    if (!fromQueue) state.lastMergeable = null;
    if (before === null || before === undefined || state.replaying) return;
    if (JSON.stringify(before) === JSON.stringify(after)) return;
    const now = clock();
    const last = state.lastMergeable;
    const merges = fromQueue && state.undo.length > 0 && last && last.kind === kind && now - last.at <= MERGE_MS;
    if (!merges) {
      state.undo.push({ kind, value: copy(before) });
      if (state.undo.length > UNDO_LIMIT) state.undo.shift();
    }
    state.lastMergeable = fromQueue ? { kind, at: now } : null;
    state.redo.length = 0;
  }

  // Snapshots follow changes that come from outside the page (calibration, the unit's own edits).
  function mapSnapshots(kind, fn) {
    for (const stack of [state.undo, state.redo]) {
      for (const step of stack) if (step.kind === kind) step.value = fn(step.value);
    }
  }

  function belongsHere() {
    return state.owner === connectionGeneration.current;
  }

  function canUndo() {
    return state.undo.length > 0 && belongsHere();
  }

  function canRedo() {
    return state.redo.length > 0 && belongsHere();
  }

  function depth() {
    return { undo: state.undo.length, redo: state.redo.length };
  }

  async function replay(from, to) {
    const n = store.notice;
    if (n && !n.action) store.notice = null;
    const step = from.pop();
    state.replaying = true;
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
      state.replaying = false;
      state.lastMergeable = null;
    }
  }

  async function undoOrRedo(which) {
    const at = connectionGeneration.current;
    await afterBusy(async () => {
      if (!connectionGeneration.isCurrent(at)) return;
      if (which === 'redo') {
        if (canRedo()) await replay(state.redo, state.undo);
      } else if (canUndo()) {
        await replay(state.undo, state.redo);
      }
    });
  }

  return { record, mapSnapshots, canUndo, canRedo, depth, undoOrRedo };
}

// The page's history; the store records into it (see frame/queue.js).
const history = createHistory();

export const recordStep = history.record;
export const mapSnapshots = history.mapSnapshots;
export const canUndo = history.canUndo;
export const canRedo = history.canRedo;
export const historyDepth = history.depth;
export const undoOrRedo = history.undoOrRedo;
