// Which controls a shift key reaches, and the page-wide shift preview key whose
// shifted layer the panel shows.

import { store, requestRender } from '../store/store.js';
import { allBits, keyOf, presetOrDefault } from './defaults.js';
import { KEY_IDS, ledIndexOf } from './keys.js';

const COUNTS = { key: 24, fader: 4, pot: 4 };
const FIELDS = { key: 'shift_keys', fader: 'shift_faders', pot: 'shift_pots' };

export function shiftMaskOf(key, kind) {
  const count = COUNTS[kind];
  const stored = key?.[FIELDS[kind]];
  return { mask: stored === undefined || stored === null ? allBits(count) : stored >>> 0, count };
}

export function shiftBitOf(kind, id) {
  if (kind === 'key') return ledIndexOf(id) ?? -1;
  const n = Number(id);
  return Number.isInteger(n) && n >= 1 && n <= COUNTS[kind] ? n - 1 : -1;
}

export function shiftReaches(key, kind, id) {
  if (!key || key.mode !== 'shift' || !(kind in COUNTS)) return false;
  if (kind === 'key' && id === key.id) return false;
  const bit = shiftBitOf(kind, id);
  const { mask, count } = shiftMaskOf(key, kind);
  return bit >= 0 && bit < count && Boolean((mask >>> bit) & 1);
}

export function shiftKeysOf(preset) {
  return KEY_IDS.map((id) => keyOf(preset, id)).filter((k) => k.mode === 'shift');
}

export function shiftKeysReaching(preset, kind, id) {
  return shiftKeysOf(preset).filter((k) => shiftReaches(k, kind, id));
}

export function shiftLabel(key) {
  return `Shift ${key?.shift_preset ?? '?'}`;
}

function bitsIn(mask, count) {
  let n = 0;
  for (let b = 0; b < count; b++) if ((mask >>> b) & 1) n++;
  return n;
}

export function shiftReachText(key) {
  const own = ledIndexOf(key.id);
  let keys = shiftMaskOf(key, 'key').mask;
  if (own !== null) keys &= ~(1 << own);
  const parts = [
    [bitsIn(keys >>> 0, 24), 'key'],
    [bitsIn(shiftMaskOf(key, 'fader').mask, 4), 'fader'],
    [bitsIn(shiftMaskOf(key, 'pot').mask, 4), 'knob'],
  ]
    .filter(([n]) => n > 0)
    .map(([n, word]) => `${n} ${word}${n === 1 ? '' : 's'}`);
  return parts.length ? parts.join(', ') : 'nothing';
}

export function shiftPreviewKey() {
  return store.shiftPreviewKey;
}

export function setShiftPreviewKey(id) {
  store.shiftPreviewKey = id ?? null;
  requestRender();
}

/** The panel's view: the shift keys of a preset with their records. */
export function panelShiftKeys(preset) {
  return shiftKeysOf(preset ?? presetOrDefault(null, 1)).map((k) => ({ id: k.id, action: k }));
}
