// Copy, paste and reset of the selected controls, from the shortcuts and the
// context menu of the panel's controls and the table rows.

import { msg } from '../messages/index.js';
import { store, select, selectMany, showNotice } from '../store/index.js';
import { openContextMenu } from '../widgets/popup.js';
import { controlIds } from '../widgets/geometry.js';
import { queueConfigEdit } from '../frame/queue.js';
import { canPaste, clipboard, copyControls, pairTargets, pasteInto, resetInto } from './clipboard.js';

const KINDS = new Set(['fader', 'pot', 'key']);

function inPanelOrder(kind, ids) {
  return controlIds(kind).filter((id) => ids.includes(id));
}

export function copySelected(kind, ids) {
  if (!KINDS.has(kind) || ids.length === 0) return;
  if (copyControls(store.config, store.editingPreset, kind, inPanelOrder(kind, ids))) showNotice('info', msg('clipboard.copied'));
}

export function pasteSelected(kind, ids, part = 'all') {
  if (!KINDS.has(kind) || !canPaste(kind) || ids.length === 0) return;
  const targets = inPanelOrder(kind, ids);
  const pairs = pairTargets(kind, targets, clipboard().values.length);
  queueConfigEdit((config) => pasteInto(config, store.editingPreset, kind, targets, part));
  if (targets.length === 1 && pairs.length > 1) selectMany(kind, pairs.map((p) => p.id));
}

export function resetSelected(kind, ids) {
  if (!KINDS.has(kind) || ids.length === 0) return;
  queueConfigEdit((config) => resetInto(config, store.editingPreset, kind, ids));
}

function apple() {
  const platform = globalThis.navigator?.userAgentData?.platform ?? globalThis.navigator?.platform ?? '';
  return /mac|iphone|ipad/i.test(platform);
}

const GROUPS = [
  ['element.selectPads', (id) => id.startsWith('pad:')],
  ['element.selectFn', (id) => id.startsWith('fn:')],
  ['element.selectCh', (id) => id.startsWith('ch:')],
];

export function controlMenuItems(kind, ids) {
  if (!KINDS.has(kind) || ids.length === 0) return [];
  const mod = apple() ? '⌘' : 'Ctrl+';
  const off = !canPaste(kind);
  const items = [
    { label: msg('clipboard.copy'), detail: `${mod}C`, onSelect: () => copySelected(kind, ids) },
    { label: msg('clipboard.paste'), detail: `${mod}V`, disabled: off, onSelect: () => pasteSelected(kind, ids) },
    { label: msg('clipboard.paste.midi'), disabled: off, onSelect: () => pasteSelected(kind, ids, 'midi') },
    kind === 'key'
      ? { label: msg('clipboard.paste.light'), disabled: off, onSelect: () => pasteSelected(kind, ids, 'light') }
      : { label: msg('clipboard.paste.response'), disabled: off, onSelect: () => pasteSelected(kind, ids, 'response') },
    { label: msg('clipboard.reset'), separator: true, onSelect: () => resetSelected(kind, ids) },
  ];
  const all = controlIds(kind);
  const allSelected = all.every((id) => ids.includes(id));
  if (all.length > 1 && !allSelected) {
    items.push({ label: msg('element.selectAll', { n: all.length, kind: msg(`element.kind.${kind}`) }), separator: true, onSelect: () => selectMany(kind, all) });
  }
  if (kind === 'key') {
    let first = allSelected;
    for (const [key, test] of GROUPS) {
      const members = all.filter(test);
      if (members.length === 0) continue;
      items.push({ label: msg(key), separator: first, onSelect: () => selectMany('key', members) });
      first = false;
    }
  }
  return items;
}

export function openControlMenu(event, kind, id) {
  if (kind === 'softkey' || !store.connection) return;
  const s = store.selection;
  if (!(s && s.kind === kind && s.ids.includes(id))) select(kind, id);
  const now = store.selection;
  openContextMenu(event, controlMenuItems(kind, now ? now.ids : [id]));
}
