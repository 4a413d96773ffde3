// The header: title, page tabs, unit picker, live chip, unwritten-edits mark, undo
// and redo, the write button and the preferences button.

import { isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, openSheet, setLiveMode, showPage, usbRestartPending, blockedByOldFirmware, requestRender } from '../store/index.js';
import { el, svgEl } from '../widgets/dom.js';
import { menuButton } from '../widgets/popup.js';
import { wordmark, shortName } from '../art/artwork.js';
import { requestPreview, stopPreview } from '../panel/livePreview.js';
import { places } from './places.js';
import { connectUsb, connectedDevices, devices, failureOf, selectDevice, selectedDevice, selectedUnplugged } from './devices.js';
import { canRedo, canUndo, undoOrRedo } from './history.js';
import { canWrite, requestWrite, writeScope } from './write.js';
import { takeWriteScopeAtPress } from './focus.js';

const STROKE = { fill: 'none', stroke: 'currentColor', 'stroke-width': 1.6, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };

function strokeIcon(cls, paths) {
  return svgEl('svg', { class: cls, viewBox: '0 0 24 24', width: 18, height: 18, 'aria-hidden': 'true', ...STROKE }, paths.map((d) => svgEl('path', { d })));
}

const ICONS = {
  undo: ['M9 14 4 9l5-5', 'M4 9h10.5a5.5 5.5 0 0 1 0 11H11'],
  redo: ['M15 14l5-5-5-5', 'M20 9H9.5a5.5 5.5 0 0 0 0 11H13'],
  gear: [
    'M12 15.2a3.2 3.2 0 1 0 0-6.4 3.2 3.2 0 0 0 0 6.4Z',
    'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z',
  ],
  chevron: ['M6 9l6 6 6-6'],
};

export function frameIcon(name) {
  return strokeIcon(`frame-icon icon-${name}`, ICONS[name]);
}

const onMac = () => String(globalThis.navigator?.platform ?? '').startsWith('Mac');
const capitalised = (text) => (text ? text[0].toUpperCase() + text.slice(1) : text);

function title() {
  return el('div', { class: 'header-title', role: 'img', 'aria-label': `KORVEN ${msg('app.tobrin')}` }, [wordmark(), shortName()]);
}

function tabs() {
  return el(
    'nav',
    { class: 'tabs' },
    [
      ['edit', 'page.edit'],
      ['device', 'page.device'],
      ['osc', 'page.osc'],
    ].map(([page, key]) =>
      el('button', {
        type: 'button',
        'data-page': page,
        'aria-current': store.page === page ? 'true' : null,
        text: msg(key),
        onClick: () => showPage(page),
      }),
    ),
  );
}

function entryDetail(entry) {
  const unit = entry.connected;
  let text;
  if (unit) text = `${msg('presets.slot')} ${unit.active_preset}`;
  else if (entry.hardware && failureOf(entry.id)?.code === 'device_in_use') text = msg('device.inUse');
  else if (entry.hardware) text = msg('device.found');
  else text = msg('device.virtual.detail');
  return el('span', { class: 'device-detail' }, [
    el('span', { class: 'dot', 'data-on': unit && !entry.unplugged ? 'true' : null }),
    el('span', { text }),
    unit && unit.dirty ? el('span', { class: 'dirty-mark', role: 'img', 'aria-label': msg('presets.strip.unwritten') }) : null,
    entry.serial ? el('span', { class: 'path', text: entry.serial }) : null,
  ]);
}

export function pickerItems() {
  const items = devices().map((entry) => {
    const current = Boolean(entry.connected && entry.connected.selected);
    return {
      label: entry.name,
      detail: entryDetail(entry),
      current,
      disabled: entry.unplugged && !current,
      onSelect: () => selectDevice(entry.id),
    };
  });
  if (!isDesktop()) {
    const available = places.webHidAvailable();
    items.push({
      separator: true,
      label: msg('web.connectUsb'),
      detail: available ? null : msg('web.connectUsb.unavailable'),
      disabled: !available,
      onSelect: () => connectUsb(),
    });
  }
  return items;
}

function picker() {
  const entry = selectedDevice();
  const on = Boolean(store.connection) && !entry.unplugged;
  const text = !store.connection && !entry.unplugged ? msg('device.none') : entry.name;
  const open = connectedDevices().length;
  const face = el('span', { class: 'device-face' }, [
    el('span', { class: 'dot', 'data-on': on ? 'true' : null }),
    el('span', { class: 'device-name', text }),
    open > 1 ? el('span', { class: 'muted', text: String(open) }) : null,
  ]);
  return menuButton(face, pickerItems, { className: 'device-menu' });
}

function kb(size) {
  return size / 1024;
}

export function liveChipTitle() {
  if (!store.liveMode) return msg('live.chip.title.off');
  const p = store.preview;
  if (!p) return msg('live.chip.title.starting');
  switch (p.status) {
    case 'live':
      return msg('live.chip.title.on', { preset: p.preset });
    case 'unsupported':
      return msg('live.chip.title.unsupported');
    case 'invalid':
      return msg('live.chip.title.invalid');
    case 'too_large':
      return msg('live.chip.title.tooLarge', { size: Math.ceil(kb(p.size)), max: Math.floor(kb(p.max)) });
    default:
      return msg('live.chip.title.error', { message: p.message ?? '' });
  }
}

function liveChip() {
  const p = store.preview;
  const classes = ['osc-chip', 'live-chip'];
  if (p && p.status === 'live') classes.push('on');
  if (store.liveMode && p && p.status !== 'live') classes.push('stuck');
  if (store.liveMode && !p) classes.push('starting');
  const tip = liveChipTitle();
  return el('button', {
    type: 'button',
    class: classes.join(' '),
    'aria-pressed': store.liveMode ? 'true' : 'false',
    title: tip,
    'aria-description': tip,
    text: msg('live.chip.on'),
    onClick: () => {
      if (store.liveMode) {
        setLiveMode(false);
        stopPreview();
        requestRender();
      } else {
        setLiveMode(true);
        requestPreview();
      }
    },
  });
}

export function unwrittenText() {
  const parts = [];
  if (store.changedPresets.length > 0) parts.push(`${msg('presets.slot')} ${store.changedPresets.join(', ')}`);
  if (store.changedGlobal) parts.push(msg('header.unwritten.global'));
  if (parts.length === 0) return null;
  return capitalised(msg('header.unwritten', { list: parts.join(', ') }));
}

function unwritten() {
  const text = unwrittenText();
  if (!text) return null;
  return el('span', { class: 'unwritten', role: 'status', title: text, 'aria-label': text }, [
    el('span', { class: 'unwritten-long', 'aria-hidden': 'true', text }),
    el('span', { class: 'unwritten-short', 'aria-hidden': 'true', text: msg('header.unwritten.short') }),
  ]);
}

function historyButtons() {
  const mac = onMac();
  const button = (which, shortcut, enabled) =>
    el(
      'button',
      {
        type: 'button',
        class: 'action icon',
        'aria-label': msg(which),
        title: `${msg(which)} (${shortcut})`,
        disabled: enabled ? null : true,
        onClick: () => undoOrRedo(which),
      },
      [frameIcon(which)],
    );
  return el('div', { class: 'header-group history' }, [
    button('undo', mac ? '⌘Z' : 'Ctrl+Z', canUndo()),
    button('redo', mac ? '⇧⌘Z' : 'Ctrl+Y', canRedo()),
  ]);
}

function changedCount() {
  return store.changedPresets.length + (store.changedGlobal ? 1 : 0);
}

export function writeButtonState() {
  const allMode = !store.changedPresets.includes(store.editingPreset) && !store.changedGlobal && store.dirty;
  let text = msg(allMode ? 'device.write.all' : 'device.write');
  if (allMode && changedCount() > 1) text += ` (${changedCount()})`;
  const unplugged = selectedUnplugged();
  const blocked = blockedByOldFirmware();
  const errors = store.report.errors.length > 0;
  const enabled = canWrite() || (allMode && !errors && !unplugged && !blocked);
  let tip = '';
  if (unplugged) tip = msg('device.unplugged.write');
  else if (blocked) tip = msg('device.write.outdated');
  else if (errors) tip = msg('device.write.blocked');
  // Held back only by the listed issues, a click still reaches the button and brings them into view.
  const showsIssues = !enabled && errors && !unplugged && !blocked && store.dirty;
  return { text, enabled, title: tip, showsIssues };
}

function writeButton() {
  const state = writeButtonState();
  return el('button', {
    type: 'button',
    class: 'action primary write-button',
    disabled: state.enabled || state.showsIssues ? null : true,
    'aria-disabled': state.showsIssues ? 'true' : null,
    title: state.title || null,
    text: state.text,
    onClick: () => requestWrite(takeWriteScopeAtPress() ?? writeScope()),
  });
}

function preferencesButton() {
  return el('button', {
    type: 'button',
    class: 'action icon preferences-button',
    'aria-label': msg('page.preferences'),
    // Drawn by the page, not the browser's tooltip, which stays over the sheet this button opens.
    'data-tip': msg('page.preferences'),
    onClick: () => openSheet('preferences'),
  }, [frameIcon('gear')]);
}

export function header() {
  const c = store.connection;
  const status = el('div', { class: 'header-status' }, [
    el('span', { class: 'header-group' }, [el('span', { class: 'header-label', text: msg('device.label') }), picker()]),
    c && store.config ? liveChip() : null,
    c && store.dirty ? unwritten() : null,
    c && usbRestartPending() ? el('span', { class: 'unwritten write-restart', role: 'status', text: msg('device.usb.restart') }) : null,
    c ? historyButtons() : null,
    c ? writeButton() : null,
    preferencesButton(),
  ]);
  return el('header', { class: 'header' }, [title(), tabs(), status]);
}

// The typing hook: a typed edit may make writing possible before the field is left.
export function enableWriteWhileTyping() {
  if (store.report.errors.length > 0 || selectedUnplugged() || blockedByOldFirmware()) return;
  const button = globalThis.document && document.querySelector('.write-button');
  if (!button) return;
  button.disabled = false;
  button.removeAttribute('aria-disabled');
  button.textContent = msg('device.write');
  button.removeAttribute('title');
}
