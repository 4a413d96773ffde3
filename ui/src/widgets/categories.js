import { el, listen } from './dom.js';
import { readStored, writeStored } from '../storage.js';
import { store } from '../store/store.js';

const KEY = 'korven.categories';

function loadChosen() {
  if (store.categories) return store.categories;
  const chosen = {};
  store.categories = chosen;
  try {
    const parsed = JSON.parse(readStored(KEY) || '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [group, id] of Object.entries(parsed)) if (typeof id === 'string') chosen[group] = id;
    }
  } catch {
    // an unreadable entry starts from the first category everywhere
  }
  return chosen;
}

export function saveCategory(group, id) {
  loadChosen()[group] = id;
  writeStored(KEY, JSON.stringify(store.categories));
}

export function shownCategory(group, ids) {
  const id = loadChosen()[group];
  return ids.includes(id) ? id : ids[0];
}

export function categoryTabs(group, categories, rerender) {
  const shown = shownCategory(
    group,
    categories.map((c) => c.id),
  );
  const current = categories.find((c) => c.id === shown);
  const tabs = categories.map((c) =>
    el(
      'button',
      {
        type: 'button',
        class: 'category',
        role: 'tab',
        'data-category': c.id,
        'aria-selected': c.id === shown ? 'true' : 'false',
        tabindex: c.id === shown ? '0' : '-1',
        onClick: () => {
          if (c.id === shown) return;
          saveCategory(group, c.id);
          rerender();
        },
      },
      [el('span', { class: 'category-label', text: c.label }), c.summary ? el('span', { class: 'category-summary', text: c.summary }) : null],
    ),
  );
  const list = el('nav', { class: 'category-list', role: 'tablist', 'aria-orientation': 'vertical' }, tabs);
  listen(list, 'keydown', (e) => {
    const tabs = [...e.currentTarget.querySelectorAll(':scope > [role="tab"]')];
    const at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    let next = null;
    if (e.key === 'ArrowDown') next = (at + 1) % tabs.length;
    else if (e.key === 'ArrowUp') next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = tabs.length - 1;
    if (next === null) return;
    e.preventDefault();
    tabs[next].focus();
  });
  const pane = el('div', { class: 'category-pane', role: 'tabpanel', 'data-category': shown });
  if (current && current.build) current.build(pane);
  // A section named like its tab would say the same thing twice.
  for (const head of pane.querySelectorAll(':scope > .section > .section-head')) {
    if (current && head.textContent === current.label) head.remove();
  }
  return el('div', { class: 'categories', 'data-categories': group }, [list, pane]);
}
