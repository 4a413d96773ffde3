// The light preview of the Device page: the editing preset's background light and
// key-press effects, drawn on the panel at most every 15 ms and only while
// something changed or still moves.

import { store } from '../store/store.js';
import { keyIds } from '../widgets/geometry.js';
import { presetOrDefault } from '../editor/defaults.js';
import { anyOverride, effectsRunning, previewColours, pushPress } from '../editor/lightPreview.js';

export const LIGHT_FRAME_MS = 15;

// The preview's own state: the presses it still shows, a formula typed and not yet
// taken ({ preset, code }), and whether the next frame must draw.
const light = { presses: [], typed: null, dirty: true };
const clock = () => performance.now();

function pageTime() {
  return Math.floor(clock());
}

function keyLed(preset, id) {
  const key = preset && Array.isArray(preset.key) ? preset.key.find((k) => k.id === id) : null;
  return key ? key.led ?? null : null;
}

// The preset the light is previewed from, with a typed formula in place of its own.
export function previewPreset() {
  const preset = presetOrDefault(store.config && store.config.preset, store.editingPreset);
  if (!light.typed || light.typed.preset !== store.editingPreset) return preset;
  return { ...preset, ambient: { ...(preset.ambient || {}), kind: 'code', code: light.typed.code } };
}

export function previewCode(code) {
  const next = code === null || code === undefined ? null : { preset: store.editingPreset, code };
  if (JSON.stringify(next) !== JSON.stringify(light.typed)) light.dirty = true;
  light.typed = next;
}

function lightSettings(preset, now) {
  return {
    effect: preset.effect ?? null,
    ambient: preset.ambient ?? null,
    pressOverrideOf: (id) => keyLed(preset, id)?.press ?? 'preset',
    now,
  };
}

function note(id, release) {
  const preset = previewPreset();
  const atMs = pageTime();
  // The unit keeps 16 presses and only those that light; so does the preview.
  light.presses = pushPress(light.presses, { key: id, release, atMs }, lightSettings(preset, atMs));
  light.dirty = true;
}

export function notePress(id) {
  note(id, false);
}

export function noteRelease(id) {
  note(id, true);
}

export function lightPresses() {
  return light.presses;
}

export function lightPreviewColors() {
  const preset = previewPreset();
  return previewColours(preset, keyIds, pageTime(), light.presses, (id) => keyLed(preset, id));
}

export function lightAnimated() {
  const preset = previewPreset();
  const kind = preset.ambient?.kind ?? 'none';
  if (kind !== 'none' && kind !== 'solid') return true;
  const overrideOf = (id) => keyLed(preset, id)?.press ?? 'preset';
  return effectsRunning(preset.effect, preset.ambient, light.presses, pageTime(), overrideOf, anyOverride(keyIds, overrideOf));
}

export function markLightDirty() {
  light.dirty = true;
}

export function runLightLoop(draw, active) {
  let last = -Infinity;
  const frame = () => {
    const now = clock();
    if (now - last >= LIGHT_FRAME_MS && (light.dirty || (active() && lightAnimated()))) {
      last = now;
      light.dirty = false;
      draw();
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
