// The shift function's rows in the key editor (borrowed preset, the target grid)
// and the "When shifted" section of every control editor.

import { msg } from '../messages/index.js';
import { store, select, showPage } from '../store/index.js';
import { el, listen } from '../widgets/dom.js';
import { actionButton, field, layerSwitch } from '../widgets/fields.js';
import { allBits, presetOrDefault } from './defaults.js';
import { KEY_IDS, keyNumberOf, ledIndexOf } from './keys.js';
import { keyLabel, midiLabels, majorityChannels } from './assignments.js';
import { setShiftPreviewKey, shiftKeysReaching, shiftMaskOf, shiftReachText, shiftPreviewKey, shiftBitOf } from './shift.js';
import { common, editDocument, editEach, editedPreset, MIXED, recordOf } from './parts.js';

const FIELD = { key: 'shift_keys', fader: 'shift_faders', pot: 'shift_pots' };
const COUNT = { key: 24, fader: 4, pot: 4 };

// The grid in panel order: knobs, the pad rows from the top, fn keys, faders, ch keys.
export function gridChips() {
  const chips = [];
  for (let n = 1; n <= 4; n++) chips.push({ group: 'pots', kind: 'pot', id: String(n), label: String(n) });
  for (let r = 1; r <= 4; r++) for (let c = 1; c <= 4; c++) {
    const id = `pad:${r}:${c}`;
    chips.push({ group: 'pads', kind: 'key', id, label: String(keyNumberOf(id)), row: r });
  }
  for (let n = 1; n <= 4; n++) chips.push({ group: 'fn', kind: 'key', id: `fn:${n}`, label: String(n) });
  for (let n = 1; n <= 4; n++) chips.push({ group: 'faders', kind: 'fader', id: String(n), label: String(n) });
  for (let n = 1; n <= 4; n++) chips.push({ group: 'ch', kind: 'key', id: `ch:${n}`, label: String(n) });
  return chips;
}

const GROUP_LABEL = { pots: 'keys.group.pots', pads: 'keys.group.pads', fn: 'keys.group.fn', faders: 'keys.group.faders', ch: 'keys.group.ch' };

/** Sets or clears the chips' bits on every selected shift key. */
export function setShiftBits(key, chips, on, selectedIds) {
  if (key.shift_preset === undefined || key.shift_preset === null) key.shift_preset = 2;
  for (const kind of ['key', 'fader', 'pot']) {
    const mine = chips.filter((c) => c.kind === kind);
    if (mine.length === 0 && kind !== 'key') continue;
    let { mask } = shiftMaskOf(key, kind);
    for (const c of mine) {
      const bit = shiftBitOf(kind, c.id);
      mask = on ? mask | (1 << bit) : mask & ~(1 << bit);
    }
    if (kind === 'key') for (const id of selectedIds) mask &= ~(1 << ledIndexOf(id));
    if (mine.length || kind === 'key') key[FIELD[kind]] = mask >>> 0;
  }
}

// The chip last clicked in the target grid ({ at, on }): a shift-click sets the run up to it.
const chipRun = { lastChip: null };

function chipPressed(keys, chip) {
  return keys.every((k) => (shiftMaskOf(k, chip.kind).mask >>> shiftBitOf(chip.kind, chip.id)) & 1);
}

function targetGrid(ids, keys) {
  const chips = gridChips();
  const own = (c) => c.kind === 'key' && ids.includes(c.id);
  const apply = (list, on) => {
    const usable = list.filter((c) => !own(c));
    if (usable.length) editEach('key', ids, (k) => setShiftBits(k, usable, on, ids));
  };
  const grid = el('div', { class: 'shift-grid' });
  const lines = [];
  const groups = ['pots', 'pads', 'fn', 'faders', 'ch'];
  for (const g of groups) {
    const members = chips.filter((c) => c.group === g);
    const allSet = members.filter((c) => !own(c)).every((c) => chipPressed(keys, c));
    const label = el('button', { type: 'button', class: 'text-button shift-group', text: msg(GROUP_LABEL[g]), onClick: () => apply(members, !allSet) });
    const rows = g === 'pads' ? [1, 2, 3, 4].map((r) => members.filter((c) => c.row === r)) : [members];
    const chipRows = rows.map((row) =>
      el('div', { class: 'chip-row' }, row.map((c) => {
        const at = chips.indexOf(c);
        const pressed = chipPressed(keys, c);
        return el('button', {
          type: 'button',
          class: 'chip',
          'data-chip': `${c.kind}:${c.id}`,
          'aria-pressed': !own(c) && pressed ? 'true' : 'false',
          disabled: own(c) ? true : null,
          title: own(c) ? msg('keys.shiftSelf') : null,
          text: c.label,
          onClick: (e) => {
            if (e.shiftKey && chipRun.lastChip && chipRun.lastChip.at !== at) {
              const [a, b] = chipRun.lastChip.at < at ? [chipRun.lastChip.at, at] : [at, chipRun.lastChip.at];
              apply(chips.slice(a, b + 1), chipRun.lastChip.on);
              chipRun.lastChip = { at, on: chipRun.lastChip.on };
              return;
            }
            chipRun.lastChip = { at, on: !pressed };
            apply([c], !pressed);
          },
        });
      })),
    );
    lines.push(el('div', { class: 'shift-line', 'data-group': g }, [label, el('div', { class: 'chip-rows' }, chipRows)]));
  }
  grid.append(...lines);
  dragBands(grid, chips, keys, own, apply);
  return grid;
}

export const BAND_MIN_PX = 6;

// A band dragged over the grid sets or clears every enabled chip whose centre it covers.
function dragBands(grid, chips, keys, own, apply) {
  let drag = null;
  const chipOf = (node) => (node instanceof Element ? node.closest('[data-chip]') : null);
  const find = (node) => chips.find((c) => `${c.kind}:${c.id}` === node.getAttribute('data-chip'));
  listen(grid, 'pointerdown', (e) => {
    if (e.button !== 0 || e.shiftKey) return;
    const start = chipOf(e.target);
    let mode = null;
    if (e.altKey) mode = false;
    else if (start && find(start)) mode = !chipPressed(keys, find(start));
    drag = { x: e.clientX, y: e.clientY, mode, band: null, id: e.pointerId };
  });
  listen(grid, 'pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const grid = e.currentTarget;
    const w = Math.abs(e.clientX - drag.x);
    const h = Math.abs(e.clientY - drag.y);
    if (!drag.band && w < BAND_MIN_PX && h < BAND_MIN_PX) return;
    if (!drag.band) {
      drag.band = el('div', { class: 'shift-band' });
      grid.append(drag.band);
      grid.setPointerCapture?.(e.pointerId);
    }
    const box = grid.getBoundingClientRect();
    Object.assign(drag.band.style, {
      left: `${Math.min(e.clientX, drag.x) - box.left}px`,
      top: `${Math.min(e.clientY, drag.y) - box.top}px`,
      width: `${w}px`,
      height: `${h}px`,
    });
    drag.end = { x: e.clientX, y: e.clientY };
  });
  listen(grid, 'pointerup', (e) => {
    const grid = e.currentTarget;
    const d = drag;
    drag = null;
    if (!d || !d.band) return;
    d.band.remove();
    const [x0, x1] = [Math.min(d.x, e.clientX), Math.max(d.x, e.clientX)];
    const [y0, y1] = [Math.min(d.y, e.clientY), Math.max(d.y, e.clientY)];
    const covered = [...grid.querySelectorAll('[data-chip]:not([disabled])')]
      .filter((node) => {
        const r = node.getBoundingClientRect();
        const cx = r.left + r.width / 2;
        const cy = r.top + r.height / 2;
        return cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1;
      })
      .map(find)
      .filter((c) => c && !own(c));
    // The click that ends the drag is not a chip click.
    const swallow = (c) => {
      c.stopPropagation();
      c.preventDefault();
    };
    grid.addEventListener('click', swallow, { capture: true, once: true });
    setTimeout(() => grid.removeEventListener('click', swallow, { capture: true }), 0);
    if (covered.length === 0) return;
    const on = d.mode ?? !covered.every((c) => chipPressed(keys, c));
    apply(covered, on);
  });
}

function presetName(n) {
  const name = presetOrDefault(store.config?.preset, n).name;
  return !name || name === `Preset ${n}` ? `Preset ${n}` : msg('keys.shiftPresetName', { n, name });
}

export function shiftRows(container, keys, ids) {
  const borrowed = common(keys, (k) => k.shift_preset ?? 2);
  const buttons = el('div', { class: 'layer-switch', role: 'group' }, Array.from({ length: 8 }, (_, i) => i + 1).map((n) =>
    el('button', {
      type: 'button',
      'aria-pressed': borrowed === n ? 'true' : 'false',
      disabled: n === store.editingPreset ? true : null,
      text: String(n),
      onClick: () => editEach('key', ids, (k) => (k.shift_preset = n)),
    }),
  ));
  const parts = [buttons];
  if (borrowed !== MIXED) {
    parts.push(el('span', { class: 'muted', text: presetName(borrowed) }));
    parts.push(el('button', { type: 'button', class: 'text-button', text: msg('keys.shiftOpen', { n: borrowed }), onClick: () => showPage('edit', borrowed) }));
  }
  container.append(field(msg('keys.shiftPreset'), parts));
  container.append(field(msg('keys.shiftBehavior'), [
    layerSwitch(common(keys, (k) => k.behavior ?? 'momentary'), [
      ['momentary', msg('behavior.momentary')],
      ['toggle', msg('behavior.toggle')],
    ], (v) => editEach('key', ids, (k) => (k.behavior = v))),
  ]));
  if (ids.length === 1) {
    const showing = shiftPreviewKey() === ids[0];
    container.append(el('div', { class: 'row' }, [
      actionButton(showing ? msg('keys.shiftPreview.stop') : msg('keys.shiftPreview.show'), () => setShiftPreviewKey(showing ? null : ids[0])),
    ]));
  }
  const everything = (on) => editEach('key', ids, (k) => {
    if (k.shift_preset === undefined || k.shift_preset === null) k.shift_preset = 2;
    let keysMask = on ? allBits(24) : 0;
    for (const id of ids) keysMask &= ~(1 << ledIndexOf(id));
    k.shift_keys = keysMask >>> 0;
    k.shift_faders = on ? allBits(4) : 0;
    k.shift_pots = on ? allBits(4) : 0;
  });
  container.append(field(msg('keys.shiftReaches'), [actionButton(msg('keys.shiftAll'), () => everything(true)), actionButton(msg('map.none'), () => everything(false))]));
  container.append(targetGrid(ids, keys));
  if (ids.length === 1) container.append(field(msg('keys.shiftTargets'), [el('span', { class: 'shift-reach', text: shiftReachText(keys[0]) })]));
  const pickup = store.config?.device?.shift_pickup ?? 'control';
  container.append(field(msg('device.shiftPickup'), [
    layerSwitch(pickup, [
      ['control', msg('device.shiftPickup.control')],
      ['jump', msg('pickup.jump')],
      ['pickup', msg('pickup.pickup')],
      ['scale', msg('pickup.scale')],
    ], (v) => editDocument((config) => {
      if (!config.device) config.device = {};
      if (v === 'control') delete config.device.shift_pickup;
      else config.device.shift_pickup = v;
    })),
  ]));
}

function sendsThere(kind, id, n) {
  const preset = presetOrDefault(store.config?.preset, n);
  if (kind === 'key') return keyLabel(recordOf(preset, 'key', id), false, majorityChannels(store.config, preset));
  return String(midiLabels(store.config, n)[`${kind}:${id}`] ?? '').split('\n')[0];
}

export function whenShiftedSection(container, kind, ids) {
  if (ids.length !== 1) return;
  const reaching = shiftKeysReaching(editedPreset(), kind, ids[0]);
  if (reaching.length === 0) return;
  const name = (k) => msg('keys.describe.key', { n: keyNumberOf(k.id) });
  const last = reaching[reaching.length - 1];
  container.append(el('p', { class: 'muted shift-summary', text: msg('shift.under.summary', { key: name(last), n: last.shift_preset ?? 1 }) }));
  for (const k of reaching) {
    const n = k.shift_preset ?? 1;
    container.append(el('div', { class: 'row shift-via' }, [
      el('button', { type: 'button', class: 'text-button', text: name(k), onClick: () => select('key', k.id) }),
      el('span', { text: msg('shift.under.sends', { n }) }),
      el('span', { class: 'muted', text: sendsThere(kind, ids[0], n) }),
    ]));
  }
  if (reaching.length > 1) container.append(el('p', { class: 'hint', text: msg('shift.under.overlap', { key: name(last) }) }));
  container.append(el('p', { class: 'hint', text: msg('shift.under.osc') }));
}

export { KEY_IDS, COUNT };
