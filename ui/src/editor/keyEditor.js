// The key editor: the key's function, the MIDI messages it sends, what it types,
// SysEx and preset changes, then its light, extra messages, OSC and shift sections.

import { msg } from '../messages/index.js';
import { store } from '../store/index.js';
import { el } from '../widgets/dom.js';
import { MIXED, actionButton, field, layerSwitch, removeButton, validatedText } from '../widgets/fields.js';
import { selectMixed } from '../widgets/popup.js';
import { places } from '../frame/places.js';
import { isDesktop } from '../backend/index.js';
import { MACRO_MAX, TEXT_MAX, keystrokeProblem, macroAccepted, macroProblem, riskyCombo, riskyText, textProblem } from './keystrokes.js';
import { recordButton } from './recordButton.js';
import { keyColourRow, keyLightSection } from './keyLight.js';
import { shiftRows, whenShiftedSection } from './shiftScreen.js';
import { shiftKeysReaching } from './shift.js';
import {
  ccMeaningHint, channelField, common, editDocument, editEach, editedPreset, editorHeading, editorSections, fieldIssue, markIssue, mixedText, noteName,
  numberField, programField, recordsOf,
} from './parts.js';

export const MAX_KEY_EXTRA = 4;
const PLAYS = new Set(['note', 'cc', 'program']);
const FUNCTIONS = ['midi', 'keyboard', 'preset', 'shift', 'sysex', 'osc'];

export function functionOf(k) {
  const mode = k.mode ?? 'note';
  return PLAYS.has(mode) || mode === 'none' ? 'midi' : mode;
}

export function setFunction(k, fn) {
  if (functionOf(k) === fn) return;
  k.mode = fn === 'midi' ? 'note' : fn;
  if (fn === 'midi' && (k.note === undefined || k.note === null)) k.note = 36;
  if (fn === 'keyboard') {
    if ((k.keystroke === undefined || k.keystroke === null) && !k.text && !k.macro) k.keystroke = '';
    k.behavior = 'momentary';
  }
  if (fn === 'preset' && (k.preset === undefined || k.preset === null)) k.preset = 1;
  if (fn === 'shift') {
    if (k.shift_preset === undefined || k.shift_preset === null) k.shift_preset = 2;
    k.extra = [];
  }
}

/** The bytes of a SysEx text, or null when it is not one. */
export function sysexBytes(text) {
  const groups = String(text).trim().split(/\s+/).filter(Boolean);
  const bytes = [];
  for (const g of groups) {
    if (!/^([0-9a-fA-F]{2})+$/.test(g)) return null;
    for (let i = 0; i < g.length; i += 2) bytes.push(parseInt(g.slice(i, i + 2), 16));
  }
  if (bytes.length < 2 || bytes.length > 32) return null;
  if (bytes[0] !== 0xf0 || bytes[bytes.length - 1] !== 0xf7) return null;
  return bytes.slice(1, -1).every((b) => b <= 0x7f) ? bytes : null;
}

export function keyboardType(k) {
  if (k.keystroke !== undefined && k.keystroke !== null) return 'keystroke';
  if (k.macro !== undefined && k.macro !== null) return 'macro';
  if (k.text !== undefined && k.text !== null) return 'text';
  return 'keystroke';
}

export function setKeyboardType(k, type) {
  const old = { keystroke: k.keystroke, text: k.text, macro: k.macro };
  k.keystroke = null;
  k.text = null;
  k.macro = null;
  if (type === 'keystroke') k.keystroke = '';
  else if (type === 'text') k.text = old.text ?? '';
  else if (old.keystroke) k.macro = `{${old.keystroke}}`;
  else if (old.text) k.macro = old.text.replaceAll('{', '{{');
  else k.macro = '';
}

const MESSAGE_FIELDS = ['note', 'velocity', 'cc', 'cc_on', 'cc_off', 'program'];

function hasOwn(k) {
  return PLAYS.has(k.mode ?? 'note');
}

function messagesOfKey(k, withOwn) {
  return [...(withOwn && hasOwn(k) ? [k] : []), ...(k.extra ?? [])];
}

// The record that holds message p of a key (the key itself for its own message).
function messageAt(k, p, withOwn) {
  const own = withOwn && hasOwn(k) ? 1 : 0;
  return p < own ? k : k.extra?.[p - own];
}

export function removeMessage(k, p, withOwn) {
  const own = withOwn && hasOwn(k) ? 1 : 0;
  if (p >= own) {
    k.extra.splice(p - own, 1);
    return;
  }
  const next = (k.extra ?? []).shift();
  for (const f of MESSAGE_FIELDS) k[f] = null;
  if (!next) {
    k.mode = 'none';
    return;
  }
  for (const f of ['mode', 'channel', ...MESSAGE_FIELDS]) if (next[f] !== undefined) k[f] = next[f];
}

export function addMessage(k, withOwn) {
  if (!Array.isArray(k.extra)) k.extra = [];
  if (withOwn && !hasOwn(k)) {
    if (k.extra.length === 0) {
      k.mode = 'note';
      if (k.note === undefined || k.note === null) k.note = 36;
      return;
    }
    const first = k.extra.shift();
    for (const f of ['mode', 'channel', ...MESSAGE_FIELDS]) if (first[f] !== undefined) k[f] = first[f];
  }
  k.extra.push({ mode: 'note', channel: k.channel ?? 0, note: 60 });
}

function messageRows(container, keys, ids, withOwn) {
  const counts = keys.map((k) => messagesOfKey(k, withOwn).length);
  const count = common(counts, (c) => c);
  if (count === MIXED) {
    container.append(field(msg('keys.sends'), [el('span', { class: 'muted', text: msg('keys.selectOne') })]));
    return;
  }
  for (let p = 0; p < count; p++) {
    const msgs = keys.map((k) => messageAt(k, p, withOwn));
    const set = (fn) => editEach('key', ids, (k, _id, i) => {
      const m = messageAt(k, p, withOwn);
      if (m) fn(m, i, k);
    });
    const mode = common(msgs, (m) => m.mode ?? 'note');
    const parts = [
      selectMixed(mode, [['note', msg('mode.note')], ['cc', msg('mode.cc')], ['program', msg('mode.program')]], (v) =>
        set((m, i) => {
          m.mode = v;
          if (v === 'note' && (m.note === undefined || m.note === null)) m.note = 36;
          if (v === 'cc' && (m.cc === undefined || m.cc === null)) m.cc = 102 + (i % 18);
          if (v === 'program' && (m.program === undefined || m.program === null)) m.program = 0;
        }), mixedText(), false),
    ];
    if (mode === 'note') {
      const note = common(msgs, (m) => m.note ?? 36);
      parts.push(numberField(note, 0, 127, (v) => set((m) => (m.note = v))));
      if (note !== MIXED) parts.push(el('span', { class: 'muted note-name', text: noteName(note) }));
    } else if (mode === 'cc') {
      const cc = common(msgs, (m) => m.cc ?? 64);
      parts.push(numberField(cc, 0, 127, (v) => set((m) => (m.cc = v))), ccMeaningHint(cc));
    } else if (mode === 'program') {
      parts.push(programField(common(msgs, (m) => m.program ?? 0), (v) => set((m) => (m.program = v))));
    }
    if (mode !== MIXED && ids.length > 1) {
      const f = mode;
      const first = msgs[0][f] ?? (f === 'note' ? 36 : f === 'cc' ? 64 : 0);
      parts.push(actionButton(msg('keys.numberUp'), () => set((m, i) => (m[f] = Math.min(127, first + i)))));
    }
    parts.push(el('span', { text: msg('faders.channel') }), channelField(common(msgs, (m) => m.channel ?? 0), (v) => set((m) => (m.channel = v))));
    if (mode === 'note') parts.push(el('span', { text: msg('keys.velocity') }), numberField(common(msgs, (m) => m.velocity ?? 127), 1, 127, (v) => set((m) => (m.velocity = v))));
    if (mode === 'cc') {
      parts.push(el('span', { text: msg('map.off') }), numberField(common(msgs, (m) => m.cc_off ?? 0), 0, 127, (v) => set((m) => (m.cc_off = v))));
      parts.push(el('span', { text: msg('map.on') }), numberField(common(msgs, (m) => m.cc_on ?? 127), 0, 127, (v) => set((m) => (m.cc_on = v))));
    }
    if (p === 0 && withOwn && ids.length === 1 && hasOwn(keys[0])) {
      const learn = places.midiLearnButton('key', ids[0]);
      if (learn) parts.push(learn);
    }
    parts.push(removeButton(msg('keys.messages.remove'), () => editEach('key', ids, (k) => removeMessage(k, p, withOwn))));
    container.append(field(count > 1 ? `${msg('keys.sends')} ${p + 1}` : msg('keys.sends'), parts));
  }
  const room = keys.every((k) => (withOwn && !hasOwn(k)) || (k.extra ?? []).length < MAX_KEY_EXTRA);
  if (room) container.append(el('div', { class: 'row' }, [actionButton(msg('keys.messages.add'), () => editEach('key', ids, (k) => addMessage(k, withOwn)))]));
}

export function keyMessageRows(container, keys, ids, withOwn) {
  messageRows(container, keys, ids, withOwn);
}

function appendToMacro(ids, keys, addition, showError) {
  const longest = Math.max(...keys.map((k) => (k.macro ?? '').length));
  const room = MACRO_MAX - longest;
  if (addition.length > room) {
    showError(msg('keys.noRoom', { n: Math.max(0, room) }));
    return;
  }
  editEach('key', ids, (k) => {
    const next = (k.macro ?? '') + addition;
    if (next.length <= MACRO_MAX && macroAccepted(next)) k.macro = next;
  });
}

function typingRows(container, keys, ids) {
  const type = common(keys, keyboardType);
  container.append(field(msg('keys.sends'), [
    layerSwitch(type, [
      ['keystroke', msg('keys.typed.keystroke'), msg('keys.typed.keystroke.hint')],
      ['text', msg('keys.typed.text'), msg('keys.typed.text.hint')],
      ['macro', msg('keys.typed.macro'), msg('keys.typed.macro.hint')],
    ], (v) => editEach('key', ids, (k) => {
      if (keyboardType(k) !== v) setKeyboardType(k, v);
    })),
  ]));
  if (type === 'keystroke' || type === MIXED) {
    const value = common(keys, (k) => k.keystroke ?? '');
    const input = markIssue(validatedText(value === MIXED ? '' : value, (t) => editEach('key', ids, (k) => setKeystroke(k, t.trim())), {
      validate: keystrokeProblem, placeholder: value === MIXED ? mixedText() : 'ctrl+shift+a', maxLength: 64,
    }), fieldIssue('key', ids, 'keystroke'));
    input.querySelector('input').setAttribute('aria-label', msg('keys.keystroke'));
    container.append(field(msg('keys.keystroke'), [input, recordButton('keystroke', msg('keys.record'), (shortcut) => editEach('key', ids, (k) => setKeystroke(k, shortcut)))]));
    const risky = value !== MIXED ? riskyCombo(value, false) : null;
    if (risky) container.append(el('p', { class: 'caution', role: 'note', text: riskyText(risky) }));
  }
  if (type === 'text') {
    const value = common(keys, (k) => k.text ?? '');
    container.append(field(msg('keys.text'), [markIssue(validatedText(value === MIXED ? '' : value, (t) => editEach('key', ids, (k) => (k.text = t)), {
      validate: textProblem, placeholder: value === MIXED ? mixedText() : 'hello', size: 30, counter: TEXT_MAX,
    }), fieldIssue('key', ids, 'text'))]));
  }
  if (type === 'macro') {
    const value = common(keys, (k) => k.macro ?? '');
    const errorLine = el('p', { class: 'field-error', hidden: true });
    const showError = (text) => {
      errorLine.textContent = text;
      errorLine.hidden = false;
    };
    container.append(field(msg('keys.macro'), [validatedText(value === MIXED ? '' : value, (t) => editEach('key', ids, (k) => (k.macro = t)), {
      validate: (t) => (t === '' ? null : macroProblem(t)), mono: true, placeholder: value === MIXED ? mixedText() : '{ctrl+a}{wait 100}hello{enter}', size: 36, counter: MACRO_MAX,
    })]));
    const risky = value !== MIXED ? riskyCombo(value, true) : null;
    if (risky) container.append(el('p', { class: 'caution', role: 'note', text: riskyText(risky) }));
    const room = MACRO_MAX - Math.max(...keys.map((k) => (k.macro ?? '').length));
    container.append(el('div', { class: 'row' }, [
      recordButton('macro', msg('keys.macro.addShortcut'), (shortcut) => appendToMacro(ids, recordsOf('key', ids), `{${shortcut}}`, showError), { disabled: room < 3 }),
      actionButton(msg('keys.macro.addPause'), () => appendToMacro(ids, keys, '{wait 200}', showError), { disabled: room < 10 }),
    ]), errorLine);
    container.append(el('p', { class: 'hint', text: msg('keys.macro.help') }));
  }
  if (!store.config?.usb?.keyboard_enabled) {
    container.append(el('div', { class: 'row' }, [actionButton(msg('keys.keyboardOn'), () => editDocument((config) => {
      if (!config.usb) config.usb = {};
      config.usb.keyboard_enabled = true;
    }))]));
  }
}

function setKeystroke(k, text) {
  k.keystroke = text;
  k.text = null;
  k.macro = null;
}

function sysexRow(container, keys, ids) {
  const value = common(keys, (k) => k.sysex ?? '');
  const input = validatedText(value === MIXED ? '' : value, (t) => {
    const trimmed = t.trim();
    editEach('key', ids, (k) => (k.sysex = trimmed === '' ? null : trimmed));
  }, {
    validate: (t) => (t.trim() === '' || sysexBytes(t) ? null : msg('keys.sysex.bad')),
    placeholder: value === MIXED ? mixedText() : 'F0 7D 01 F7', maxLength: 96, size: 26, mono: true,
  });
  input.querySelector('input').setAttribute('aria-label', msg('keys.sysex'));
  container.append(field(msg('keys.sysex.message'), [input]));
}

export function keyEditor(container, ids) {
  const keys = recordsOf('key', ids);
  container.append(editorHeading('key', ids));
  const fn = common(keys, functionOf);
  container.append(field(msg('keys.action'), [
    selectMixed(fn, FUNCTIONS.map((f) => [f, msg(f === 'midi' ? 'keys.function.midi' : `mode.${f}`), f === 'shift' ? msg('mode.shift.hint') : null]), (v) =>
      editEach('key', ids, (k) => setFunction(k, v)), mixedText()),
  ]));
  if (fn !== 'shift' && fn !== 'keyboard') {
    container.append(field(msg('keys.behavior'), [
      layerSwitch(common(keys, (k) => k.behavior ?? 'momentary'), [
        ['momentary', msg('behavior.momentary')],
        ['toggle', msg('behavior.toggle')],
      ], (v) => editEach('key', ids, (k) => (k.behavior = v))),
    ]));
  }
  keyColourRow(container, ids, keys);
  const rows = el('div', { class: 'basic-rows' });
  if (fn === 'osc' && !isDesktop()) rows.append(el('p', { class: 'hint', text: msg('oscActions.appOnly') }));
  else if (fn === 'shift') shiftRows(rows, keys, ids);
  else if (fn === 'midi') messageRows(rows, keys, ids, true);
  else if (fn === 'keyboard') typingRows(rows, keys, ids);
  else if (fn === 'sysex') sysexRow(rows, keys, ids);
  else if (fn === 'preset') {
    rows.append(field(msg('keys.presetTarget'), [numberField(common(keys, (k) => k.preset ?? 1), 1, 8, (v) => editEach('key', ids, (k) => (k.preset = v)))]));
  }
  container.append(rows);
  const extraFunctions = ['keyboard', 'preset', 'sysex', 'osc'];
  editorSections(container, 'control-key', [
    { id: 'light', title: msg('element.light'), has: true, build: (b) => keyLightSection(b, ids, keys) },
    { id: 'more', title: msg('element.moreMessages'), has: extraFunctions.includes(fn), build: (b) => messageRows(b, keys, ids, false) },
    { id: 'osc', title: msg('element.oscSignal'), build: (b) => places.controlOscSection(b, 'key', ids.length === 1 ? ids[0] : ids) },
    { id: 'shift', title: msg('shift.under'), has: ids.length === 1 && shiftKeysReaching(editedPreset(), 'key', ids[0]).length > 0, build: (b) => whenShiftedSection(b, 'key', ids) },
  ]);
}
