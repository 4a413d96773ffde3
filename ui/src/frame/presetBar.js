// The preset bar of the edit page: the preset strip, the preset menu and the name.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, blockedByOldFirmware, connectionGeneration, faderCount, potCount, requestRender, showPage, takeDraft } from '../store/index.js';
import { el, listen } from '../widgets/dom.js';
import { validatedText } from '../widgets/fields.js';
import { closeMenus, menuButton } from '../widgets/popup.js';
import { saveCategory } from '../widgets/categories.js';
import { defaultPreset, defaultPresets } from '../editor/defaults.js';
import { places } from './places.js';
import { afterBusy } from './busy.js';
import { confirmDiscard, confirmYes } from './dialogs.js';
import { editConfig, queueConfigEdit } from './queue.js';
import { writeAllDevices } from './write.js';
import { setEditPending } from './focus.js';
import { connectedDevices } from './devices.js';

export const PRESET_COUNT = 8;
export const NAME_BYTES = 12;

// The slot whose name field takes the focus after the next render.
const bar = { slotToFocus: null };

export function takeSlotToFocus() {
  const n = bar.slotToFocus;
  bar.slotToFocus = null;
  return n;
}

function presetName(n) {
  const p = store.config && Array.isArray(store.config.preset) ? store.config.preset[n - 1] : null;
  return p && p.name ? p.name : '';
}

const changed = (n) => store.changedPresets.includes(n);
const activePreset = () => (store.config && store.config.device && store.config.device.active_preset) || 1;

export function nameProblem(text) {
  return new TextEncoder().encode(text.trim()).length > NAME_BYTES ? msg('presets.nameTooLong') : null;
}

export function nameIsAscii(text) {
  return /^[ -~]*$/.test(text);
}

// The edit that names preset n; an empty name removes it.
export function renameEdit(n, text) {
  return (config) => {
    if (!Array.isArray(config.preset) || config.preset.length === 0) config.preset = defaultPresets();
    while (config.preset.length < n) config.preset.push(defaultPreset(config.preset.length + 1));
    const name = text.trim();
    if (name === '') delete config.preset[n - 1].name;
    else config.preset[n - 1].name = name;
  };
}

function choose(n, focus) {
  store.editingPreset = n;
  if (focus) bar.slotToFocus = n;
  requestRender();
}

function strip() {
  const buttons = [];
  for (let n = 1; n <= PRESET_COUNT; n++) {
    const name = presetName(n) || `Preset ${n}`;
    const label = [`${msg('presets.slot')} ${n}`, presetName(n), n === activePreset() ? msg('presets.strip.startup') : null, changed(n) ? msg('presets.strip.unwritten') : null]
      .filter((p) => p)
      .join(', ');
    buttons.push(
      el(
        'button',
        {
          type: 'button',
          role: 'tab',
          'data-slot': n,
          'aria-selected': n === store.editingPreset ? 'true' : 'false',
          tabindex: n === store.editingPreset ? '0' : '-1',
          title: changed(n) ? `${name}, ${msg('presets.strip.unwritten')}` : name,
          'aria-label': label,
          onClick: () => choose(n, false),
        },
        [String(n), changed(n) && !store.liveMode ? el('span', { class: 'slot-dot', 'aria-hidden': 'true' }) : null],
      ),
    );
  }
  const list = el('div', { class: 'preset-strip', role: 'tablist', 'aria-label': msg('presets.title') }, buttons);
  listen(list, 'keydown', (e) => {
    const n = store.editingPreset;
    let next = null;
    if (e.key === 'ArrowRight' || e.key === 'ArrowDown') next = (n % PRESET_COUNT) + 1;
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') next = n === 1 ? PRESET_COUNT : n - 1;
    else if (e.key === 'Home') next = 1;
    else if (e.key === 'End') next = PRESET_COUNT;
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    choose(next, true);
  });
  return list;
}

function copyPreset(from, to) {
  return (config) => {
    if (!Array.isArray(config.preset) || config.preset.length === 0) config.preset = defaultPresets();
    while (config.preset.length < Math.max(from, to)) config.preset.push(defaultPreset(config.preset.length + 1));
    const copy = structuredClone(config.preset[from - 1]);
    const own = config.preset[to - 1].name;
    copy.name = own || `Preset ${to}`;
    config.preset[to - 1] = copy;
  };
}

function resetPreset(n) {
  return (config) => {
    if (!Array.isArray(config.preset) || config.preset.length === 0) config.preset = defaultPresets();
    while (config.preset.length < n) config.preset.push(defaultPreset(config.preset.length + 1));
    config.preset[n - 1] = defaultPreset(n);
  };
}

function menuItems() {
  places.loadLibraryList();
  const n = store.editingPreset;
  const copyRow = el(
    'div',
    { class: 'copy-to' },
    Array.from({ length: PRESET_COUNT }, (_, i) => {
      const to = i + 1;
      return el('button', {
        type: 'button',
        class: 'action small',
        disabled: to === n ? true : null,
        text: String(to),
        onClick: () => {
          closeMenus();
          afterBusy(async () => {
            if (!(await confirmDiscard([to], msg('confirm.replace')))) return;
            await editConfig(copyPreset(n, to));
            store.notice = { tone: 'info', text: msg('presets.copy.done', { from: n, to }) };
          });
        },
      });
    }),
  );
  const channelButton = (channel, text) =>
    el('button', {
      type: 'button',
      class: 'action small',
      text,
      onClick: () => {
        closeMenus();
        queueConfigEdit((config) => places.setPresetChannel(config, store.editingPreset, channel, faderCount(), potCount()));
        const ch = channel === 0 ? msg('channel.device') : channel;
        store.notice = { tone: 'info', text: msg('presets.setChannel.done', { p: n, ch }) };
        requestRender();
      },
    });
  const deviceChannel = store.config && store.config.device ? store.config.device.midi_channel : 1;
  const channelRow = el('div', { class: 'channel-pick' }, [
    channelButton(0, `${msg('channel.device')} (${deviceChannel ?? 1})`),
    el(
      'div',
      { class: 'channel-grid' },
      Array.from({ length: 16 }, (_, i) => channelButton(i + 1, String(i + 1))),
    ),
  ]);
  const anyDirty = connectedDevices().some((u) => u.dirty);
  return [
    { label: msg('labels.midi'), current: store.labels === 'midi', onSelect: () => setLabels('midi') },
    { label: msg('labels.osc'), current: store.labels === 'osc', onSelect: () => setLabels('osc') },
    { separator: true, label: msg('presets.copyTo'), disabled: true },
    { content: copyRow },
    { label: msg('presets.setChannel'), disabled: true },
    { content: channelRow },
    {
      label: msg('presets.reset'),
      onSelect: () =>
        afterBusy(async () => {
          if (!(await confirmDiscard([n], msg('confirm.reset')))) return;
          await editConfig(resetPreset(n));
        }),
    },
    {
      label: msg('presets.activate'),
      current: activePreset() === n,
      onSelect: () =>
        queueConfigEdit((config) => {
          config.device = { ...(config.device || {}), active_preset: store.editingPreset };
        }),
    },
    {
      separator: true,
      label: msg('presets.read'),
      onSelect: () =>
        afterBusy(async () => {
          if (changed(n) && !(await confirmYes(msg('presets.read.confirm', { n }), msg('confirm.replace')))) return;
          const at = connectionGeneration.current;
          const draft = await backend.configReadSlot(n);
          if (!connectionGeneration.isCurrent(at)) return;
          takeDraft(draft);
          store.notice = { tone: 'info', text: msg('presets.read.done', { n }) };
        }),
    },
    {
      label: msg('device.writeAll'),
      disabled: !anyDirty || blockedByOldFirmware(connectedDevices()),
      onSelect: () => writeAllDevices(),
    },
    {
      separator: true,
      label: msg('presets.files'),
      onSelect: () => {
        saveCategory('device', 'files');
        showPage('device');
      },
    },
    ...places.libraryMenuItems().map((item, i) => (i === 0 ? { ...item, separator: true } : item)),
  ];
}

function setLabels(kind) {
  store.labels = kind;
  requestRender();
}

function nameField() {
  const n = store.editingPreset;
  const stored = presetName(n);
  const field = validatedText(stored, (text) => queueConfigEdit(renameEdit(n, text)), {
    validate: nameProblem,
    placeholder: `Preset ${n}`,
    maxLength: NAME_BYTES,
    limitNote: msg('presets.nameTooLong'),
    size: 14,
  });
  const input = field.querySelector('input');
  input.setAttribute('aria-label', msg('presets.nameField'));
  listen(input, 'keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    const input = e.currentTarget;
    input.value = stored;
    input.setAttribute('aria-invalid', 'false');
    const swallow = (ev) => ev.stopImmediatePropagation();
    input.addEventListener('change', swallow, { capture: true });
    input.blur();
    input.removeEventListener('change', swallow, { capture: true });
    setEditPending(false);
  });
  return el('div', { class: 'preset-name-row' }, [
    el('label', { class: 'header-label', text: msg('presets.nameField') }),
    field,
    nameIsAscii(stored) ? null : el('span', { class: 'muted', text: msg('presets.nameAscii') }),
  ]);
}

export function presetBar() {
  if (store.page !== 'edit' || !store.connection || !store.config) return null;
  return el('div', { class: 'preset-bar' }, [
    el('span', { class: 'header-label', text: msg('presets.slot') }),
    strip(),
    menuButton('…', menuItems, { className: 'heading-menu', name: msg('presets.menu', { n: store.editingPreset }) }),
    nameField(),
  ]);
}
