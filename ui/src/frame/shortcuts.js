// Every keyboard shortcut of the page, on one key handler of the window.

import { store, clearSelection, moveSelection, openSheet, selectAll } from '../store/index.js';
import { places } from './places.js';
import { undoOrRedo } from './history.js';
import { requestWrite, writeScope } from './write.js';
import { commitFocusedField, forgetWriteScopeAtPress, rememberFocusForKey } from './focus.js';

const OWN_KEYS_INPUTS = new Set(['range', 'color', 'checkbox', 'radio']);
const ARROWS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
const ACTIVATES = 'button, a, [role="tab"], [role="menuitem"], [role="option"], [role="button"]';

function activatable(t) {
  if (!(t instanceof Element)) return false;
  if (t.matches(ACTIVATES)) return true;
  return t.hasAttribute('tabindex') && !t.closest('svg');
}

function textSelected() {
  const s = globalThis.getSelection && getSelection();
  return Boolean(s && !s.isCollapsed && String(s).length > 0);
}

export function onShortcutKey(e) {
  if (e.defaultPrevented) return;
  forgetWriteScopeAtPress();
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const t = e.target instanceof Element ? e.target : null;

  if (mod && key === 's' && !e.shiftKey && !e.altKey) {
    e.preventDefault();
    if (e.repeat || !store.connection || store.sheet || store.page === 'inspect') return;
    const scope = writeScope();
    commitFocusedField();
    requestWrite(scope);
    return;
  }

  if (t) {
    const tag = t.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return;
    if (tag === 'INPUT') {
      const type = (t.getAttribute('type') || 'text').toLowerCase();
      if (!OWN_KEYS_INPUTS.has(type)) return;
      if (!mod && e.key !== 'Escape') return;
      rememberFocusForKey(t);
    }
  }

  // On the bench Space and Enter are "Good, next", also over a focused button.
  if ((e.key === ' ' || e.key === 'Enter') && store.page === 'inspect' && places.inspectionRunning() && t && t.closest('button, [role="tab"]')) {
    t.blur();
    if (places.inspectionKeys(e)) {
      e.preventDefault();
      return;
    }
  }

  if ((e.key === ' ' || e.key === 'Enter') && activatable(t)) return;

  if ((mod && key === 'z' && !e.altKey) || (e.ctrlKey && !e.metaKey && key === 'y')) {
    e.preventDefault();
    if (!store.connection || store.sheet || store.page === 'inspect' || e.repeat) return;
    undoOrRedo(key === 'y' || e.shiftKey ? 'redo' : 'undo');
    return;
  }

  if (places.inspectionKeys(e)) {
    e.preventDefault();
    return;
  }

  if (e.key === 'Escape') {
    if (store.sheet) openSheet(null);
    else clearSelection();
    return;
  }

  if (store.page !== 'edit' || !store.selection) return;
  const s = store.selection;
  if (ARROWS[e.key] && !mod) {
    e.preventDefault();
    moveSelection(ARROWS[e.key]);
  } else if (mod && key === 'a') {
    e.preventDefault();
    selectAll();
  } else if (mod && key === 'c' && !e.shiftKey) {
    if (textSelected()) return;
    e.preventDefault();
    places.copyControls(s.kind, s.ids);
  } else if (mod && key === 'v' && !e.shiftKey) {
    e.preventDefault();
    places.pasteControls(s.kind, s.ids);
  }
}
