// The user's kept lists ("presets" and "looks"), read once per page and held in memory.
// A list in memory changes only after the app has stored the new one.

import { backend, CommandError } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, errorText } from '../store/index.js';

const KEYS = ['presets', 'looks'];
const lists = { presets: null, looks: null };
let loading = null;
let failed = false;

export function listsLoading() {
  return loading !== null;
}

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

function retryAction() {
  return {
    label: msg('mine.retry'),
    run: () => {
      store.notice = null;
      failed = false;
      loadKeptLists();
      requestRender();
    },
  };
}

// Loads the lists not held yet, unless a load runs or the last one failed; resolves when done.
export function loadKeptLists() {
  if (loading) return loading;
  if (failed) return Promise.resolve();
  const missing = KEYS.filter((key) => lists[key] === null);
  if (missing.length === 0) return Promise.resolve();
  loading = (async () => {
    let notice = null;
    for (const key of missing) {
      try {
        lists[key] = await readList(key);
      } catch (error) {
        if (error && error.code === 'library_broken') {
          lists[key] = [];
          notice ??= { tone: 'error', text: errorText(error) };
        } else {
          failed = true;
          notice = { tone: 'error', text: errorText(error), action: retryAction() };
        }
      }
    }
    if (notice) store.notice = notice;
  })().finally(() => {
    loading = null;
    requestRender();
  });
  return loading;
}

// The "presets" list, or null while it is not available (which starts loading it).
export function keptPresets() {
  if (lists.presets === null || lists.looks === null) loadKeptLists();
  return lists.presets;
}

function need() {
  if (lists.presets === null) throw unreadable();
  return lists.presets;
}

function newId() {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return Date.now().toString(36) + random;
}

async function store_(next) {
  await backend.userDataSet('presets', JSON.stringify(next));
  lists.presets = next;
}

// The new entry goes first; an entry with the same id is replaced.
export async function addKeptPreset(name, text, id = null) {
  const list = need();
  const entry = { id: id ?? newId(), name, saved: new Date().toISOString(), toml: text };
  await store_([entry, ...list.filter((e) => e.id !== entry.id)]);
  return entry;
}

export async function removeKeptPreset(id) {
  const list = need();
  await store_(list.filter((e) => e.id !== id));
}

// For tests: forget what was read.
export function resetKeptLists() {
  lists.presets = null;
  lists.looks = null;
  loading = null;
  failed = false;
}
