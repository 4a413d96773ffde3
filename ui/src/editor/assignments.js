// What each control sends, as the panel writes it under the control and the
// assignment tables list it, and the messages several controls share.

import { faderOf, keyOf, oneTo, potOf, presetOrDefault, FADERS, POTS } from './defaults.js';
import { KEY_IDS, keyNumberOf } from './keys.js';
import { controlMessages, deviceChannel, effectiveChannel, messageId } from './messagesUsed.js';
import { shiftLabel } from './shift.js';
import { msg } from '../messages/index.js';
import {
  DEFAULT_PREFIX, bindingSummary, bindingsOf, configPrefix, destinationText, parseSource, templateAddressesOf, templateKindsOf, templateOf, templatesOf, valueSummary,
} from '../tools/oscRules.js';

const PLAYS = new Set(['note', 'cc', 'program']);

function majority(channels, device) {
  const counts = new Map([[device, 0]]);
  for (const ch of channels) counts.set(ch, (counts.get(ch) ?? 0) + 1);
  let best = device;
  for (const [ch, n] of counts) if (n > counts.get(best)) best = ch;
  return best;
}

/** The channel most controls (faders and knobs) and most playing keys use. */
export function majorityChannels(config, preset) {
  const device = deviceChannel(config);
  const controls = [
    ...oneTo(FADERS).map((i) => faderOf(preset, i)),
    ...oneTo(POTS).map((i) => potOf(preset, i)),
  ].map((m) => effectiveChannel(m.channel, device));
  const keys = KEY_IDS.map((id) => keyOf(preset, id))
    .filter((k) => PLAYS.has(k.mode ?? 'note'))
    .map((k) => effectiveChannel(k.channel, device));
  return { controls: majority(controls, device), keys: majority(keys, device), device };
}

/** A key's label: short for the panel and tables, long for the shift section. */
export function keyLabel(key, short, context = null) {
  const mode = key.mode ?? 'note';
  const device = context?.device ?? 1;
  const ch = effectiveChannel(key.channel, device);
  const words = {
    note: ['N', 'Note', key.note ?? 36],
    cc: ['CC', 'CC', key.cc ?? 64],
    program: ['PC', 'PC', key.program ?? 0],
  }[mode];
  if (words) {
    if (!short) return `Ch${ch} ${words[1]} ${words[2]}`;
    const text = `${words[0]}${words[2]}`;
    return context && ch !== context.keys ? `${text} ch${ch}` : text;
  }
  if (mode === 'keyboard') return 'KBD';
  if (mode === 'shift') return shiftLabel(key);
  if (mode === 'preset') return short ? `Load P${key.preset ?? 1}` : `PRESET ${key.preset ?? 1}`;
  if (mode === 'osc') return 'OSC';
  return '—';
}

function continuousLabel(kind, m, n, context) {
  if (m.enabled === false) return '—';
  const cc = m.cc ?? (kind === 'fader' ? 16 : 20) + n - 1;
  let text = `CC${cc}`;
  if (kind === 'pot' && m.mode === 'split') text = `CC${cc}/${m.cc_left ?? cc + 1}`;
  else if (m.resolution === '14bit') text = `CC${cc}/${cc + 32}`;
  const ch = effectiveChannel(m.channel, context.device);
  return ch !== context.controls ? `${text} ch${ch}\n${text}` : text;
}

/** Label text per control id ("fader:1", "pot:2", "key:pad:1:1") of preset n. */
export function midiLabels(config, n) {
  const preset = presetOrDefault(config?.preset, n);
  const context = majorityChannels(config, preset);
  const out = {};
  for (const i of oneTo(FADERS)) out[`fader:${i}`] = continuousLabel('fader', faderOf(preset, i), i, context);
  for (const i of oneTo(POTS)) out[`pot:${i}`] = continuousLabel('pot', potOf(preset, i), i, context);
  for (const id of KEY_IDS) out[`key:${id}`] = keyLabel(keyOf(preset, id), true, context);
  return out;
}

export function shorten(text, max) {
  const chars = [...String(text)];
  if (chars.length <= max) return String(text);
  const head = Math.floor((max - 1) / 2);
  const tail = max - 1 - head;
  return `${chars.slice(0, head).join('')}…${tail > 0 ? chars.slice(-tail).join('') : ''}`;
}

/** The first address a control sends to: its first enabled binding's, else its first built-in one. */
export function oscAddressOf(mapping, source, { prefix = DEFAULT_PREFIX, preset = 1, serial = null } = {}) {
  const found = bindingsOf(mapping, source, preset, serial).find(({ b }) => b.enabled !== false && String(b.address ?? '').trim() !== '');
  if (!found) return templateAddressesOf(mapping, source, prefix)[0] ?? null;
  // The control's own index stands in its address as the message sends it, never as "{index}".
  const p = parseSource(source);
  const index = p ? (p.key === 'pad' ? `${p.row}:${p.col}` : String(p.n)) : '';
  return String(found.b.address).trim().split(/\s+/)[0].replace('{prefix}', prefix).replace('{index}', index);
}

/** OSC label text per control id; `where` names the edited preset and the unit's serial. */
export function oscLabels(config, mapping, where = {}) {
  const prefix = configPrefix(config);
  const out = {};
  const all = [
    ...oneTo(FADERS).map((i) => `fader:${i}`),
    ...oneTo(POTS).map((i) => `pot:${i}`),
    ...KEY_IDS.map((id) => `key:${id}`),
  ];
  for (const source of all) {
    let address = oscAddressOf(mapping, source, { ...where, prefix });
    if (!address) {
      out[source] = '—';
      continue;
    }
    if (prefix && address.startsWith(prefix + '/')) address = address.slice(prefix.length + 1);
    else if (address.startsWith('/')) address = address.slice(1);
    let text = shorten(address, 12);
    if (source.startsWith('key:') && text.length > 6 && !text.includes(' ')) {
      const at = text.lastIndexOf('/');
      if (at > 0 && at < text.length - 1) text = `${text.slice(0, at)} ${text.slice(at + 1)}`;
    }
    out[source] = text;
  }
  return out;
}

const TRIGGER_SHORT = { press: 'trigger.short.press', press_release: 'trigger.short.press_release', release: 'trigger.short.release', hold: 'trigger.short.hold' };

function triggerName(trigger) {
  return TRIGGER_SHORT[trigger] ? msg(TRIGGER_SHORT[trigger]) : msg(`trigger.${trigger}`);
}

// What a binding sends, less the trigger (the Send column names it).
export function bindingTypeRange(b, isKey) {
  const parts = bindingSummary(b, isKey).split(', ');
  if (!isKey) return parts.slice(0, -1).join(', ');
  const trigger = String(b.trigger ?? '').toLowerCase();
  return parts.map((p) => (p === trigger ? '' : p.startsWith(`${trigger} `) ? p.slice(trigger.length + 1) : p)).filter(Boolean).join(', ');
}

const unique = (list) => [...new Set(list)];

/** The OSC table's cells for one control: a row per binding, or one for its built-in addresses. */
export function oscRowCells(mapping, source, { prefix, oscOn, preset, serial }) {
  const isKey = source.startsWith('key:');
  const bindings = bindingsOf(mapping, source, preset, serial);
  if (bindings.length) {
    return bindings.map(({ b }) => {
      const address = String(b.address ?? '');
      return {
        on: b.enabled !== false && oscOn ? msg('map.enabled') : msg('map.disabled'),
        address,
        shown: shorten(address, 40),
        target: destinationText(b.target, mapping?.target),
        type: bindingTypeRange(b, isKey),
        send: triggerName(b.trigger ?? (isKey ? 'press' : 'change')),
      };
    });
  }
  const addresses = templateAddressesOf(mapping, source, prefix);
  const enabled = templateKindsOf(source)
    .map((k) => templateOf(mapping, k))
    .filter((t) => t && t.enabled !== false);
  const address = addresses.join('  ');
  let on = '—';
  if (addresses.length) on = templatesOf(mapping, source, oscOn).length ? msg('map.enabled') : msg('map.disabled');
  return [{
    on,
    address,
    shown: address,
    target: unique(enabled.map((t) => destinationText(t.target, mapping?.target))).join(', ') || msg('table.main'),
    type: unique(enabled.map((t) => valueSummary(t))).join(', '),
    send: isKey ? msg('trigger.short.press_release') : msg('trigger.change'),
  }];
}

const WHAT = { cc: 'CC', note: 'Note', pc: 'PC' };

/** Messages sent by two or more controls: per control id {text, short}. */
export function clashes(config, n) {
  const senders = new Map();
  const controls = controlMessages(config, n);
  for (const c of controls) {
    const seen = new Set();
    for (const m of c.messages) {
      const id = messageId(m.type, m.channel, m.number);
      if (seen.has(id)) continue;
      seen.add(id);
      if (!senders.has(id)) senders.set(id, { message: m, controls: [] });
      senders.get(id).controls.push(`${c.kind}:${c.id}`);
    }
  }
  const out = {};
  for (const { message, controls: who } of senders.values()) {
    if (who.length < 2) continue;
    const what = `${WHAT[message.type]} ${message.number}`;
    const text = msg('table.clash', { what, ch: message.channel, n: who.length });
    for (const id of who) {
      if (out[id]) out[id].text += `; ${text}`;
      else out[id] = { text, short: msg('table.clash.short', { what }) };
    }
  }
  return out;
}

export { keyNumberOf };
