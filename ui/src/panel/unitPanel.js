// The unit panel beside every page: what the drawing shows (labels, colours,
// positions, values, the OLED), how clicks and drags on it act, and how a control
// moved on screen is played on the unit.

import { backend, isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import {
  store,
  connectionGeneration,
  onRender,
  draftsTaken,
  faderCount,
  potCount,
  requestLive,
  select,
  selectMany,
  setTouchSelect,
  showError,
} from '../store/index.js';
import { el, morph } from '../widgets/dom.js';
import { onOffSwitch } from '../widgets/fields.js';
import { keyIds } from '../widgets/geometry.js';
import { makerMark } from '../art/artwork.js';
import { places } from '../frame/places.js';
import { connectUsb } from '../frame/devices.js';
import { keepInPlace } from '../frame/focus.js';
import { drawPanel, panelRoot } from './draw.js';
import { previewColors, previewState, picking } from './keyPreview.js';
import { lightPreviewColors, notePress, noteRelease } from './lightLoop.js';
import { clearScales, reports, now } from './reports.js';
import { pressOnUnit } from './presses.js';

export const PRODUCT_PAGE = 'https://ostrelwerk.app/korven/';
export const PUSH_EVERY_MS = 16;

// The panel's own state: the drawing and what it was drawn from, its kept elements, the
// screen moves waiting for their turn to the unit, and the shown preset it watches.
const panel = {
  cached: { key: null, handle: null },
  device: null,
  frame: null,
  below: null,
  moreWatched: false,
  waiting: new Map(), // control key -> { kind, index, value }
  lastPush: -Infinity,
  pushTimer: null,
  watched: { generation: connectionGeneration.current, preset: null },
};

export function touchSelectOn() {
  return store.touchSelect;
}

export function shownPreset() {
  if (store.liveMode && store.preview && store.preview.status === 'live') return store.editingPreset;
  if (reports.playingPreset) return reports.playingPreset;
  const active = store.config && store.config.device && store.config.device.active_preset;
  return active || 1;
}

function shownMappings() {
  const preset = places.presetOf(store.config && store.config.preset, shownPreset());
  return { fader: (n) => places.faderMapping(preset, n), pot: (n) => places.potMapping(preset, n) };
}

// The full scale a fader or knob's value is counted in.
export function fullScaleOf(kind, n) {
  const key = `${kind}:${n}`;
  if (reports.fullScales.has(key)) return reports.fullScales.get(key);
  if (!store.config) return 127;
  const mapping = shownMappings()[kind](n);
  return mapping && mapping.resolution === '14bit' ? 16383 : 127;
}

export function panelValues() {
  if (!store.connection) return {};
  const out = {};
  const mappings = shownMappings();
  const positionOf = (kind, n) => {
    const key = `${kind}:${n}`;
    if (reports.deviceValues.has(key)) return reports.deviceValues.get(key);
    const list = kind === 'fader' ? store.live.faders : store.live.pots;
    return typeof list[n - 1] === 'number' ? list[n - 1] : 0.5;
  };
  for (let n = 1; n <= faderCount(); n++) out[`fader:${n}`] = String(Math.round(positionOf('fader', n) * fullScaleOf('fader', n)));
  for (let n = 1; n <= potCount(); n++) {
    const mapping = store.config ? mappings.pot(n) : null;
    const full = fullScaleOf('pot', n);
    const position = positionOf('pot', n);
    if (mapping && mapping.mode === 'split') {
      out[`pot:${n}`] = reports.splitLeft.has(n) ? `L${reports.splitLeft.get(n)}` : String(Math.round(Math.max(0, position - 0.5) * 2 * full));
    } else {
      out[`pot:${n}`] = String(Math.round(position * full));
    }
  }
  return out;
}

// --- playing the unit from the screen ------------------------------------------------


function adcMax() {
  const c = store.connection && store.connection.capabilities;
  return c && c.adc_max ? c.adc_max : 4095;
}

// Sent as it is taken, not a task later: the spacing holds between the calls themselves.
function sendToUnit(kind, index, value) {
  try {
    backend.simulateControl(kind, index, value).catch(() => {});
  } catch {
    // no backend to play: the screen still moves
  }
}

function sendWaiting() {
  panel.pushTimer = null;
  // A timer can fire a little early (a runtime's clock is coarser than now()): wait out the rest.
  const rest = panel.lastPush + PUSH_EVERY_MS - now();
  if (rest > 0) {
    panel.pushTimer = setTimeout(sendWaiting, rest);
    return;
  }
  const first = panel.waiting.entries().next();
  if (first.done) return;
  const [key, item] = first.value;
  panel.waiting.delete(key);
  panel.lastPush = now();
  sendToUnit(item.kind, item.index + 1, Math.round(item.value * adcMax()));
  if (panel.waiting.size > 0) panel.pushTimer = setTimeout(sendWaiting, PUSH_EVERY_MS);
}

export function moveControlOnScreen(kind, index, value) {
  if (kind === 0 || kind === 1) {
    const name = kind === 0 ? 'fader' : 'pot';
    const list = kind === 0 ? store.live.faders : store.live.pots;
    list[index] = value;
    reports.screenMoves.set(`${name}:${index + 1}`, now());
    requestLive();
    panel.waiting.delete(`${name}:${index + 1}`);
    panel.waiting.set(`${name}:${index + 1}`, { kind, index, value });
    if (panel.pushTimer !== null) return;
    const rest = panel.lastPush + PUSH_EVERY_MS - now();
    if (rest <= 0) sendWaiting();
    else panel.pushTimer = setTimeout(sendWaiting, rest);
    return;
  }
  if (kind === 2) store.live.keys[index] = value !== 0;
  pressOnUnit(kind, index, value !== 0);
}

export function panelSelect(kind, id, modifiers = {}) {
  if (kind === 'key' && !modifiers.toggle && !modifiers.range) {
    notePress(id);
    setTimeout(() => noteRelease(id), 160);
  }
  select(kind, id, modifiers);
}

function textFieldFocused() {
  const a = globalThis.document && document.activeElement;
  if (!a) return false;
  return a.tagName === 'TEXTAREA' || (a.tagName === 'INPUT' && ['text', 'number', 'search', ''].includes((a.getAttribute('type') || '').toLowerCase()));
}

export function offerTouchSelect(kind, id) {
  if (!store.touchSelect || store.performing || store.page !== 'edit') return;
  const c = store.connection;
  if (!c || !c.description || c.description.simulated !== false || textFieldFocused()) return;
  const s = store.selection;
  if (s && s.kind === kind && s.ids.length === 1 && s.ids[0] === id) return;
  select(kind, id);
}

// --- what the drawing shows -----------------------------------------------------------

function ledChoice() {
  if (store.performing && store.live.display) return places.displayLedColors(store.live.display);
  if (store.page === 'device') return lightPreviewColors();
  if (picking()) return previewColors();
  return null;
}

function livePositions() {
  if (!(store.performing && store.connection)) return {};
  return { faderPositions: store.live.faders, potPositions: store.live.pots };
}

function shiftLabels(labels, editedKey) {
  const preset = places.presetOf(store.config && store.config.preset, store.editingPreset);
  const entry = places.shiftKeys(preset).find((s) => s.id === editedKey);
  const action = entry ? entry.action : null;
  const shiftPreset = action && action.shift_preset;
  if (!shiftPreset) return labels;
  const theirs = store.labels === 'osc' ? places.oscLabels() : places.midiLabels(shiftPreset);
  const out = {};
  const all = [
    ...Array.from({ length: faderCount() }, (_, i) => ['fader', String(i + 1)]),
    ...Array.from({ length: potCount() }, (_, i) => ['pot', String(i + 1)]),
    ...keyIds.map((id) => ['key', id]),
  ];
  for (const [kind, id] of all) {
    const name = `${kind}:${id}`;
    if (kind === 'key' && id === editedKey) out[name] = labels[name];
    else if (places.shiftTargets(action, kind, id)) out[name] = theirs[name] ?? labels[name];
    else out[name] = '—';
  }
  return out;
}

function shiftMarks() {
  const preset = places.presetOf(store.config && store.config.preset, store.editingPreset);
  const sources = places.shiftKeys(preset);
  const targets = { key: [], fader: [], pot: [] };
  const ids = {
    key: keyIds,
    fader: Array.from({ length: faderCount() }, (_, i) => String(i + 1)),
    pot: Array.from({ length: potCount() }, (_, i) => String(i + 1)),
  };
  for (const kind of Object.keys(targets)) {
    targets[kind] = ids[kind].filter((id) => sources.some((s) => places.shiftTargets(s.action, kind, id)));
  }
  return { sources: sources.map((s) => s.id), targets };
}

function panelHint() {
  const c = store.connection;
  const hint = el('div', { class: c ? 'panel-hint live' : 'panel-hint' });
  if (!c) {
    hint.textContent = msg('live.offline', { n: store.editingPreset });
    return hint;
  }
  const simulated = c.description && c.description.simulated;
  if (simulated === false && store.page === 'edit' && !store.performing) {
    hint.append(el('span', { text: msg('live.touchSelect') }), onOffSwitch(store.touchSelect, setTouchSelect, undefined, msg('live.touchSelect')));
  } else if (!isDesktop() && simulated) {
    hint.classList.add('demo-note');
    const available = places.webHidAvailable();
    hint.append(
      el('span', { text: msg('demo.mayDiffer') }),
      el('button', { type: 'button', class: 'action demo-connect', disabled: available ? null : true, text: msg('web.connectUsb'), onClick: () => connectUsb() }),
    );
    if (!available) hint.append(el('span', { class: 'muted', text: msg('web.connectUsb.unavailable') }));
  }
  return hint;
}

function makerLink() {
  const link = el('a', {
    class: 'maker-link',
    href: PRODUCT_PAGE,
    target: '_blank',
    rel: 'noopener',
    title: PRODUCT_PAGE.replace(/^[a-z]+:\/\//, ''),
  }, [makerMark()]);
  link.addEventListener('click', (e) => {
    if (!isDesktop()) return;
    e.preventDefault();
    Promise.resolve()
      .then(() => backend.openProduct())
      .catch((error) => showError(error));
  });
  return link;
}

function moreButton(device) {
  const button = el('button', {
    type: 'button',
    class: 'action icon drawing-more',
    tabindex: '-1',
    title: msg('drawing.more'),
    'aria-label': msg('drawing.more'),
    onClick: () => device.scrollTo({ top: device.scrollHeight, behavior: 'smooth' }),
  }, [el('span', { class: 'chevron-down', 'aria-hidden': 'true', text: '⌄' })]);
  return button;
}

// The device element shows "more below" while more than 16 px of it are hidden.
export function updateMoreMark(device = globalThis.document && document.querySelector('.device')) {
  if (!device) return;
  const below = device.scrollHeight - device.clientHeight - device.scrollTop;
  if (below > 16) device.setAttribute('data-more', '');
  else device.removeAttribute('data-more');
}


function watchMore(device) {
  device.addEventListener('scroll', () => updateMoreMark(device));
  if (!panel.moreWatched && globalThis.window) {
    panel.moreWatched = true;
    window.addEventListener('resize', () => updateMoreMark());
  }
}

// The panel's element, kept in the page across renders (see `keepInPlace`).
function deviceElement() {
  if (!panel.device) {
    panel.device = el('div', { class: 'device' });
    panel.frame = panelFrame();
    watchMore(panel.device);
  }
  return panel.device;
}

// The hint, the maker's link and the scroll chevron under the drawing: taken in place, since a new
// sibling lays the drawing out again with all its text.
function placeBelow(device) {
  const fresh = [panelHint(), makerLink(), moreButton(device)];
  if (!panel.below) panel.below = fresh;
  else panel.below.forEach((kept, i) => morph(kept, fresh[i]));
  const below = panel.below;
  if (panel.frame.nextSibling === below[0] && below.slice(1).every((node, i) => node.previousSibling === below[i]) && !below.at(-1).nextSibling) return;
  while (panel.frame.nextSibling) panel.frame.nextSibling.remove();
  device.append(...below);
}

// The drawing's box. The column shrinks it to fit; were the drawing itself the shrunk item, every
// change inside it would lay it out at two sizes and so lay out all its text twice.
function panelFrame(drawing) {
  return el('div', { class: 'panel-frame' }, drawing ? [drawing] : []);
}

// The panel for the page; `labels` as the router chose them.
export function unitPanel(labels) {
  if (!store.config) {
    const device = el('div', { class: 'device' });
    device.append(panelFrame(panelRoot({ potCount: potCount() })), panelHint(), makerLink(), moreButton(device));
    watchMore(device);
    panel.cached = { key: null, handle: null };
    return device;
  }
  const editedShift = places.editedShiftKey();
  const shown = editedShift ? shiftLabels(labels || {}, editedShift) : labels || {};
  const performing = Boolean(store.performing && store.connection);
  const key = JSON.stringify([
    store.page,
    store.editingPreset,
    store.selection,
    store.performing,
    store.labels,
    editedShift,
    previewState(),
    potCount(),
    draftsTaken(),
    shown,
    performing,
  ]);
  const stale = panel.cached.key !== key || !panel.cached.handle;
  const props = stale ? panelProps(performing, shown) : null;
  return keepInPlace(deviceElement(), () => {
    if (!stale) applyLive();
    // The drawing is changed in place where it can be: new text elements cost far more to lay out.
    else if (panel.cached.handle && panel.cached.handle.update(props)) panel.cached.key = key;
    else panel.cached = { key, handle: drawPanel(props) };
    const device = deviceElement();
    const drawing = panel.cached.handle.root;
    if (device.firstChild !== panel.frame) device.replaceChildren(panel.frame);
    if (panel.frame.firstChild !== drawing) panel.frame.replaceChildren(drawing);
    placeBelow(device);
  });
}

function panelProps(performing, shown) {
  const preset = places.presetOf(store.config.preset, store.editingPreset);
  return {
    keys: preset.key,
    selected: store.page === 'edit' ? store.selection : null,
    labels: shown,
    shiftMarks: shiftMarks(),
    onControl: performing ? moveControlOnScreen : null,
    performing,
    ledColors: ledChoice() ?? previewColors(),
    oledFrame: store.live.display ? places.oledFrameOf(store.live.display) : null,
    oledTop: places.oledTopLine(store.config),
    ...livePositions(),
    values: panelValues(),
    potCount: potCount(),
    onSelect: panelSelect,
    onRubberBand: selectMany,
    onContextMenu: (event, kind, id) => places.controlContextMenu(event, kind, id),
  };
}

// The live listener: positions, values, colours and the OLED without a rebuild.
export function applyLive() {
  if (!panel.cached.handle) return;
  const positions = livePositions();
  panel.cached.handle.setLive({
    faders: positions.faderPositions,
    pots: positions.potPositions,
    values: panelValues(),
    ledColors: ledChoice() ?? undefined,
    oledFrame: store.live.display ? places.oledFrameOf(store.live.display) : null,
  });
}

// The shown-preset watch: reports of an earlier unit or preset do not carry over.
onRender(() => {
  if (!connectionGeneration.isCurrent(panel.watched.generation)) reports.playingPreset = null;
  const preset = shownPreset();
  if (preset !== panel.watched.preset) clearScales();
  panel.watched = { generation: connectionGeneration.current, preset };
});
