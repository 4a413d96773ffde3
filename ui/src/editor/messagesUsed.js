// Which MIDI messages the controls of a preset send, and picks of numbers nobody
// uses yet. A message is its type (cc, note, pc), its effective channel and number.

import { ccMeaning, faderOf, keyOf, oneTo, potOf, presetOrDefault, FADERS, POTS } from './defaults.js';
import { KEY_IDS, keyNumberOf } from './keys.js';

export function deviceChannel(config) {
  const ch = config?.device?.midi_channel;
  return ch >= 1 && ch <= 16 ? ch : 1;
}

export function effectiveChannel(channel, device) {
  return channel ? channel : device;
}

export function messageId(type, channel, number) {
  return `${type}:${channel}:${number}`;
}

const KEY_PLAYS = new Set(['note', 'cc', 'program']);

function continuousMessages(kind, m, device) {
  const out = [];
  if (m.enabled === false) return out;
  const ch = effectiveChannel(m.channel, device);
  out.push({ type: 'cc', channel: ch, number: m.cc });
  if (kind === 'pot' && m.mode === 'split') {
    out.push({ type: 'cc', channel: effectiveChannel(m.channel_left ?? m.channel, device), number: m.cc_left ?? m.cc + 1 });
  }
  for (const e of m.extra ?? []) {
    const ech = effectiveChannel(e.channel, device);
    if (e.kind === 'zone') {
      if ((e.mode ?? 'cc') === 'note') out.push({ type: 'note', channel: ech, number: e.note ?? 60 });
    } else if (e.cc !== undefined && e.cc !== null) {
      out.push({ type: 'cc', channel: ech, number: e.cc });
    }
  }
  return out;
}

function keyMessage(m, id, device, own) {
  const ch = effectiveChannel(m.channel, device);
  const mode = m.mode ?? 'note';
  if (mode === 'note') {
    const n = m.note ?? (own ? 36 + keyNumberOf(id) - 1 : null);
    return n === null ? null : { type: 'note', channel: ch, number: n };
  }
  if (mode === 'cc') {
    const n = m.cc ?? (own ? 64 : null);
    return n === null ? null : { type: 'cc', channel: ch, number: n };
  }
  if (mode === 'program' && own) return { type: 'pc', channel: ch, number: m.program ?? 0 };
  return null;
}

function keyMessages(k, id, device) {
  const out = [];
  const mode = k.mode ?? 'note';
  if (KEY_PLAYS.has(mode)) {
    const own = keyMessage(k, id, device, true);
    if (own) out.push(own);
  }
  if (mode !== 'shift') {
    for (const e of k.extra ?? []) {
      const m = keyMessage(e, id, device, false);
      if (m && m.type !== 'pc') out.push(m);
    }
  }
  return out;
}

/** One control's messages: kind fader, pot or key; id its number (text) or key id. */
export function messagesOf(config, n, kind, id) {
  const preset = presetOrDefault(config?.preset, n);
  const device = deviceChannel(config);
  if (kind === 'fader') return continuousMessages('fader', faderOf(preset, Number(id)), device);
  if (kind === 'pot') return continuousMessages('pot', potOf(preset, Number(id)), device);
  return keyMessages(keyOf(preset, id), id, device);
}

/** Every control of preset n with its messages: faders, knobs, then keys by number. */
export function controlMessages(config, n) {
  const out = [];
  for (const i of oneTo(FADERS)) out.push({ kind: 'fader', id: String(i), messages: messagesOf(config, n, 'fader', String(i)) });
  for (const i of oneTo(POTS)) out.push({ kind: 'pot', id: String(i), messages: messagesOf(config, n, 'pot', String(i)) });
  const keys = [...KEY_IDS].sort((a, b) => keyNumberOf(a) - keyNumberOf(b));
  for (const id of keys) out.push({ kind: 'key', id, messages: messagesOf(config, n, 'key', id) });
  return out;
}

export function usedMessages(config, n) {
  const used = new Set();
  for (const c of controlMessages(config, n)) for (const m of c.messages) used.add(messageId(m.type, m.channel, m.number));
  return used;
}

export function nextFreeSplitCc(used, w, cc, wide) {
  const m = wide ? 31 : 127;
  for (let k = 1; k <= m + 1; k++) {
    const a = (cc + k) % (m + 1);
    if (a === cc || ccMeaning(a) || used.has(messageId('cc', w, a))) continue;
    if (wide && (used.has(messageId('cc', w, a + 32)) || ccMeaning(a + 32))) continue;
    used.add(messageId('cc', w, a));
    return a;
  }
  return Math.min(cc + 1, m);
}

export function nextFreeCc(used, w, start) {
  for (let k = 0; k < 128; k++) {
    const a = (start + k) % 128;
    if (!ccMeaning(a) && !used.has(messageId('cc', w, a))) return a;
  }
  return start;
}

export function nextFreeNote(used, w, start) {
  for (let k = 0; k < 128; k++) {
    const n = (start + k) % 128;
    if (!used.has(messageId('note', w, n))) return n;
  }
  return start;
}
