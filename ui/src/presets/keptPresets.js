// The user's kept lists ("presets" and "looks"), read once per page and held in memory.
// A list in memory changes only after the app has stored the new one.

import { backend, CommandError } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, errorText } from '../store/index.js';

const KEYS = ['presets', 'looks'];

function unreadable() {
  return new CommandError(msg('error.library_unreadable'), 'library_unreadable');
}

async function readList(key) {
  const text = await backend.userDataGet(key);
  if (text === null || text === undefined) return [];
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw unreadable();
  }
  if (!Array.isArray(parsed)) throw unreadable();
  return parsed;
}

// The kept lists as one page holds them: the lists read, a load running, and whether the
// last load failed (nothing is read again until the user asks).
export function createKeptLists() {
  const state = { lists: { presets: null, looks: null }, loading: null, failed: false };
  const { lists } = state;

  function retryAction() {
    return {
      label: msg('mine.retry'),
      run: () => {
        store.notice = null;
        state.failed = false;
        load();
        requestRender();
      },
    };
  }

  // Loads the lists not held yet, unless a load runs or the last one failed; resolves when done.
  function load() {
    if (state.loading) return state.loading;
    if (state.failed) return Promise.resolve();
    const missing = KEYS.filter((key) => lists[key] === null);
    if (missing.length === 0) return Promise.resolve();
    state.loading = (async () => {
      let notice = null;
      for (const key of missing) {
        try {
          lists[key] = await readList(key);
        } catch (error) {
          if (error && error.code === 'library_broken') {
            lists[key] = [];
            notice ??= { tone: 'error', text: errorText(error) };
          } else {
            state.failed = true;
            notice = { tone: 'error', text: errorText(error), action: retryAction() };
          }
        }
      }
      if (notice) store.notice = notice;
    })().finally(() => {
      state.loading = null;
      requestRender();
    });
    return state.loading;
  }

  // The "presets" list, or null while it is not available (which starts loading it).
  function presets() {
    if (lists.presets === null || lists.looks === null) load();
    return lists.presets;
  }

  function need() {
    if (lists.presets === null) throw unreadable();
    return lists.presets;
  }

  async function storeList(next) {
    await backend.userDataSet('presets', JSON.stringify(next));
    lists.presets = next;
  }

  // The new entry goes first; an entry with the same id is replaced.
  async function add(name, text, id = null) {
    const list = need();
    const entry = { id: id ?? newId(), name, saved: new Date().toISOString(), toml: text };
    await storeList([entry, ...list.filter((e) => e.id !== entry.id)]);
    return entry;
  }

  async function remove(id) {
    const list = need();
    await storeList(list.filter((e) => e.id !== id));
  }

  return { load, presets, add, remove, loading: () => state.loading !== null };
}

function newId() {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return Date.now().toString(36) + random;
}

// The page's lists.
const kept = createKeptLists();

export const loadKeptLists = kept.load;
export const keptPresets = kept.presets;
export const addKeptPreset = kept.add;
export const removeKeptPreset = kept.remove;
export const listsLoading = kept.loading;
