// Copying controls and pasting them onto others of the same kind, wholly or in
// part, and resetting them to their slot's starting preset. Pure over the document;
// the page-wide clipboard lives here.

import { store } from '../store/store.js';
import { editFader, editKey, editPot, editPreset, faderOf, keyOf, potOf, presetOrDefault, rescale, startingPreset } from './defaults.js';

const RESPONSE = ['curve', 'curve_left', 'invert', 'pickup', 'dead_low', 'dead_high', 'dead_center', 'detent_snap', 'min', 'max'];
const LIGHT = ['led', 'feedback'];
const KEY_GROUPS = [
  ['pad:1:1', 'pad:1:2', 'pad:1:3', 'pad:1:4', 'pad:2:1', 'pad:2:2', 'pad:2:3', 'pad:2:4',
    'pad:3:1', 'pad:3:2', 'pad:3:3', 'pad:3:4', 'pad:4:1', 'pad:4:2', 'pad:4:3', 'pad:4:4'],
  ['fn:1', 'fn:2', 'fn:3', 'fn:4'],
  ['ch:1', 'ch:2', 'ch:3', 'ch:4'],
];

export function clipboard() {
  return store.clipboard;
}

export function clearClipboard() {
  store.clipboard = null;
}

function idField(kind) {
  return kind === 'key' ? 'id' : 'index';
}

function readRecord(preset, kind, id) {
  if (kind === 'fader') return faderOf(preset, Number(id));
  if (kind === 'pot') return potOf(preset, Number(id));
  return keyOf(preset, id);
}

function editRecord(preset, kind, id) {
  if (kind === 'fader') return editFader(preset, Number(id));
  if (kind === 'pot') return editPot(preset, Number(id));
  return editKey(preset, id);
}

/** ids are in panel order already. */
export function copyControls(config, n, kind, ids) {
  if (!['fader', 'pot', 'key'].includes(kind) || ids.length === 0) return false;
  const preset = presetOrDefault(config?.preset, n);
  const values = ids.map((id) => {
    const copy = structuredClone(readRecord(preset, kind, id));
    delete copy[idField(kind)];
    return copy;
  });
  store.clipboard = { kind, values, ids: [...ids] };
  return true;
}

export function canPaste(kind) {
  const clip = store.clipboard;
  return Boolean(clip && clip.kind === kind && clip.values.length > 0);
}

/** Which target gets which value; targets may grow from one key along its group. */
export function pairTargets(kind, ids, count) {
  if (count === 1) return ids.map((id) => ({ id, value: 0 }));
  if (ids.length === 1) {
    if (kind !== 'key') return [{ id: ids[0], value: 0 }];
    const group = KEY_GROUPS.find((g) => g.includes(ids[0])) ?? [ids[0]];
    const from = group.indexOf(ids[0]);
    return group.slice(from, from + count).map((id, k) => ({ id, value: k }));
  }
  return ids.map((id, k) => ({ id, value: k % count }));
}

function fieldsFor(kind, part, value) {
  const names = Object.keys(value);
  if (part === 'all') return names;
  const special = kind === 'key' ? LIGHT : RESPONSE;
  if (part === 'light' || part === 'response') return special;
  return names.filter((f) => !special.includes(f));
}

function pasteOne(target, value, kind, part) {
  const id = idField(kind);
  const fields = fieldsFor(kind, part, value);
  const wasResolution = target.resolution ?? '7bit';
  if (part === 'all') {
    for (const f of Object.keys(target)) if (f !== id && !(f in value)) delete target[f];
  } else {
    for (const f of fields) if (f !== id && !(f in value)) delete target[f];
  }
  for (const f of fields) if (f !== id && f in value) target[f] = structuredClone(value[f]);
  if (kind === 'key') return;
  if (part === 'response') {
    for (const f of ['min', 'max']) if (target[f] !== undefined && target[f] !== null) target[f] = rescale(target[f], value.resolution ?? '7bit', target.resolution ?? '7bit');
  } else if (part === 'midi') {
    for (const f of ['min', 'max']) if (target[f] !== undefined && target[f] !== null) target[f] = rescale(target[f], wasResolution, target.resolution ?? '7bit');
  }
}

/** Pastes the clipboard onto preset n; answers the targets, or null when nothing fits. */
export function pasteInto(config, n, kind, ids, part = 'all') {
  if (!canPaste(kind) || ids.length === 0) return null;
  const clip = store.clipboard;
  const pairs = pairTargets(kind, ids, clip.values.length);
  const preset = editPreset(config, n);
  for (const { id, value } of pairs) pasteOne(editRecord(preset, kind, id), clip.values[value], kind, part);
  return pairs.map((p) => p.id);
}

export function resetInto(config, n, kind, ids) {
  const start = startingPreset(n);
  const preset = editPreset(config, n);
  const field = idField(kind);
  for (const id of ids) {
    const target = editRecord(preset, kind, id);
    const source = readRecord(start, kind, id);
    for (const f of Object.keys(target)) if (f !== field) delete target[f];
    for (const [f, v] of Object.entries(source)) if (f !== field) target[f] = structuredClone(v);
  }
}
