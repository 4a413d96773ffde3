// Keeping the user's place while the page is rebuilt from scratch on every render:
// the focused field, text typed but not yet taken, values the page refused, and a
// range or colour control being dragged.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, connectionGeneration } from '../store/store.js';
import { editsWaiting, rowsVersions } from './queue.js';
import { KEPT, STANDS_FOR, drawnValue, flushLaterTabindex, keepUserValuesWhile, morph } from '../widgets/dom.js';
import { markRefused } from '../widgets/numeric.js';

const FOCUSABLE = "button, input, select, textarea, [tabindex]:not([tabindex='-1'])";
const TEXT_TYPES = new Set(['text', 'number', 'search', '']);

// The page's focus bookkeeping; the hooks are set once by `installFocusHooks` and `installPointerHooks`.
const focus = {
  root: null,
  redraw: () => {},
  scopeKeyOf: () => '',
  typing: () => {},
  writeScopeOf: () => 'slot',
  pending: false,
  renderedValues: new Map(),
  shortcutFocus: null,
  focusOnRelease: null,
  dragged: null,
  replacing: false,
  typingDeferred: false,
  pressing: false,
  pressingDeferred: false,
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
    setTimeout(() => focus.redraw(), 0);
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

export function deferRenderWhilePressing() {
  if (!focus.pressing) return false;
  focus.pressingDeferred = true;
  return true;
}

function releaseTyping() {
  if (!focus.typingDeferred) return;
  setTimeout(() => {
    if (!focus.typingDeferred || typedFieldFocused()) return;
    focus.typingDeferred = false;
    focus.redraw();
  }, 0);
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

function endPress() {
  if (!focus.pressing) return;
  setTimeout(() => {
    focus.pressing = false;
    if (!focus.pressingDeferred) return;
    focus.pressingDeferred = false;
    focus.redraw();
  }, 0);
}

// --- dragging range and colour controls ---------------------------------------------------------

function isDraggable(node) {
  return node && node.tagName === 'INPUT' && (node.type === 'range' || node.type === 'color');
}

// A colour input that only has focus is not dragged: the kept editor keeps it (and its
// open picker) through a whole render, which also brings the unit drawing up to date.
export function draggedControl() {
  if (focus.dragged && inRoot(focus.dragged)) return focus.dragged;
  return null;
}

function chainUp(node, top) {
  const chain = [];
  for (let n = node.parentNode; n; n = n.parentNode) {
    chain.push(n);
    if (n === top) return chain;
  }
  return null;
}

function syncAttributes(a, b) {
  for (const { name } of [...a.attributes]) if (!b.hasAttribute(name)) a.removeAttribute(name);
  for (const { name, value } of [...b.attributes]) if (a.getAttribute(name) !== value) a.setAttribute(name, value);
}

// A focused element that goes is taken out before anything else changes: its removal
// brings the page's style and layout up to date, which costs little on the old page as it
// stands and a full layout once new parts have gone in.
function takeFocusedOutFirst(oldTop, staying, pairs) {
  const active = document.activeElement;
  if (!active || active === oldTop || !oldTop.contains(active)) return;
  if (pairs.some(({ keep }) => keep.contains(active))) return;
  let gone = null;
  for (let n = active; n && !staying.has(n); n = n.parentNode) gone = n;
  if (gone) gone.remove();
}

// Rebuilds `oldTop`'s content from `newTop` but keeps each pair's `keep` (with its
// subtree) and the elements above it alive, its `twin` marking its place in `newTop`.
// Answers false, changing nothing, when the two trees do not line up.
function keepChains(oldTop, newTop, pairs) {
  const oldOf = new Map();
  const leaves = new Set();
  for (const { keep, twin } of pairs) {
    const oldChain = chainUp(keep, oldTop);
    const newChain = chainUp(twin, newTop);
    if (!oldChain || !newChain || oldChain.length !== newChain.length) return false;
    for (let i = 0; i < oldChain.length - 1; i++) {
      if (oldChain[i].tagName !== newChain[i].tagName) return false;
      const known = oldOf.get(newChain[i]);
      if (known && known !== oldChain[i]) return false;
      oldOf.set(newChain[i], oldChain[i]);
    }
    oldOf.set(twin, keep);
    leaves.add(twin);
  }
  oldOf.set(newTop, oldTop);
  const staying = new Set(oldOf.values());
  if (staying.size !== oldOf.size) return false;
  takeFocusedOutFirst(oldTop, staying, pairs);
  const rebuild = (a, b) => {
    if (a !== oldTop) syncAttributes(a, b);
    const wanted = [...b.childNodes];
    for (const child of wanted) if (oldOf.has(child) && !leaves.has(child)) rebuild(oldOf.get(child), child);
    const list = wanted.map((child) => oldOf.get(child) ?? child);
    const here = new Set(list);
    for (const child of [...a.childNodes]) if (!here.has(child)) child.remove();
    // Kept children are never moved when they stand in order: only new ones go in around them.
    let at = a.firstChild;
    for (const child of list) {
      if (child === at) at = at.nextSibling;
      else a.insertBefore(child, at);
    }
  };
  rebuild(oldTop, newTop);
  return true;
}

// Parts the page keeps in place across renders (the unit drawing, the assignment
// tables): taking one out of the page and putting it back throws away its layout, which
// is most of a render's cost. A render's tree holds a stand-in where the part goes;
// `finish` brings the part up to date once it stands in the new page, so that the old
// page is taken down unchanged (a change before would make the removal of a focused
// field lay out the old page). A part's `content` is the fresh tree it is brought up to
// date from, which may hold the stand-ins of other parts.

export function keepInPlace(node, finish = () => {}, content = null) {
  const stand = document.createElement(node.tagName);
  node[KEPT] = true;
  stand[STANDS_FOR] = node;
  focus.keptParts.push({ node, stand, finish, content });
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
  return keepInPlace(kept, () => morph(kept, fresh), fresh);
}

// Puts `newTop`'s content into `oldTop`, keeping the kept parts and the dragged `control`
// alive. `done` is false when the trees do not line up: `oldTop` is unchanged and the
// kept parts stand in `newTop`.
function keepAlive(oldTop, newTop, control) {
  const all = focus.keptParts;
  focus.keptParts = [];
  const placed = all.filter(({ stand }) => newTop.contains(stand));
  // Parts within another part's content go in when that content does, after it.
  const nested = [];
  for (let outer = placed; outer.length; ) {
    outer = all.filter((p) => !placed.includes(p) && !nested.includes(p) && outer.some(({ content }) => content && content.contains(p.stand)));
    nested.push(...outer);
  }
  const inPage = placed.filter(({ node }) => oldTop.contains(node));
  for (const part of placed) if (!inPage.includes(part)) part.stand.replaceWith(part.node);
  const pairs = inPage.map(({ node, stand }) => ({ keep: node, twin: stand }));
  if (control && !inPage.some(({ node }) => node.contains(control))) {
    const sig = signature(control);
    const at = sameSignature(oldTop, sig).indexOf(control);
    const twin = sameSignature(newTop, sig)[at];
    if (at < 0 || !twin) pairs.length = 0;
    else pairs.push({ keep: control, twin });
  }
  const done = pairs.length > 0 && keepChains(oldTop, newTop, pairs);
  if (!done) for (const { node, stand } of inPage) stand.replaceWith(node);
  return { done, placed: [...placed, ...nested] };
}

// Brings the placed parts up to date, then puts each in place of a stand-in that is still in the page: a
// container drawn anew (a pane that showed another tab) goes in whole, stand-ins of the parts inside included.
function finishParts(placed) {
  for (const { finish } of placed) finish();
  for (const { node, stand } of placed) if (stand.isConnected) stand.replaceWith(node);
}

export function replaceApp(tree) {
  if (!focus.root) return;
  const wrapper = document.createElement('div');
  wrapper.append(...(Array.isArray(tree) ? tree : [tree]));
  focus.replacing = true;
  let placed = [];
  try {
    const kept = keepAlive(focus.root, wrapper, draggedControl());
    placed = kept.placed;
    if (!kept.done) focus.root.replaceChildren(...wrapper.childNodes);
  } finally {
    focus.replacing = false;
    finishParts(placed);
    flushLaterTabindex();
  }
}

// A patch of one part of the page (the editor while its control is dragged); false
// when the parts do not line up and the page has to be drawn whole.
export function patchPart(oldPart, newPart, control) {
  focus.replacing = true;
  let kept = { done: false, placed: [] };
  try {
    kept = keepAlive(oldPart, newPart, control);
    return kept.done;
  } finally {
    focus.replacing = false;
    if (kept.done) finishParts(kept.placed);
    flushLaterTabindex();
  }
}

// --- focus places -----------------------------------------------------------------------

// `known`: the active element's place when the caller has taken it already (finding a place
// compares every focusable of the page).
export function focusToRestore(known = null) {
  const active = globalThis.document ? document.activeElement : null;
  if (!active || active === document.body || !inRoot(active)) return null;
  if (active.tagName === 'TEXTAREA' || isTextLike(active)) return null;
  return known ?? focusPlace(active);
}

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

function onChangeEarly(event) {
  const t = event.target;
  if (focus.replacing || !inRoot(t)) event.stopImmediatePropagation();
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

function onPointerDown(event) {
  const t = event.target instanceof Element ? event.target : null;
  if (!t) return;
  if (isDraggable(t)) focus.dragged = t;
  if (event.button !== 0) return;
  const button = t.closest('button');
  if (!button || !inRoot(button)) return;
  focus.pressing = true;
  if (button.classList.contains('write-button')) focus.scopeAtPress = focus.writeScopeOf();
}

function onPointerEnd() {
  if (focus.dragged) {
    focus.dragged = null;
    if (focus.typingDeferred === false) setTimeout(() => focus.redraw(), 0);
  }
  endPress();
}

export function installFocusHooks({ root: element, redraw: draw, scopeKey: scope, typing: onTyping }) {
  focus.root = element;
  focus.redraw = draw;
  focus.scopeKeyOf = scope;
  focus.typing = onTyping;
  keepUserValuesWhile(editsWaiting);
  document.addEventListener('input', onInput, true);
  document.addEventListener('change', onChangeEarly, true);
  document.addEventListener('change', onChangeLate, false);
  document.addEventListener('focusout', onFocusOut, true);
}

export function installPointerHooks({ redraw: draw, writeScope }) {
  focus.redraw = draw;
  focus.writeScopeOf = writeScope;
  document.addEventListener('pointerdown', onPointerDown, true);
  for (const type of ['pointerup', 'pointercancel', 'contextmenu']) document.addEventListener(type, onPointerEnd, true);
  window.addEventListener('blur', onPointerEnd);
}
