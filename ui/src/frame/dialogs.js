// Modal questions, one at a time, and the overlay that asks the user to confirm on
// the unit itself.

import { isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { isUsbHardware, store } from '../store/store.js';
import { el, svgEl } from '../widgets/dom.js';
import { holdInput } from '../widgets/hold.js';
import { pressOnUnit } from '../panel/presses.js';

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

// The unit's two buttons in the drawing: left (index 0) and right (index 1), x in the drawing's units.
const ASK_BUTTONS = [
  { index: 0, x: 30 },
  { index: 1, x: 62 },
];

// A virtual unit (the built-in one, or korven-sim over its socket) takes the answer from the drawing: its
// buttons are held there as on the unit.
function askedUnitIsVirtual() {
  return isDesktop() && Boolean(store.connection) && !isUsbHardware(store.connection);
}

function buttonCircle(index, x) {
  return svgEl('circle', { class: index === 1 ? 'unit-ask-button on' : 'unit-ask-button', cx: x, cy: 45, r: 9 });
}

// One of the drawing's buttons, held on the virtual unit while the pointer or Space or Enter holds it.
function pressableButton(index, x, held) {
  const g = svgEl('g', { class: 'unit-ask-press', role: 'button', tabindex: '0', 'data-unit-button': String(index + 1), 'aria-label': msg('element.softkey', { n: index + 1 }) }, [
    svgEl('circle', { class: 'unit-ask-hit', cx: x, cy: 45, r: 17 }),
    buttonCircle(index, x),
  ]);
  const press = (down) => {
    if (held.has(index) === down) return;
    if (down) held.add(index);
    else held.delete(index);
    g.classList.toggle('pressed', down);
    pressOnUnit(3, index, down);
  };
  g.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    g.focus({ preventScroll: true });
    press(true);
  });
  for (const type of ['pointerup', 'pointercancel', 'pointerleave', 'blur']) g.addEventListener(type, () => press(false));
  g.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    if (!e.repeat) press(true);
  });
  g.addEventListener('keyup', (e) => {
    if (e.key === ' ' || e.key === 'Enter') press(false);
  });
  return { node: g, release: () => press(false) };
}

// A small drawing of the unit with its right button ringed; `held` (the buttons held down) makes its
// buttons pressable.
function unitDrawing(held) {
  const buttons = ASK_BUTTONS.map(({ index, x }) => (held ? pressableButton(index, x, held) : { node: buttonCircle(index, x), release: () => {} }));
  const svg = svgEl('svg', { class: held ? 'unit-ask-drawing pressable' : 'unit-ask-drawing', viewBox: '0 0 220 90', 'aria-hidden': held ? null : 'true' }, [
    svgEl('rect', { class: 'unit-ask-plate', x: 1, y: 1, width: 218, height: 88, rx: 10 }),
    svgEl('circle', { class: 'unit-ask-ring', cx: 62, cy: 45, r: 15 }),
    ...buttons.map((b) => b.node),
    svgEl('rect', { class: 'unit-ask-screen', x: 100, y: 24, width: 100, height: 42, rx: 3 }),
  ]);
  return { svg, release: () => buttons.forEach((b) => b.release()) };
}

export function showUnitAsk() {
  if (dialogs.unitAsk) clearTimeout(dialogs.unitAsk.timer);
  else {
    const before = document.activeElement;
    const drawing = unitDrawing(askedUnitIsVirtual() ? new Set() : null);
    const box = el('div', { class: 'unit-ask', role: 'alertdialog', 'aria-modal': 'true', 'aria-label': msg('unitAsk.hold'), tabindex: '-1' }, [
      drawing.svg,
      el('p', { class: 'unit-ask-title', text: msg('unitAsk.hold') }),
      el('p', { class: 'unit-ask-cancel', text: msg('unitAsk.cancel') }),
    ]);
    const scrim = el('div', { class: 'scrim unit-ask-scrim' }, [box]);
    // A modal takes the keys: none reaches the page's shortcuts underneath, Escape included.
    scrim.addEventListener('keydown', (e) => e.stopPropagation());
    const onKey = (e) => {
      if (box.contains(e.target)) return;
      e.stopPropagation();
      if (e.key === 'Escape' || e.key === 'Tab') e.preventDefault();
    };
    document.addEventListener('keydown', onKey, true);
    holdInput('unitAsk', true);
    document.body.append(scrim);
    (box.querySelector('[data-unit-button="2"]') ?? box).focus({ preventScroll: true });
    dialogs.unitAsk = { scrim, timer: null, onKey, release: drawing.release, before };
  }
  dialogs.unitAsk.timer = setTimeout(hideUnitAsk, UNIT_ASK_MS);
}

export function hideUnitAsk() {
  if (!dialogs.unitAsk) return;
  const ask = dialogs.unitAsk;
  dialogs.unitAsk = null;
  clearTimeout(ask.timer);
  // The answer comes while the button is still held: it goes up on the unit too.
  ask.release();
  document.removeEventListener('keydown', ask.onKey, true);
  ask.scrim.remove();
  holdInput('unitAsk', false);
  const back = ask.before;
  if (back && back.isConnected && typeof back.focus === 'function' && document.activeElement === document.body) back.focus({ preventScroll: true });
}

export function unitAskShown() {
  return dialogs.unitAsk !== null;
}
