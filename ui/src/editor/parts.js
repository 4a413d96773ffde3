// Pieces every editor screen shares: reading the selected records of the edited
// preset, queueing an edit onto each of them, and the small MIDI fields.

import { msg } from '../messages/index.js';
import { store } from '../store/index.js';
import { queueConfigEdit } from '../frame/queue.js';
import { el, listen } from '../widgets/dom.js';
import { MIXED, commonValue, intFieldMixed } from '../widgets/fields.js';
import { selectMixed } from '../widgets/popup.js';
import { categoryTabs } from '../widgets/categories.js';
import { requestRender } from '../store/store.js';
import { ccMeaning, editFader, editKey, editPot, editPreset, faderOf, keyOf, potOf, presetOrDefault } from './defaults.js';
import { deviceChannel } from './messagesUsed.js';
import { keyNumberOf } from './keys.js';
import { issueText } from '../frame/issues.js';

export function editedPreset() {
  return presetOrDefault(store.config?.preset, store.editingPreset);
}

export function recordOf(preset, kind, id) {
  if (kind === 'fader') return faderOf(preset, Number(id));
  if (kind === 'pot') return potOf(preset, Number(id));
  return keyOf(preset, id);
}

export function editRecordOf(preset, kind, id) {
  if (kind === 'fader') return editFader(preset, Number(id));
  if (kind === 'pot') return editPot(preset, Number(id));
  return editKey(preset, id);
}

export function recordsOf(kind, ids) {
  const preset = editedPreset();
  return ids.map((id) => recordOf(preset, kind, id));
}

/** Queues fn(record, id, k, config) onto every selected record, creating missing ones. */
export function editEach(kind, ids, fn) {
  return queueConfigEdit((config) => {
    const preset = editPreset(config, store.editingPreset);
    ids.forEach((id, k) => fn(editRecordOf(preset, kind, id), id, k, config));
  });
}

export function editDocument(fn) {
  return queueConfigEdit((config) => fn(config, editPreset(config, store.editingPreset)));
}

export function common(records, read) {
  return commonValue(records.map(read));
}

// The first error the checks found in field `name` of the selected controls, in the issues list's words;
// null when there is none.
export function fieldIssue(kind, ids, name) {
  const p = store.editingPreset - 1;
  const list = store.config?.preset?.[p]?.[kind] ?? [];
  const at = (id) => (kind === 'key' ? list.findIndex((k) => k.id === id) : list.findIndex((r, i) => String(r.index ?? i + 1) === id));
  const paths = new Set(ids.map(at).filter((m) => m >= 0).map((m) => `preset[${p}].${kind}[${m}].${name}`));
  const issue = (store.report?.errors ?? []).find((e) => paths.has(e.path));
  return issue ? issueText(issue.message ?? '', store.config) : null;
}

// Marks a checked text field (`validatedText`) with the issue its value has in the document, until it is
// typed into.
export function markIssue(box, text) {
  if (!text) return box;
  const input = box.querySelector('input');
  const note = box.querySelector(':scope > .field-error');
  input.setAttribute('aria-invalid', 'true');
  input.setAttribute('data-issue', '');
  listen(input, 'input', (e) => e.currentTarget.removeAttribute('data-issue'));
  note.textContent = text;
  note.hidden = false;
  return box;
}

export function mixedText() {
  return msg('element.mixed');
}

export function currentDeviceChannel() {
  return deviceChannel(store.config);
}

export function channelField(value, apply) {
  const dev = currentDeviceChannel();
  const options = [[0, `Device (${dev})`], ...Array.from({ length: 16 }, (_, i) => [i + 1, String(i + 1)])];
  return selectMixed(value === undefined || value === null ? 0 : value, options, apply, mixedText(), false);
}

export function ccMeaningHint(cc) {
  const meaning = cc === MIXED ? null : ccMeaning(cc);
  return meaning ? el('span', { class: 'muted cc-meaning', text: msg(`cc.${meaning}`) }) : null;
}

export function numberField(value, min, max, apply) {
  return intFieldMixed(value, min, max, apply, mixedText());
}

export function programField(value, apply) {
  const shown = value === MIXED ? null : (value ?? 0) + 1;
  return el('span', { class: 'row program-field' }, [
    numberField(value === MIXED ? MIXED : value ?? 0, 0, 127, apply),
    shown === null ? null : el('span', { class: 'muted', text: msg('program.shown', { n: shown }), title: msg('program.shown.title', { n: shown }) }),
  ]);
}

const NAMES = { fader: 'faders.fader', pot: 'faders.pot', key: 'keys.describe.key' };

export function editorHeading(kind, ids) {
  let text;
  if (ids.length === 1) text = msg(NAMES[kind], { n: kind === 'key' ? keyNumberOf(ids[0]) : ids[0] });
  else text = msg('element.count', { n: ids.length, kind: msg(`element.kind.${kind}`) });
  return el('h2', { class: 'editor-heading', text });
}

/** Sections as tabs; empty ones are left out; the last tab per id is remembered.
 *  A section that says whether it has a body (`has`) is built only when shown. */
export function editorSections(container, id, sections) {
  const shown = [];
  for (const s of sections) {
    let body = null;
    if (s.has === undefined) {
      body = el('div', { class: 'section-body', 'data-section': s.id });
      s.build(body);
      if (body.childNodes.length === 0) continue;
    } else if (!s.has) continue;
    shown.push({
      id: s.id,
      label: s.title,
      build: (pane) => {
        if (s.summary) pane.append(el('p', { class: 'muted section-summary', text: s.summary }));
        if (!body) {
          body = el('div', { class: 'section-body', 'data-section': s.id });
          s.build(body);
        }
        pane.append(body);
      },
    });
  }
  if (shown.length) container.append(categoryTabs(id, shown, () => requestRender()));
}

export function noteName(n) {
  const names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  return `${names[n % 12]}${Math.floor(n / 12) - 2}`;
}

export { MIXED };
