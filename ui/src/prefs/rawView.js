// The raw configuration view: the draft's config.toml with line numbers, and its editor.
import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, takeDraft } from '../store/index.js';
import { el, actionButton } from '../widgets/index.js';
import { runBusy } from '../frame/busy.js';
import { providePlaces } from '../frame/places.js';

const editing = { on: false, text: '' };

export function numberedLines(text, marked) {
  const lines = String(text ?? '').split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  const width = String(lines.length).length;
  return lines.map((line, i) => ({ n: i + 1, label: String(i + 1).padStart(width, ' '), text: line, marked: i + 1 === marked }));
}

function apply() {
  const text = editing.text;
  runBusy(async () => {
    const draft = await backend.configLoadText(text);
    takeDraft(draft);
    editing.on = false;
    requestRender();
  });
}

export function renderConfigText(container, marked) {
  const parts = [el('h1', { class: 'sheet-title', text: msg('prefs.rawTitle') })];
  if (editing.on) {
    // The sheet stays in the page across renders: the text area is kept with its caret, and
    // every key is held here so that each render draws what was typed.
    const area = el('textarea', { class: 'raw-editor', rows: 30, spellcheck: 'false', onInput: (e) => (editing.text = e.currentTarget.value) });
    area.value = editing.text;
    parts.push(
      area,
      el('div', { class: 'row' }, [
        actionButton(msg('raw.apply'), () => apply(), { primary: true }),
        actionButton(msg('confirm.cancel'), () => {
          editing.on = false;
          requestRender();
        }),
      ]),
    );
  } else {
    const rows = numberedLines(store.toml, marked).map((l) =>
      el('div', { class: l.marked ? 'code-line marked' : 'code-line' }, [el('span', { class: 'line-no', text: l.label }), el('span', { class: 'code-text', text: l.text })]),
    );
    parts.push(
      el('div', { class: 'row raw-actions' }, [
        actionButton(msg('raw.edit'), () => {
          editing.on = true;
          editing.text = store.toml ?? '';
          requestRender();
        }),
      ]),
      el('div', { class: 'code-view' }, rows),
    );
  }
  container.append(el('div', { class: 'raw-view' }, parts));
}

providePlaces({ renderConfigText });
