import { el, listen, morph } from './dom.js';
import { chevron, tick } from './icons.js';
import { choiceHint, MIXED } from './fields.js';

const MARGIN = 8;
const GAP = 4;

// At most one popup is open on the page ({ popup, anchor, owner, build }); `owner` is the
// control it belongs to. The page-wide listeners are installed once.
const popups = { open: null, installed: false };

export function openPopupInfo() {
  return popups.open;
}

export function placePopup(popup, anchor) {
  const a = anchor.getBoundingClientRect();
  const h = window.innerHeight;
  const w = window.innerWidth;
  const below = h - a.bottom - MARGIN;
  const above = a.top - MARGIN;
  popup.style.maxHeight = '';
  popup.style.top = '';
  popup.style.bottom = '';
  const tall = popup.scrollHeight;
  if (tall > below && above > below) {
    popup.style.maxHeight = `${Math.round(above)}px`;
    popup.style.bottom = `${Math.round(h - a.top + GAP)}px`;
  } else {
    popup.style.maxHeight = `${Math.round(below)}px`;
    popup.style.top = `${Math.round(a.bottom + GAP)}px`;
  }
  const width = popup.offsetWidth;
  const left = Math.max(MARGIN, Math.min(a.left, w - MARGIN - width));
  popup.style.left = `${Math.round(left)}px`;
}

function enabledItems(popup) {
  return [...popup.querySelectorAll('.menu-item')].filter((b) => !b.disabled);
}

export function openPopup(anchor, popup, owner = anchor, build = null) {
  closeMenus();
  popup.style.position = 'fixed';
  popup.style.visibility = 'hidden';
  document.body.append(popup);
  placePopup(popup, anchor);
  popup.style.visibility = '';
  anchor.setAttribute('aria-expanded', 'true');
  popups.open = { popup, anchor, owner, build };
  const chosen = popup.querySelector('[aria-selected="true"], [aria-current="true"]');
  const target = chosen || enabledItems(popup)[0];
  if (target) target.focus({ preventScroll: true });
  if (chosen) popup.scrollTop = chosen.offsetTop - (popup.clientHeight - chosen.offsetHeight) / 2;
}

export function closeMenus() {
  if (!popups.open) return;
  const { popup, anchor } = popups.open;
  popups.open = null;
  popup.remove();
  anchor.removeAttribute('aria-expanded');
}

// A render keeps an open popup: it goes only with the control it belongs to, and a
// trigger's popup takes the render's content (a list that arrived meanwhile shows).
export function closeMenusOfGoneControls() {
  if (!popups.open) return;
  if (!popups.open.owner.isConnected) {
    closeMenus();
    return;
  }
  if (!popups.open.build) return;
  const fresh = popups.open.build();
  if (fresh.innerHTML === popups.open.popup.innerHTML) return;
  const { popup, anchor } = popups.open;
  const style = popup.getAttribute('style');
  morph(popup, fresh);
  popup.setAttribute('style', style);
  placePopup(popup, anchor);
}

export function menuKeys(event) {
  if (!popups.open) return false;
  const items = enabledItems(popups.open.popup);
  if (items.length === 0) return false;
  const at = items.indexOf(document.activeElement);
  let next = null;
  switch (event.key) {
    case 'ArrowDown':
      next = at < 0 ? 0 : Math.min(items.length - 1, at + 1);
      break;
    case 'ArrowUp':
      next = at < 0 ? items.length - 1 : Math.max(0, at - 1);
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = items.length - 1;
      break;
    default:
      return false;
  }
  event.preventDefault();
  items[next].focus({ preventScroll: true });
  return true;
}

export function buildMenu(items) {
  const menu = el('div', { class: 'menu', role: 'menu' });
  for (const item of items) {
    if (item.separator) menu.append(el('hr', { class: 'menu-gap' }));
    if (item.content) {
      menu.append(el('div', { class: 'menu-row' }, [item.content]));
      continue;
    }
    const detail = typeof item.detail === 'string' ? el('span', { class: 'menu-detail', text: item.detail }) : item.detail || null;
    menu.append(
      el(
        'button',
        {
          type: 'button',
          class: 'menu-item',
          role: 'menuitem',
          'aria-current': item.current ? 'true' : null,
          disabled: item.disabled ? true : null,
          onClick: () => {
            closeMenus();
            if (item.onSelect) item.onSelect();
          },
        },
        [tick(Boolean(item.current)), el('span', { class: 'menu-label', text: item.label }), detail],
      ),
    );
  }
  return menu;
}

// A trigger's click opens its popup, or closes it when it is the one open.
function togglesPopup(trigger, build) {
  listen(trigger, 'click', (e) => {
    const anchor = e.currentTarget;
    const mine = popups.open && popups.open.anchor === anchor;
    closeMenus();
    if (!mine) openPopup(anchor, build(), anchor, build);
  });
}

// `options.name` names a button whose face is a sign rather than a word.
export function menuButton(label, items, options = {}) {
  const trigger = el('button', { type: 'button', class: 'action menu-trigger', 'aria-haspopup': 'menu', 'aria-label': options.name ?? null }, [label]);
  togglesPopup(trigger, () => buildMenu(items()));
  return el('span', { class: options.className ? `dropdown ${options.className}` : 'dropdown' }, [trigger]);
}

export function openContextMenu(event, items) {
  event.preventDefault();
  event.stopPropagation();
  closeMenus();
  if (!items || items.length === 0) return;
  let x = event.clientX || 0;
  let y = event.clientY || 0;
  if (x === 0 && y === 0 && event.currentTarget && event.currentTarget.getBoundingClientRect) {
    // Opened from the keyboard: no pointer position, so hang it under the element.
    const r = event.currentTarget.getBoundingClientRect();
    x = r.left;
    y = r.bottom;
  }
  const anchor = el('span', { class: 'menu-anchor', 'aria-hidden': 'true' });
  Object.assign(anchor.style, { position: 'fixed', left: `${x}px`, top: `${y}px`, width: '0', height: '0' });
  document.body.append(anchor);
  const menu = buildMenu(items);
  const owner = event.currentTarget instanceof Element ? event.currentTarget : anchor;
  openPopup(anchor, menu, owner);
  const gone = new MutationObserver(() => {
    if (!menu.isConnected) {
      anchor.remove();
      gone.disconnect();
    }
  });
  gone.observe(document.body, { childList: true });
}

function optionLabel(options, value) {
  const o = options.find(([v]) => v === value);
  return o ? o[1] : String(value ?? '');
}

function selectWidget(value, options, onChange, shownLabel) {
  const current = options.find(([v]) => v === value);
  const trigger = el(
    'button',
    { type: 'button', class: 'action select-trigger', 'aria-haspopup': 'listbox', title: current && current[2] ? current[2] : null },
    [el('span', { class: 'select-value', text: shownLabel }), chevron()],
  );
  togglesPopup(trigger, () =>
    el(
      'div',
      { class: 'menu select-list', role: 'listbox' },
      options.map(([v, label, h]) =>
        el(
          'button',
          {
            type: 'button',
            class: 'menu-item',
            role: 'option',
            'aria-selected': v === value ? 'true' : 'false',
            onClick: () => {
              closeMenus();
              if (v !== value) onChange(v);
            },
          },
          [
            tick(v === value),
            el('span', { class: 'menu-label' }, [label, h ? el('span', { class: 'menu-hint', text: h }) : null]),
          ],
        ),
      ),
    ),
  );
  return { trigger, current };
}

export function selectMenu(value, options, onChange, withHint = true) {
  const { trigger, current } = selectWidget(value, options, onChange, optionLabel(options, value));
  const box = el('span', { class: 'dropdown select' }, [trigger]);
  return withHint ? choiceHint(box, current ? current[2] : null) : box;
}

export function selectMixed(value, options, onChange, mixedLabel, withHint = true) {
  if (value !== MIXED) return selectMenu(value, options, onChange, withHint);
  const all = [['', mixedLabel], ...options];
  const { trigger } = selectWidget('', all, (v) => {
    if (v !== '') onChange(v);
  }, mixedLabel);
  return el('span', { class: 'dropdown select' }, [trigger]);
}

// Names a select that stands outside a labelled field (a table cell): the name, then the choice it shows.
export function nameSelect(box, name) {
  const trigger = box.querySelector('.select-trigger');
  const shown = trigger?.querySelector('.select-value')?.textContent ?? '';
  trigger?.setAttribute('aria-label', `${name} ${shown}`.trim());
  return box;
}

// Page-wide listeners of the popups and of range inputs; installed once.
export function installPopupListeners() {
  if (popups.installed) return;
  popups.installed = true;
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (!popups.open) return;
      if (popups.open.popup.contains(e.target) || popups.open.anchor.contains(e.target)) return;
      closeMenus();
    },
    true,
  );
  document.addEventListener('keydown', (e) => {
    if (!popups.open) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      const { anchor } = popups.open;
      closeMenus();
      if (anchor.isConnected) anchor.focus({ preventScroll: true });
      return;
    }
    menuKeys(e);
  });
  window.addEventListener('resize', () => closeMenus());
  document.addEventListener(
    'scroll',
    (e) => {
      if (!popups.open) return;
      if (e.target instanceof Node && popups.open.popup.contains(e.target)) return;
      const { anchor, popup } = popups.open;
      if (!anchor.isConnected) return closeMenus();
      const r = anchor.getBoundingClientRect();
      if (r.bottom < 0 || r.top > window.innerHeight) return closeMenus();
      placePopup(popup, anchor);
    },
    true,
  );
  document.addEventListener('dblclick', (e) => {
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || t.type !== 'range' || t.disabled || !t.hasAttribute('data-reset')) return;
    t.value = t.getAttribute('data-reset');
    t.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
