// Writing the draft to the unit: the whole document or one preset, and the
// "Write to all devices" of the preset menu.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import {
  store,
  connectionGeneration,
  blockedByOldFirmware,
  dropConnection,
  errorNotice,
  takeDraft,
} from '../store/index.js';
import { afterBusy } from './busy.js';
import { hideUnitAsk } from './dialogs.js';
import { editPending, hasRefusedFields } from './focus.js';
import { connectedDevices, refreshDevices, selectDevice, selectedUnplugged } from './devices.js';

// A write under way, the frame's redraw (the write flow does not import the frame), and whether the next
// render brings the issues that block writing into view.
const writer = { writing: false, render: () => {}, revealIssues: false };

export function takeIssuesToReveal() {
  const reveal = writer.revealIssues;
  writer.revealIssues = false;
  return reveal;
}

function presetChanged(n) {
  return store.changedPresets.includes(n);
}

export function writeScope() {
  if (!presetChanged(store.editingPreset) && !store.changedGlobal && store.dirty && !editPending()) return 'all';
  return 'slot';
}

export function canWrite() {
  if (!store.connection || blockedByOldFirmware()) return false;
  if (!presetChanged(store.editingPreset) && !store.changedGlobal) return false;
  return store.report.errors.length === 0;
}

function errorOut(text, extra = {}) {
  store.notice = { tone: 'error', text, ...extra };
}

// A value the page refused; a field marked with the document's own issue is one of the listed issues.
function invalidOnPage() {
  const root = globalThis.document && document.getElementById('app');
  return Boolean(root && root.querySelector('[aria-invalid="true"]:not([data-issue])'));
}

export async function requestWrite(scope) {
  if (selectedUnplugged()) return showOnly(msg('device.unplugged.write'));
  if (blockedByOldFirmware()) return showOnly(msg('device.write.outdated'));
  if (hasRefusedFields() || invalidOnPage()) return showOnly(msg('device.write.fieldInvalid'));
  await writeToDevice(scope);
}

function showOnly(text) {
  errorOut(text);
  writer.render();
}

export function setWriteRender(fn) {
  writer.render = fn;
}

export async function writeToDevice(scope) {
  if (writer.writing || !store.connection) return;
  writer.writing = true;
  const at = connectionGeneration.current;
  const preset = store.editingPreset;
  try {
    await afterBusy(async () => {
      if (!store.connection || !connectionGeneration.isCurrent(at)) return;
      if (blockedByOldFirmware()) return errorOut(msg('device.write.outdated'));
      if (store.report.errors.length > 0) {
        writer.revealIssues = true;
        return errorOut(msg('device.write.blocked'));
      }
      let answer;
      try {
        if (scope === 'slot' && (presetChanged(preset) || store.changedGlobal)) answer = await backend.configCommitSlot(preset);
        else if (scope === 'all' && store.dirty) answer = await backend.configCommit();
        else return;
      } catch (error) {
        store.notice = { ...errorNotice(error), aboutDraft: true };
        return;
      } finally {
        // The unit's question ends with the write, also when the unit restarts before its answer reaches us.
        hideUnitAsk();
      }
      if (!connectionGeneration.isCurrent(at)) return;
      await afterWrite(answer);
    });
  } finally {
    writer.writing = false;
  }
}

async function afterWrite(answer) {
  if (answer && answer.reenumerating) {
    const simulated = Boolean(store.connection?.description?.simulated);
    dropConnection();
    store.notice = { tone: 'info', text: msg('device.written.reenumerating') };
    // A virtual unit restarts inside the app; take it up again at once.
    if (simulated) selectDevice('virtual');
    return;
  }
  const at = connectionGeneration.current;
  const draft = await backend.configGet();
  if (!connectionGeneration.isCurrent(at)) return;
  takeDraft(draft);
  if (store.connection) {
    let budget = null;
    try {
      budget = await backend.ledBudget();
    } catch {
      budget = null;
    }
    if (store.connection && connectionGeneration.isCurrent(at)) store.connection = { ...store.connection, led_budget: budget };
  }
  store.notice = { tone: 'info', text: msg('device.written') };
}

export function writeRunning() {
  return writer.writing;
}

export async function writeAllDevices() {
  await afterBusy(async () => {
    if (blockedByOldFirmware(connectedDevices())) return errorOut(msg('device.write.outdated'));
    const written = await backend.commitAll();
    const at = connectionGeneration.current;
    if (store.connection) {
      const draft = await backend.configGet();
      if (connectionGeneration.isCurrent(at)) takeDraft(draft);
    }
    const after = await refreshDevices();
    const waiting = after.filter((u) => String(u.id).startsWith('stale:') && u.dirty).length;
    let text = msg('device.writeAll.done', { count: Array.isArray(written) ? written.length : 0 });
    if (waiting > 0) text += ` ${msg('device.writeAll.waiting', { count: waiting })}`;
    store.notice = { tone: 'info', text };
  });
}
