// Keeping the user's place while the page takes each render in place: the parts kept
// across renders, text typed but not yet taken, values the page refused, and the focus
// a shortcut took from its field.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, connectionGeneration, requestRender } from '../store/store.js';
import { editsWaiting, rowsVersions } from './queue.js';
import { KEPT, STANDS_FOR, drawnValue, flushLaterTabindex, keepUserValuesWhile, morph } from '../widgets/dom.js';
import { markRefused } from '../widgets/numeric.js';

const FOCUSABLE = "button, input, select, textarea, [tabindex]:not([tabindex='-1'])";
const TEXT_TYPES = new Set(['text', 'number', 'search', '']);

// The page's focus bookkeeping; the hooks are set once by `installFocusHooks` and `installPointerHooks`.
const focus = {
  root: null,
  scopeKeyOf: () => '',
  typing: () => {},
  writeScopeOf: () => 'slot',
  pending: false,
  renderedValues: new Map(),
  shortcutFocus: null,
  focusOnRelease: null,
  replacing: false,
  typingDeferred: false,
  scopeAtPress: null,
  restoring: false,
  keptParts: [],
};

const refused = new Map();

export function isTextLike(node) {
  if (!node || !node.tagName) return false;
  if (node.tagName === 'TEXTAREA') return true;
  return node.tagName === 'INPUT' && TEXT_TYPES.has((node.getAttribute('type') || '').toLowerCase());
}

function inRoot(node) {
  return Boolean(focus.root && node && node.isConnected && focus.root.contains(node));
}

function ownLabel(node) {
  const fieldBox = node.closest('.field');
  if (!fieldBox) return '';
  const label = [...fieldBox.children].find((c) => c.tagName === 'LABEL');
  return label ? label.textContent : '';
}

export function signature(node) {
  const attr = (name) => node.getAttribute(name) ?? '';
  const scoped = node.closest('[data-scope]');
  return [
    node.tagName.toLowerCase(),
    attr('type'),
    attr('aria-label'),
    node.tagName === 'BUTTON' ? node.textContent.trim().slice(0, 40) : '',
    scoped ? scoped.getAttribute('data-scope') : '',
    ownLabel(node),
    [attr('placeholder'), attr('min'), attr('max'), attr('maxlength')].join(','),
  ].join('|');
}

function focusables(container) {
  return [...container.querySelectorAll(FOCUSABLE)];
}

// Tag and type lead a signature: a cheap test that skips most fields before the full one.
function sameSignature(container, sig) {
  const [tag, type] = sig.split('|', 2);
  return focusables(container).filter((n) => n.tagName.toLowerCase() === tag && (n.getAttribute('type') ?? '') === type && signature(n) === sig);
}

export function focusPlace(node) {
  const sig = signature(node);
  return { signature: sig, nth: focus.root ? sameSignature(focus.root, sig).indexOf(node) : 0 };
}

function placeKey(place) {
  return `${place.nth}#${place.signature}`;
}

export function fieldAt(place, container = focus.root) {
  if (!container) return null;
  return sameSignature(container, place.signature)[place.nth] ?? null;
}

function insideInert(node) {
  return Boolean(node && node.closest && node.closest('[inert]'));
}

// --- the edit-pending mark ---------------------------------------------------------

export function setEditPending(value) {
  if (value === focus.pending) return;
  focus.pending = value;
  Promise.resolve()
    .then(() => backend.editPending(value))
    .catch(() => {});
}

export function editPending() {
  return focus.pending;
}

// --- refused values ------------------------------------------------------------------

function scopeKey() {
  return focus.scopeKeyOf();
}

export function hasRefusedFields() {
  for (const [key, entry] of [...refused]) {
    const field = fieldAt(entry.place);
    const stale =
      entry.scope !== scopeKey() ||
      !connectionGeneration.isCurrent(entry.generation) ||
      (focus.root && sameSignature(focus.root, entry.place.signature).length !== entry.count) ||
      insideInert(field);
    if (stale) refused.delete(key);
  }
  return refused.size > 0;
}

function sameRows(a, b) {
  return a.config === b.config && a.mapping === b.mapping;
}

export function restoreRefusedValues() {
  if (!focus.root) return;
  // One pass over the focusable nodes: a place per field without a search per field (a big
  // selection has hundreds of fields).
  const values = new Map();
  const seen = new Map();
  // Only typed fields are counted: tag and type lead a signature, so no other field shares one.
  for (const node of focusables(focus.root)) {
    if (!isTextLike(node)) continue;
    const sig = signature(node);
    const nth = seen.get(sig) ?? 0;
    seen.set(sig, nth + 1);
    values.set(placeKey({ signature: sig, nth }), drawnValue(node));
  }
  focus.renderedValues = values;
  if (!hasRefusedFields()) return;
  let dropped = false;
  for (const [key, entry] of [...refused]) {
    const field = fieldAt(entry.place);
    if (!field) continue;
    if (drawnValue(field) !== entry.value || !sameRows(entry.rows, rowsVersions())) {
      refused.delete(key);
      dropped = true;
      continue;
    }
    field.value = entry.text;
    focus.restoring = true;
    try {
      field.dispatchEvent(new Event('input', { bubbles: true }));
    } finally {
      focus.restoring = false;
    }
    if (entry.note && field.getAttribute('aria-invalid') !== 'true') markRefused(field, entry.note);
  }
  if (dropped) {
    store.notice = { tone: 'error', text: msg('edit.refusedDropped') };
    requestRender();
  }
}

// --- committing the focused field ------------------------------------------------------

export function commitFocusedField() {
  const active = globalThis.document ? document.activeElement : null;
  if (focus.pending && isTextLike(active) && inRoot(active)) {
    active.dispatchEvent(new Event('change', { bubbles: true }));
    if (active.getAttribute('aria-invalid') === 'true') return false;
  }
  if (active && active !== document.body && typeof active.blur === 'function') active.blur();
  return true;
}

// --- renders while the user acts ---------------------------------------------------------

function typedFieldFocused() {
  const active = document.activeElement;
  return focus.pending && isTextLike(active) && inRoot(active);
}

export function deferRenderWhileTyping() {
  if (!typedFieldFocused()) return false;
  focus.typingDeferred = true;
  return true;
}

// The render held back while typing is asked for again; it holds back once more while
// a typed field still has the focus.
function releaseTyping() {
  if (!focus.typingDeferred) return;
  focus.typingDeferred = false;
  requestRender();
}

// The write button's click writes what the press saw, even when the press took a typed edit.
export function takeWriteScopeAtPress() {
  const s = focus.scopeAtPress;
  focus.scopeAtPress = null;
  return s;
}

export function forgetWriteScopeAtPress() {
  focus.scopeAtPress = null;
}

// Parts the page keeps in place across renders (the unit drawing, the assignment
// tables): taking one out of the page and putting it back throws away its layout, which
// is most of a render's cost. A render's tree holds a stand-in where the part goes;
// `finish` brings the part up to date once it stands in the new page.

export function keepInPlace(node, finish = () => {}) {
  const stand = document.createElement(node.tagName);
  node[KEPT] = true;
  stand[STANDS_FOR] = node;
  focus.keptParts.push({ node, stand, finish });
  return stand;
}

// A part drawn anew by every render that stays in the page and takes each render's
// content in place; its listeners must reach their elements through the event.
const morphedParts = new Map();

export function keepMorphed(name, fresh) {
  const kept = morphedParts.get(name);
  if (!kept || kept.tagName !== fresh.tagName) {
    morphedParts.set(name, fresh);
    return fresh;
  }
  return keepInPlace(kept, () => morph(kept, fresh));
}

// A kept part whose stand-in went into the page without meeting its part (inside a new
// element) takes its place there.
function standInPlace({ node, stand }) {
  if (stand.isConnected) stand.replaceWith(node);
}

// The shell takes the new tree in place; each kept part is brought up to date once it
// stands in the page, a part within another part's content after that part.
export function replaceApp(tree) {
  if (!focus.root) return;
  const parts = focus.keptParts;
  focus.keptParts = [];
  focus.replacing = true;
  try {
    const old = focus.root.firstElementChild;
    if (old && old === focus.root.lastChild && old.tagName === tree.tagName) morph(old, tree);
    else focus.root.replaceChildren(tree);
  } finally {
    focus.replacing = false;
  }
  // A part's content is built before the part itself is kept: outer parts come last.
  for (const part of parts.reverse()) {
    standInPlace(part);
    part.finish();
  }
  flushLaterTabindex();
}

// --- focus places -----------------------------------------------------------------------

export function restoreFocus(place) {
  if (!place || !focus.root) return;
  const active = document.activeElement;
  if (active && active !== document.body) return;
  const field = fieldAt(place);
  if (!field) return;
  if (insideInert(field)) {
    focus.focusOnRelease = place;
    return;
  }
  field.focus({ preventScroll: true });
}

// Run when the page stops being inert.
export function restoreFocusAfterHold() {
  const place = focus.focusOnRelease;
  focus.focusOnRelease = null;
  if (place) restoreFocus(place);
}

export function rememberFocusForKey(field) {
  focus.shortcutFocus = focusPlace(field);
  field.blur();
}

export function takeRememberedFocus() {
  const place = focus.shortcutFocus;
  focus.shortcutFocus = null;
  return place;
}

// --- listeners -------------------------------------------------------------------------------

function inEditing(node) {
  if (!node.closest('.editor, .preset-bar')) return false;
  return !node.closest('.sheet, [role="dialog"], [role="alertdialog"]') && store.page !== 'inspect';
}

function onInput(event) {
  const t = event.target;
  if (focus.restoring || !isTextLike(t) || !inRoot(t) || !inEditing(t)) return;
  setEditPending(true);
  focus.typing();
}

// The note a number field shows beside a refused value: a redraw takes it with the field's state.
function refusalNote(field) {
  const host = field.parentElement && field.parentElement.classList.contains('unit-field') ? field.parentElement : field;
  const next = host.nextElementSibling;
  return next && next.classList.contains('number-refused') ? next.textContent : null;
}

function onChangeLate(event) {
  const t = event.target;
  if (focus.replacing || !inRoot(t) || !(t.tagName === 'INPUT' || t.tagName === 'TEXTAREA')) return;
  const place = focusPlace(t);
  const key = placeKey(place);
  if (t.getAttribute('aria-invalid') === 'true') {
    refused.set(key, {
      place,
      note: refusalNote(t),
      value: focus.renderedValues.get(key) ?? '',
      rows: rowsVersions(),
      text: t.value,
      generation: connectionGeneration.current,
      scope: scopeKey(),
      count: sameSignature(focus.root, place.signature).length,
    });
  } else {
    refused.delete(key);
    setEditPending(false);
  }
  releaseTyping();
}

function onFocusOut(event) {
  const t = event.target;
  if (focus.replacing || !inRoot(t)) return;
  releaseTyping();
  if (focus.pending && (isTextLike(t) || t.tagName === 'TEXTAREA')) t.dispatchEvent(new Event('change', { bubbles: true }));
}

// The write button's press sees the scope its click will write.
function onPointerDown(event) {
  const t = event.target instanceof Element ? event.target : null;
  if (!t || event.button !== 0) return;
  const button = t.closest('button.write-button');
  if (button && inRoot(button)) focus.scopeAtPress = focus.writeScopeOf();
}

export function installFocusHooks({ root: element, scopeKey: scope, typing: onTyping }) {
  focus.root = element;
  focus.scopeKeyOf = scope;
  focus.typing = onTyping;
  keepUserValuesWhile(editsWaiting);
  document.addEventListener('input', onInput, true);
  document.addEventListener('change', onChangeLate, false);
  document.addEventListener('focusout', onFocusOut, true);
}

export function installPointerHooks({ writeScope }) {
  focus.writeScopeOf = writeScope;
  document.addEventListener('pointerdown', onPointerDown, true);
}
