// Modal questions, one at a time, and the overlay that asks the user to confirm on
// the unit itself.

import { msg } from '../messages/index.js';
import { store } from '../store/store.js';
import { el, svgEl } from '../widgets/dom.js';
import { holdInput } from '../widgets/hold.js';

// The questions waiting their turn, how many are open, and the unit's own question
// ({ scrim, timer }) while it is shown.
const dialogs = { queue: Promise.resolve(), open: 0, unitAsk: null };

export function dialogOpen() {
  return dialogs.open > 0;
}

function showChoice(title, choices, { details, cancel } = {}) {
  return new Promise((resolve) => {
    const before = document.activeElement;
    holdInput('confirm', true);
    dialogs.open += 1;
    const hasDetails = Array.isArray(details) && details.length > 0;
    let scrim = null;
    const close = (value) => {
      document.removeEventListener('keydown', onKey, true);
      scrim.remove();
      dialogs.open -= 1;
      holdInput('confirm', false);
      if (before && before.isConnected && typeof before.focus === 'function') before.focus({ preventScroll: true });
      resolve(value);
    };
    const onKey = (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        close(null);
      }
    };
    const cancelButton = el('button', { type: 'button', class: 'action', text: cancel ?? msg('confirm.cancel'), onClick: () => close(null) });
    const buttons = choices.map((c) =>
      el('button', { type: 'button', class: c.primary ? 'action primary' : 'action', text: c.label, onClick: () => close(c.value) }),
    );
    const notes = hasDetails
      ? el(
          'div',
          { class: 'confirm-notes' },
          details.flatMap((d) => [
            d.heading ? el('h3', { class: 'confirm-lang', lang: d.lang || null, text: d.heading }) : null,
            el('ul', { class: 'confirm-detail', lang: d.lang || null }, d.lines.map((line) => el('li', { text: line }))),
          ]),
        )
      : null;
    const box = el('div', { class: 'confirm', role: 'alertdialog', 'aria-modal': 'true', 'aria-label': title }, [
      el('p', { class: hasDetails ? 'confirm-title' : null, text: title }),
      notes,
      el('div', { class: 'confirm-actions' }, [cancelButton, ...buttons]),
    ]);
    scrim = el('div', { class: 'scrim confirm-scrim' }, [box]);
    scrim.addEventListener('pointerdown', (e) => {
      if (e.target === scrim) close(null);
    });
    document.addEventListener('keydown', onKey, true);
    document.body.append(scrim);
    cancelButton.focus({ preventScroll: true });
  });
}

// `choices`: [{ value, label, primary }]; answers the chosen value, or null.
export function askChoice(title, choices, options = {}) {
  const answer = dialogs.queue.then(() => showChoice(title, choices, options));
  dialogs.queue = answer.catch(() => null);
  return answer;
}

export async function confirmYes(text, label) {
  return (await askChoice(text, [{ value: 'yes', label, primary: true }])) === 'yes';
}

// Which presets (numbers, or "all" / "presets") and settings a replacement would lose.
export function discardText(presets) {
  const every = presets === 'all' || presets === 'presets';
  const lost = store.changedPresets.filter((n) => every || (Array.isArray(presets) && presets.includes(n)));
  const global = presets === 'all' && store.changedGlobal;
  if (lost.length === 0 && !global) return null;
  if (lost.length === 0) return msg('confirm.discard.device');
  const list = lost.join(', ');
  return lost.length === 1 ? msg('confirm.discard.one', { list }) : msg('confirm.discard.many', { list });
}

export async function confirmDiscard(presets, label) {
  const text = discardText(presets);
  if (text === null) return true;
  return confirmYes(text, label);
}

// --- the unit asks its user ----------------------------------------------------------------

export const UNIT_ASK_MS = 32000;

function unitDrawing() {
  return svgEl('svg', { class: 'unit-ask-drawing', viewBox: '0 0 220 90', 'aria-hidden': 'true' }, [
    svgEl('rect', { class: 'unit-ask-plate', x: 1, y: 1, width: 218, height: 88, rx: 10 }),
    svgEl('circle', { class: 'unit-ask-button', cx: 30, cy: 45, r: 9 }),
    svgEl('circle', { class: 'unit-ask-ring', cx: 62, cy: 45, r: 15 }),
    svgEl('circle', { class: 'unit-ask-button on', cx: 62, cy: 45, r: 9 }),
    svgEl('rect', { class: 'unit-ask-screen', x: 100, y: 24, width: 100, height: 42, rx: 3 }),
  ]);
}

export function showUnitAsk() {
  if (dialogs.unitAsk) clearTimeout(dialogs.unitAsk.timer);
  else {
    const scrim = el('div', { class: 'scrim unit-ask-scrim' }, [
      el('div', { class: 'unit-ask', role: 'alertdialog', 'aria-modal': 'true', 'aria-label': msg('unitAsk.hold') }, [
        unitDrawing(),
        el('p', { class: 'unit-ask-title', text: msg('unitAsk.hold') }),
        el('p', { class: 'unit-ask-cancel', text: msg('unitAsk.cancel') }),
      ]),
    ]);
    document.body.append(scrim);
    dialogs.unitAsk = { scrim, timer: null };
  }
  dialogs.unitAsk.timer = setTimeout(hideUnitAsk, UNIT_ASK_MS);
}

export function hideUnitAsk() {
  if (!dialogs.unitAsk) return;
  clearTimeout(dialogs.unitAsk.timer);
  dialogs.unitAsk.scrim.remove();
  dialogs.unitAsk = null;
}

export function unitAskShown() {
  return dialogs.unitAsk !== null;
}
