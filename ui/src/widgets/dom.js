const SVG_NS = 'http://www.w3.org/2000/svg';

// An element's listeners sit in a table behind one forwarding listener per event type, so
// that a render keeping an element in the page can hand it the new render's listeners.
const HANDLERS = Symbol('handlers');

function forward(event) {
  const list = this[HANDLERS] && this[HANDLERS][event.type];
  if (list) for (const handler of [...list]) handler.call(this, event);
}

export function listen(node, type, handler) {
  const table = node[HANDLERS] || (node[HANDLERS] = {});
  if (!table[type]) node.addEventListener(type, forward);
  (table[type] || (table[type] = [])).push(handler);
}

// A part the page keeps across renders (see `keepInPlace`), and the stand-in that marks
// its place in a fresh tree: `morph` puts the part itself there, never a copy.
export const KEPT = Symbol('kept');
export const STANDS_FOR = Symbol('standsFor');

// The value a field was last drawn with. What the user typed or dragged since stays while
// the page still draws that value: in the focused field, and in any field while an edit is
// on its way to the app (a render in between would show the old value for a moment).
const DRAWN = Symbol('drawn');
const hooks = { editsOnTheirWay: () => false };

// What the page last drew into a field, whatever the user has typed over it since.
export function drawnValue(node) {
  return node[DRAWN] ?? node.value;
}

export function keepUserValuesWhile(check) {
  hooks.editsOnTheirWay = check;
}

function takeValue(a, b) {
  const drawn = a[DRAWN];
  const theirs = drawn !== undefined && a.value !== drawn && b.value === drawn;
  if (!(theirs && (a === document.activeElement || hooks.editsOnTheirWay())) && a.value !== b.value) a.value = b.value;
  a[DRAWN] = b.value;
}

// What tells one kind of element from another of its tag, besides its class.
const IDENTITY = ['data-control', 'data-slot', 'data-id', 'data-kind', 'data-category', 'data-section', 'data-page', 'data-chip', 'data-record', 'data-port', 'data-state', 'data-scope', 'data-sheet'];

function sameKind(x, y) {
  if (x.nodeType !== y.nodeType || x.nodeName !== y.nodeName) return false;
  if (x.nodeType !== 1 || (!x.hasAttributes() && !y.hasAttributes())) return true;
  if (x.getAttribute('class') !== y.getAttribute('class')) return false;
  for (const name of IDENTITY) if (x.getAttribute(name) !== y.getAttribute(name)) return false;
  return true;
}

function kindAmong(node, from) {
  for (let n = from; n; n = n.nextSibling) if (sameKind(node, n)) return true;
  return false;
}

// The focused element's tabindex is set after the rest: the browser lays the page out at once when it
// changes (can the element keep its focus?), and in the middle of a morph that layout is thrown away.
const laterTabindex = [];

export function flushLaterTabindex() {
  for (const [node, value] of laterTabindex.splice(0)) {
    if (value === null) node.removeAttribute('tabindex');
    else node.setAttribute('tabindex', value);
  }
}

function setAttributeOf(a, name, value) {
  if (name === 'tabindex' && a.ownerDocument && a === a.ownerDocument.activeElement) {
    if (laterTabindex.length === 0) queueMicrotask(flushLaterTabindex);
    laterTabindex.push([a, value]);
  } else if (value === null) a.removeAttribute(name);
  else a.setAttribute(name, value);
}

// Makes `a` (in the page) match `b` (fresh) and keeps a's elements where the two line
// up: a kept element keeps its layout, which a new one has to build again. Listeners
// come along through `listen`; handlers must reach their element through the event
// (`currentTarget`), since `b` is thrown away.
export function morph(a, b) {
  for (const name of a.getAttributeNames()) {
    // A section the user opened stays open.
    if (!b.hasAttribute(name) && !(name === 'open' && a.tagName === 'DETAILS')) setAttributeOf(a, name, null);
  }
  for (const name of b.getAttributeNames()) {
    const value = b.getAttribute(name);
    if (a.getAttribute(name) !== value) setAttributeOf(a, name, value);
  }
  if (a[HANDLERS] || b[HANDLERS]) {
    for (const type of Object.keys(b[HANDLERS] || {})) if (!a[HANDLERS] || !a[HANDLERS][type]) a.addEventListener(type, forward);
    a[HANDLERS] = { ...(a[HANDLERS] ? Object.fromEntries(Object.keys(a[HANDLERS]).map((t) => [t, []])) : {}), ...(b[HANDLERS] || {}) };
  }
  if (a.tagName === 'INPUT') {
    takeValue(a, b);
    if (a.checked !== b.checked) a.checked = b.checked;
  } else if (a.tagName === 'TEXTAREA') {
    takeValue(a, b);
  }
  let old = a.firstChild;
  let next = b.firstChild;
  while (next) {
    const after = next.nextSibling;
    const part = next[STANDS_FOR];
    if (part) {
      if (old === part) old = old.nextSibling;
      else a.insertBefore(part, old);
      next = after;
      continue;
    }
    if (old && old[KEPT]) {
      // a kept part not wanted here is never made into something else
      const gone = old;
      old = old.nextSibling;
      gone.remove();
      continue;
    }
    if (old && old.nodeType === next.nodeType && old.nodeName === next.nodeName) {
      // Another element of the tag is made into this one only when neither has its own
      // kind further on: a kept button must not turn into its new neighbour (focus, and
      // whatever holds it, would move with it).
      if (!sameKind(old, next)) {
        if (kindAmong(next, old.nextSibling)) {
          const gone = old;
          old = old.nextSibling;
          gone.remove();
          continue;
        }
        if (kindAmong(old, after)) {
          a.insertBefore(next, old);
          next = after;
          continue;
        }
      }
      if (old.nodeType === 1) morph(old, next);
      else if (old.nodeValue !== next.nodeValue) old.nodeValue = next.nodeValue;
      old = old.nextSibling;
    } else if (old && old.nextSibling && old.nextSibling.nodeName === next.nodeName && old.nodeName !== next.nodeName) {
      // one element less here: drop it and pair the rest
      const gone = old;
      old = old.nextSibling;
      gone.remove();
      continue;
    } else {
      a.insertBefore(next, old);
    }
    next = after;
  }
  while (old) {
    const gone = old;
    old = old.nextSibling;
    gone.remove();
  }
}

function isListener(name, value) {
  return name.length > 2 && name.startsWith('on') && typeof value === 'function';
}

function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    // Texts always become text nodes: nothing a screen passes is read as markup.
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
}

function flat(children) {
  if (children === undefined) return [];
  return Array.isArray(children) ? children : [children];
}

export function el(tag, attrs = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (isListener(name, value)) {
      listen(node, name.slice(2).toLowerCase(), value);
    } else if (name === 'class') {
      node.className = String(value);
    } else if (name === 'text') {
      node.textContent = String(value);
    } else if (name === 'value' && tag === 'input') {
      node.value = String(value);
      node[DRAWN] = node.value;
    } else if (name === 'checked' && tag === 'input') {
      node.checked = Boolean(value);
    } else if (value === true) {
      node.setAttribute(name, '');
    } else {
      node.setAttribute(name, String(value));
    }
  }
  append(node, flat(children));
  return node;
}

export function svgEl(tag, attrs = {}, children = []) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (isListener(name, value)) listen(node, name.slice(2).toLowerCase(), value);
    else node.setAttribute(name, String(value));
  }
  append(node, flat(children));
  return node;
}
