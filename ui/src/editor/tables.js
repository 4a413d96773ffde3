// The assignment tables of the edited preset, MIDI or OSC, with quick edits in the
// cells and the controls that share a message marked.

import { msg } from '../messages/index.js';
import { store, select } from '../store/index.js';
import { isDesktop } from '../backend/index.js';
import { places } from '../frame/places.js';
import { el, listen } from '../widgets/dom.js';
import { keepMorphed } from '../frame/focus.js';
import { normaliseColour } from '../widgets/fields.js';
import { ccMax, faderOf, keyOf, oneTo, potOf, FADERS, POTS } from './defaults.js';
import { KEY_IDS, keyNumberOf } from './keys.js';
import { clashes, oscRowCells } from './assignments.js';
import { configPrefix } from '../tools/oscRules.js';
import { colourClass, colourLabel } from './keyLight.js';
import { currentDeviceChannel, editEach, editedPreset } from './parts.js';
import { KEY_DEFAULTS } from '../panel/keyPreview.js';

const KEYS_BY_NUMBER = [...KEY_IDS].sort((a, b) => keyNumberOf(a) - keyNumberOf(b));

export function tableRow(kind, id, cells, clash = null) {
  const s = store.selection;
  const current = Boolean(s && s.kind === kind && s.ids.includes(id));
  const choose = (e) => select(kind, id, { toggle: e.metaKey || e.ctrlKey, range: e.shiftKey });
  const row = el('tr', {
    class: ['assign-row', current ? 'current' : '', clash ? 'clash' : ''].filter(Boolean).join(' '),
    'data-kind': kind,
    'data-id': id,
    tabindex: '0',
    title: clash ? clash.text : null,
    onClick: (e) => {
      if (!fromCell(e)) choose(e);
    },
    onKeydown: (e) => {
      if (e.target !== e.currentTarget) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        choose(e);
      }
    },
    onContextmenu: (e) => places.controlContextMenu(e, kind, id),
  });
  row.append(...cells.map((c) => (c instanceof Node && c.tagName === 'TD' ? c : el('td', {}, c === null || c === undefined ? [] : [c]))));
  return row;
}

// Clicks and keys in a cell's field stay with the field: the table stops them (one
// listener for all its fields), and a row does not take a click from one of its fields.
const fromCell = (e) => e.target instanceof Element && e.target.tagName === 'INPUT';

function keepCellEvents(tableBox) {
  listen(tableBox, 'click', (e) => fromCell(e) && e.stopPropagation());
  listen(tableBox, 'keydown', (e) => {
    if (!fromCell(e)) return;
    if (e.key === 'Enter') e.target.blur();
    else e.stopPropagation();
  });
  return tableBox;
}

/** A small text field: empty gives none, a non-number is ignored, a number is limited. */
export function cellNumber(value, min, max, apply, placeholder = '') {
  const input = el('input', { type: 'text', class: 'cell-number', size: 4, value: value ?? '', placeholder: placeholder || null });
  listen(input, 'change', (e) => {
    const input = e.currentTarget;
    const text = input.value.trim();
    if (text === '') {
      apply(null);
      return;
    }
    if (!/^-?\d+$/.test(text)) {
      input.value = value ?? '';
      return;
    }
    const n = Math.min(max, Math.max(min, Number(text)));
    input.value = String(n);
    apply(n);
  });
  return input;
}

export function cellChannel(channel, apply) {
  const input = cellNumber(channel ? channel : '', 1, 16, (v) => apply(v ?? 0), `Device (${currentDeviceChannel()})`);
  input.classList.add('cell-channel');
  return input;
}

function continuousRow(kind, n, m, clash) {
  const id = String(n);
  const name = msg(kind === 'fader' ? 'faders.fader' : 'faders.pot', { n });
  const off = m.enabled === false;
  let sends = off ? msg('table.none') : 'CC';
  if (!off) {
    if (m.resolution === '14bit') sends += ' 14-bit';
    if (kind === 'pot' && m.mode && m.mode !== 'absolute') sends += ` ${m.mode}`;
    if ((m.extra ?? []).length) sends += ` +${m.extra.length}`;
  }
  const edit = (fn) => editEach(kind, [id], fn);
  let number;
  if (off) number = '—';
  else if (kind === 'pot' && m.mode === 'split') number = `${m.cc}, ${m.cc_left ?? m.cc + 1}`;
  else number = cellNumber(m.cc, 0, ccMax(m.resolution), (v) => v !== null && edit((r) => (r.cc = v)));
  return tableRow(kind, id, [
    firstCell(name, clash),
    sends,
    cellChannel(m.channel, (v) => edit((r) => (r.channel = v))),
    number,
    off ? '—' : cellNumber(m.curve ?? 0, -100, 100, (v) => edit((r) => (r.curve = v ?? 0))),
    '',
    '',
  ], clash);
}

function firstCell(name, clash) {
  return el('td', {}, [el('span', { text: name }), clash ? el('span', { class: 'clash-mark', text: clash.short }) : null]);
}

const MODE_NAME = { note: 'mode.note', cc: 'mode.cc', program: 'mode.program', keyboard: 'mode.keyboard', preset: 'mode.preset', shift: 'mode.shift', sysex: 'mode.sysex', osc: 'mode.osc' };

function colourPicker(id, state, colour) {
  const input = el('input', { type: 'color', value: colour.toLowerCase(), title: `${msg(`leds.preview.${state}`)} ${colour}` });
  listen(input, 'change', (e) => {
    const c = normaliseColour(e.currentTarget.value);
    if (c) editEach('key', [id], (k) => (k.led = { ...(k.led ?? {}), [state]: c }));
  });
  return input;
}

function keyRow(id, k, clash) {
  const mode = k.mode ?? 'note';
  const plays = mode === 'note' || mode === 'cc' || mode === 'program';
  const edit = (fn) => editEach('key', [id], fn);
  let sends = msg(MODE_NAME[mode] ?? 'table.none');
  if ((k.extra ?? []).length) sends += ` +${k.extra.length}`;
  let channel;
  if (plays) channel = cellChannel(k.channel, (v) => edit((r) => (r.channel = v)));
  else if (k.channel) channel = String(k.channel);
  else {
    const dev = currentDeviceChannel();
    channel = el('span', { class: 'muted', text: String(dev), title: msg('table.channel.inherited', { n: dev }) });
  }
  let number;
  if (mode === 'note') number = cellNumber(k.note ?? 36 + keyNumberOf(id) - 1, 0, 127, (v) => v !== null && edit((r) => (r.note = v)));
  else if (mode === 'cc') number = cellNumber(k.cc ?? 64, 0, 127, (v) => v !== null && edit((r) => (r.cc = v)));
  else if (mode === 'program') number = cellNumber(k.program ?? 0, 0, 127, (v) => v !== null && edit((r) => (r.program = v)));
  else if (mode === 'shift') number = `Preset ${k.shift_preset ?? '?'}`;
  else if (mode === 'preset') number = String(k.preset ?? 1);
  else if (mode === 'keyboard') number = k.keystroke || k.macro || k.text || '—';
  else number = '';
  const idle = k.led?.idle ?? KEY_DEFAULTS.idle;
  const pressed = k.led?.pressed ?? KEY_DEFAULTS.pressed;
  const colours = el('span', { class: 'row table-colours' }, [
    colourPicker(id, 'idle', idle),
    colourPicker(id, 'pressed', pressed),
    colourClass(idle) ? el('span', { class: 'muted', text: colourLabel(msg('leds.preview.idle'), idle) }) : null,
  ]);
  return tableRow('key', id, [
    firstCell(msg('keys.describe.key', { n: keyNumberOf(id) }), clash),
    sends,
    channel,
    number,
    '',
    mode === 'shift' ? '' : msg(`behavior.${k.behavior ?? 'momentary'}`),
    colours,
  ], clash);
}

// A field in a cell reads as its row's control and its column ("Fader 1 Channel").
function nameCellFields(columns, rows) {
  for (const row of rows) {
    const control = row.cells[0]?.firstChild?.textContent ?? '';
    [...row.cells].forEach((cell, i) => {
      for (const input of cell.querySelectorAll('input:not([aria-label]):not([title])')) {
        input.setAttribute('aria-label', msg('name.of', { control, part: columns[i] ?? '' }));
      }
    });
  }
}

// Each table stays in the page across renders and takes the new render's cells in place:
// a table of form fields laid out anew costs more than the rest of the page.
function table(name, columns, rows) {
  nameCellFields(columns, rows);
  const fresh = keepCellEvents(el('div', { class: 'table-scroll' }, [
    el('table', { class: 'assign-table' }, [
      el('thead', {}, [el('tr', {}, columns.map((c) => el('th', { text: c })))]),
      el('tbody', {}, rows),
    ]),
  ]));
  return keepMorphed(`table:${name}`, fresh);
}

export function midiTable(container) {
  const preset = editedPreset();
  const found = clashes(store.config, store.editingPreset);
  const count = Object.keys(found).length;
  const head = el('div', { class: 'row table-head' }, [
    el('strong', { text: 'MIDI' }),
    count ? el('span', { class: 'clash-count', text: msg('table.clashes', { n: count }) }) : null,
  ]);
  const rows = [
    ...oneTo(FADERS).map((n) => continuousRow('fader', n, faderOf(preset, n), found[`fader:${n}`])),
    ...oneTo(POTS).map((n) => continuousRow('pot', n, potOf(preset, n), found[`pot:${n}`])),
    ...KEYS_BY_NUMBER.map((id) => keyRow(id, keyOf(preset, id), found[`key:${id}`])),
  ];
  container.append(head, table('midi', [msg('table.control'), msg('table.sends'), msg('table.channel'), msg('table.number'), msg('faders.curve'), msg('table.behavior'), msg('element.color')], rows));
}

export function oscTable(container) {
  const mapping = store.mapping ?? {};
  const where = {
    prefix: configPrefix(store.config),
    oscOn: Boolean(store.config?.osc?.enabled) || !isDesktop(),
    preset: store.editingPreset,
    serial: store.connection?.version?.serial ?? null,
  };
  const rows = [];
  const all = [
    ...oneTo(FADERS).map((n) => ['fader', String(n), msg('faders.fader', { n })]),
    ...oneTo(POTS).map((n) => ['pot', String(n), msg('faders.pot', { n })]),
    ...KEYS_BY_NUMBER.map((id) => ['key', id, msg('keys.describe.key', { n: keyNumberOf(id) })]),
  ];
  for (const [kind, id, name] of all) {
    for (const c of oscRowCells(mapping, `${kind}:${id}`, where)) {
      rows.push(tableRow(kind, id, [name, c.on, el('span', { class: 'osc-address', title: c.address || null, text: c.shown || '—' }), c.target, c.type, c.send]));
    }
  }
  container.append(el('div', { class: 'row table-head' }, [el('strong', { text: 'OSC' })]),
    table('osc', [msg('table.control'), msg('map.enabled'), msg('map.address'), msg('map.target'), msg('table.typeRange'), msg('table.send')], rows));
}
