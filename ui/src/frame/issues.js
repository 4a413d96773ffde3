// The issues list: where an issue is (a preset and a control the user can click)
// and its message in the page's words.

import { msg, issueMessageText } from '../messages/index.js';
import { el } from '../widgets/dom.js';
import { keyNumber } from '../widgets/geometry.js';

// "Key {n}" with the number users see on the unit.
export function keyNumberLabel(id) {
  const n = keyNumber(id);
  return n > 0 ? msg('keys.describe.key', { n }) : String(id);
}

const KINDS = { fader: 'fader', pot: 'pot', key: 'key' };

function controlOf(config, presetIndex, kind, m) {
  const mapping = config?.preset?.[presetIndex]?.[kind]?.[m];
  if (!mapping) return null;
  if (kind === 'key') return mapping.id ? { kind, id: String(mapping.id) } : null;
  return { kind, id: String(mapping.index ?? m + 1) };
}

function controlLabel(control) {
  if (control.kind === 'key') return keyNumberLabel(control.id);
  return msg(control.kind === 'fader' ? 'faders.fader' : 'faders.pot', { n: control.id });
}

const capitalised = (text) => (text ? text[0].toUpperCase() + text.slice(1) : text);

// { text, preset?, control? } for an issue path.
export function issuePlace(path, config) {
  const at = /^preset\[(\d+)\]/.exec(path);
  if (!at) return { text: capitalised(String(path).split(/[.[]/)[0]) };
  const index = Number(at[1]);
  const preset = index + 1;
  // A name that only repeats the number says nothing.
  const own = config?.preset?.[index]?.name;
  const name = own === `Preset ${preset}` ? null : own;
  const base = [msg('presets.slot'), preset, name].filter((p) => p !== undefined && p !== null && p !== '').join(' ');
  const rest = /^\.(fader|pot|key)\[(\d+)\]/.exec(path.slice(at[0].length));
  const control = rest ? controlOf(config, index, KINDS[rest[1]], Number(rest[2])) : null;
  if (!control) return { text: base, preset };
  return { text: `${base}, ${controlLabel(control)}`, preset, control };
}

const PATH = /preset\[(\d+)\]\.(fader|pot|key)\[(\d+)\](\.extra\[(\d+)\]|\.cc_left(?![\w])|\.cc(?![\w]))?/g;
const KEY_ID = /\b(pad:[1-4]:[1-4]|fn:[1-4]|ch:[1-4])\b/g;

export function issueText(message, config) {
  const plain = issueMessageText(message);
  if (plain !== null) return plain;
  let text = String(message).replace(/`([^`]*)`/g, '$1');
  text = text.replace(PATH, (whole, n, kind, m, tail, extra) => {
    const control = controlOf(config, Number(n), kind, Number(m)) ?? (kind === 'key' ? null : { kind, id: String(Number(m) + 1) });
    if (!control) return whole;
    const label = controlLabel(control);
    if (tail === undefined) return label;
    if (extra !== undefined) return `${label} ${msg('issue.extra', { n: Number(extra) + (kind === 'key' ? 2 : 1) })}`;
    if (kind !== 'pot') return label + tail;
    if (tail === '.cc_left') return `${label} ${msg('faders.left').toLowerCase()}`;
    return label;
  });
  text = text.replace(KEY_ID, (id) => keyNumberLabel(id));
  return capitalised(text);
}

// The list: errors first, each with its text and a place that selects its control.
export function issuesList(errors, warnings, { config, onPlace }) {
  const items = [...errors.map((i) => [i, true]), ...warnings.map((i) => [i, false])];
  if (items.length === 0) return null;
  return el('div', { class: 'issues-block' }, [
    el('h2', { class: 'section-head', text: msg('issues.title') }),
    el(
      'ul',
      { class: 'issues' },
      items.map(([issue, error]) => {
        const place = issuePlace(issue.path ?? '', config);
        const title = `${issue.rule} ${issue.path}`;
        const where = place.control
          ? el('button', { type: 'button', class: 'text-button where', title, text: place.text, onClick: () => onPlace(place) })
          : el('span', { class: 'where', title, text: place.text });
        return el('li', { class: error ? 'error' : null }, [el('span', { class: 'issue-text', text: issueText(issue.message ?? '', config) }), where]);
      }),
    ),
  ]);
}
