// The key colours of one key state across the preset, and colours being picked in a
// key editor, shown on the panel at once and sent to the unit's LEDs.

import { backend } from '../backend/index.js';
import { store, requestRender, requestLive } from '../store/store.js';
import { keyIds, ledIndex } from '../widgets/geometry.js';
import { keyOf, presetOrDefault } from '../editor/defaults.js';
import { hexToRgb } from '../editor/colour.js';

export const KEY_DEFAULTS = Object.freeze({ idle: '#0A0A0A', pressed: '#FFFFFF', host: '#0080FF' });
export const PICK_SEND_MS = 15;
export const RELEASE_AFTER_MS = 300;

// Colours being picked (for one key state), the timer of their send and a send in flight.
const picked = { state: null, colours: new Map(), sendTimer: null, inFlight: false };

export function setPreviewState(state) {
  store.keyStateShown = state;
  requestRender();
}

export function previewState() {
  return store.selection && store.selection.kind === 'key' ? store.keyStateShown : 'idle';
}

export function keyColor(mapping, state) {
  const own = mapping && mapping.led && mapping.led[state];
  return own || KEY_DEFAULTS[state];
}

export function keyStateColors(state) {
  const preset = presetOrDefault(store.config && store.config.preset, store.editingPreset);
  const out = {};
  for (const id of keyIds) {
    out[id] = state === picked.state && picked.colours.has(id) ? picked.colours.get(id) : keyColor(keyOf(preset, id), state);
  }
  return out;
}

export function previewColors() {
  return keyStateColors(previewState());
}

export function picking() {
  return picked.colours.size > 0;
}

function pushPicked() {
  picked.sendTimer = null;
  if (picked.colours.size === 0) return;
  const leds = [...picked.colours].map(([id, colour]) => {
    const [r, g, b] = hexToRgb(colour) ?? [0, 0, 0];
    return { index: ledIndex(id), r, g, b };
  });
  picked.inFlight = true;
  Promise.resolve()
    .then(() => backend.ledSet(leds))
    .catch(() => {})
    .finally(() => {
      picked.inFlight = false;
    });
}

export function pickPreview(ids, state, colour) {
  if (picked.state !== state) picked.colours.clear();
  picked.state = state;
  for (const id of ids) picked.colours.set(id, colour);
  requestLive();
  if (store.connection && picked.sendTimer === null && !picked.inFlight) picked.sendTimer = setTimeout(pushPicked, PICK_SEND_MS);
}

export function endPick() {
  if (picked.sendTimer !== null) clearTimeout(picked.sendTimer);
  picked.sendTimer = null;
  if (picked.colours.size === 0) return;
  picked.colours.clear();
  picked.state = null;
  requestLive();
  if (!store.connection) return;
  const release = () => Promise.resolve().then(() => backend.ledRelease()).catch(() => {});
  if (store.liveMode) setTimeout(release, RELEASE_AFTER_MS);
  else release();
}
