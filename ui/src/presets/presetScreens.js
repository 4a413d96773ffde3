// "Your presets", the Device page's file sections and the preset library's menu items.
// Every action runs in the busy runner; a dialog closed without a choice ends it quietly.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import {
  store,
  connectionGeneration,
  openSheet,
  requestRender,
  takeDraft,
  takeMappingDraft,
} from '../store/index.js';
import { el } from '../widgets/dom.js';
import { actionButton } from '../widgets/fields.js';
import { runBusy } from '../frame/busy.js';
import { askChoice, confirmDiscard, confirmYes } from '../frame/dialogs.js';
import { connectedDevices, refreshDevices } from '../frame/devices.js';
import { providePlaces } from '../frame/places.js';
import { defaultFader, defaultPot, PRESETS } from '../editor/defaults.js';
import { deviceSection } from '../device/deviceSection.js';
import { addKeptPreset, keptPresets, listsLoading, removeKeptPreset } from './keptPresets.js';
import { fileStem, isPresetDocument, presetFileName, presetNameOf, shownPath } from './presetNames.js';

const info = (text) => {
  store.notice = { tone: 'info', text };
};

function presetName(n) {
  const name = store.config?.preset?.[n - 1]?.name;
  return name || `Preset ${n}`;
}

// A draft answered for the unit shown when the action began, and only then.
async function forThisUnit(call) {
  const at = connectionGeneration.current;
  const draft = await call();
  if (!connectionGeneration.isCurrent(at)) return false;
  takeDraft(draft);
  return true;
}

// After a preset load the app's OSC mapping may have changed; its notice wins over ours.
async function refreshMapping(successText) {
  const answer = await backend.mappingGet();
  if (!takeMappingDraft(answer)) info(successText);
}

// --- Your presets ------------------------------------------------------------------------

export function keepEditedPreset() {
  return runBusy(async () => {
    const list = keptPresets();
    if (list === null) throw new Error(msg('error.library_unreadable'));
    const n = store.editingPreset;
    const name = presetName(n);
    let id = null;
    const existing = list.find((e) => e.name === name);
    if (existing) {
      const choice = await askChoice(msg('mine.exists', { name }), [
        { value: 'both', label: msg('mine.keepBoth') },
        { value: 'replace', label: msg('mine.replace'), primary: true },
      ]);
      if (choice === null) return;
      if (choice === 'replace') id = existing.id;
    }
    const text = await backend.presetSaveText(n, true);
    await addKeptPreset(name, text, id);
    info(msg('mine.kept', { name }));
  });
}

function loadKept(entry) {
  return runBusy(async () => {
    const n = store.editingPreset;
    if (!(await confirmDiscard([n], msg('confirm.replace')))) return;
    if (!(await forThisUnit(() => backend.presetLoadText(n, entry.toml, entry.name)))) return;
    await refreshMapping(msg('library.loaded', { name: entry.name, n }));
  });
}

function saveKept(entry) {
  return runBusy(async () => {
    const path = await backend.filePickSave(msg('presets.dialog.savePreset'), presetFileName(entry.name));
    if (!path) return;
    await backend.textFileWrite(path, entry.toml);
    info(msg('presets.exportedWithOsc', { path: shownPath(path) }));
  });
}

function forgetKept(entry) {
  return runBusy(async () => {
    if (!(await confirmYes(msg('mine.forget.confirm', { name: entry.name }), msg('mine.forget')))) return;
    await removeKeptPreset(entry.id);
  });
}

function importKept() {
  return runBusy(async () => {
    const path = await backend.filePickOpen(msg('presets.dialog.loadPreset'));
    if (!path) return;
    const text = await backend.textFileRead(path);
    if (!isPresetDocument(text)) {
      store.notice = { tone: 'error', text: msg('mine.notPreset', { path: shownPath(path) }) };
      return;
    }
    const name = presetNameOf(text) ?? fileStem(path);
    await addKeptPreset(name, text);
    info(msg('mine.kept', { name }));
  });
}

function savedWhen(saved) {
  const d = new Date(saved);
  return Number.isNaN(d.getTime()) ? String(saved ?? '') : d.toLocaleString();
}

export function yourPresetsTab(container) {
  const list = keptPresets();
  const off = list === null;
  const n = store.editingPreset;
  container.append(
    el('div', { class: 'row mine-actions' }, [
      actionButton(msg('mine.add', { n }), () => keepEditedPreset(), { disabled: off }),
      actionButton(msg('mine.import'), () => importKept(), { disabled: off }),
    ]),
  );
  if (off) {
    if (listsLoading()) container.append(el('p', { class: 'muted', text: msg('library.loading') }));
    return;
  }
  container.append(
    el(
      'ul',
      { class: 'kept-list', 'aria-label': msg('mine.title') },
      list.map((entry) =>
        el('li', { class: 'kept-entry', 'data-id': String(entry.id) }, [
          el('div', { class: 'kept-name', text: String(entry.name ?? '') }),
          el('div', { class: 'row kept-actions' }, [
            actionButton(msg('library.use', { n }), () => loadKept(entry)),
            actionButton(msg('mine.export'), () => saveKept(entry)),
            actionButton(msg('mine.forget'), () => forgetKept(entry)),
          ]),
          el('div', { class: 'muted kept-when', text: msg('mine.savedAt', { when: savedWhen(entry.saved) }) }),
        ]),
      ),
    ),
  );
}

// --- file sections --------------------------------------------------------------------------

function savePresetFile(n) {
  return runBusy(async () => {
    const path = await backend.filePickSave(msg('presets.dialog.savePreset'), presetFileName(presetName(n)));
    if (!path) return;
    await backend.presetSaveFile(n, path, true);
    info(msg('presets.exportedWithOsc', { path: shownPath(path) }));
  });
}

function loadPresetFile(n) {
  return runBusy(async () => {
    const path = await backend.filePickOpen(msg('presets.dialog.loadPreset'));
    if (!path) return;
    if (!(await confirmDiscard([n], msg('confirm.load')))) return;
    if (!(await forThisUnit(() => backend.presetLoadFile(n, path)))) return;
    await refreshMapping(msg('presets.imported', { path: shownPath(path) }));
  });
}

function saveAllFile() {
  return runBusy(async () => {
    const path = await backend.filePickSave(msg('presets.dialog.saveAll'), 'presets.toml');
    if (!path) return;
    await backend.presetsSaveFile(path, false, true);
    info(msg('presets.exported', { path: shownPath(path) }));
  });
}

function loadAllFile() {
  return runBusy(async () => {
    const path = await backend.filePickOpen(msg('presets.dialog.loadAll'));
    if (!path) return;
    if (!(await confirmDiscard('presets', msg('confirm.load')))) return;
    if (!(await forThisUnit(() => backend.presetsLoadFile(path)))) return;
    await refreshMapping(msg('presets.imported', { path: shownPath(path) }));
  });
}

function saveConfigFile() {
  return runBusy(async () => {
    const path = await backend.filePickSave(msg('presets.dialog.export'), 'config.toml');
    if (!path) return;
    await backend.configSaveFile(path);
    info(msg('presets.exported', { path: shownPath(path) }));
  });
}

function loadConfigFile() {
  return runBusy(async () => {
    const path = await backend.filePickOpen(msg('presets.dialog.import'));
    if (!path) return;
    if (!(await confirmDiscard('all', msg('confirm.load')))) return;
    if (!(await forThisUnit(() => backend.configLoadFile(path)))) return;
    info(msg('presets.imported', { path: shownPath(path) }));
  });
}

// Faders and knobs of the factory presets that send no CC get their default one; true when any did.
export function fillDefaultCcs(config) {
  let filled = false;
  for (const preset of config?.preset ?? []) {
    for (const [kind, byDefault] of [
      ['fader', defaultFader],
      ['pot', defaultPot],
    ]) {
      (preset[kind] ?? []).forEach((row, i) => {
        if (row.cc !== undefined && row.cc !== null) return;
        row.cc = byDefault(row.index ?? i + 1).cc;
        filled = true;
      });
    }
  }
  return filled;
}

function loadFactory() {
  return runBusy(async () => {
    if (!(await confirmYes(msg('confirm.factory'), msg('confirm.factory.action')))) return;
    const at = connectionGeneration.current;
    let draft = await backend.configFactoryDefault();
    if (!connectionGeneration.isCurrent(at)) return;
    const config = structuredClone(draft.config);
    if (fillDefaultCcs(config)) {
      draft = await backend.configSet(config);
      if (!connectionGeneration.isCurrent(at)) return;
    }
    takeDraft(draft);
    info(msg('presets.factoryDone'));
  });
}

const isStale = (unit) => String(unit.id).startsWith('stale:');

export function otherUnits(units) {
  return units.filter((u) => !u.selected && !isStale(u));
}

const unitLabel = (u) => u.name || u.serial;

// The units whose unwritten edits to any of `presets` a copy would replace.
export function unitsLosingEdits(units, presets) {
  return otherUnits(units).filter((u) => (u.changed_presets ?? []).some((p) => presets.includes(p)));
}

function copyToOthers(presets) {
  return runBusy(async () => {
    const units = await refreshDevices();
    const losing = unitsLosingEdits(units, presets);
    if (losing.length > 0) {
      const text = msg('confirm.applyAll', { n: presets.join(', '), list: losing.map(unitLabel).join(', ') });
      if (!(await confirmYes(text, msg('confirm.replace')))) return;
    }
    let count = 0;
    for (const p of presets) count = await backend.presetApplyAll(p);
    await refreshDevices();
    info(msg('files.devices.done', { n: presets.length, count }));
  });
}

function presetTitle(n) {
  const name = presetName(n);
  return name === `Preset ${n}` ? name : msg('files.preset', { n, name });
}

export function presetFilesSections(container) {
  const n = store.editingPreset;
  const listOff = keptPresets() === null;
  container.append(
    deviceSection('file-preset', presetTitle(n), null, (body) =>
      body.append(
        el('div', { class: 'file-actions' }, [
          actionButton(msg('files.savePreset', { n }), () => savePresetFile(n)),
          actionButton(msg('files.loadPreset', { n }), () => loadPresetFile(n)),
          actionButton(msg('mine.keep', { n }), () => keepEditedPreset(), { disabled: listOff }),
        ]),
      ),
    ),
  );
  container.append(
    deviceSection('file-all', msg('files.all'), null, (body) =>
      body.append(
        el('div', { class: 'file-actions' }, [actionButton(msg('files.saveAll'), () => saveAllFile()), actionButton(msg('files.loadAll'), () => loadAllFile())]),
      ),
    ),
  );
  const others = otherUnits(connectedDevices());
  const count = store.config?.preset?.length || PRESETS;
  const all = Array.from({ length: count }, (_, i) => i + 1);
  container.append(
    deviceSection('file-devices', msg('files.devices'), null, (body) => {
      body.append(
        el('div', { class: 'field' }, [
          el('label', { text: msg('files.devices.copy') }),
          el('div', { class: 'row' }, [
            actionButton(msg('files.devices.thisPreset', { n }), () => copyToOthers([n]), { disabled: others.length === 0 }),
            actionButton(msg('files.devices.allPresets'), () => copyToOthers(all), { disabled: others.length === 0 }),
          ]),
        ]),
        el('p', { class: 'muted others-note', text: others.length ? others.map(unitLabel).join(', ') : msg('files.devices.none') }),
      );
    }),
  );
  container.append(
    deviceSection('file-config', msg('files.config'), null, (body) =>
      body.append(
        el('div', { class: 'file-actions' }, [
          actionButton(msg('files.saveConfig'), () => saveConfigFile()),
          actionButton(msg('files.loadConfig'), () => loadConfigFile()),
          actionButton(msg('presets.factory'), () => loadFactory()),
        ]),
        el('button', { type: 'button', class: 'text-button', text: msg('prefs.showRaw'), onClick: () => openSheet('raw') }),
      ),
    ),
  );
}

// --- the preset library ---------------------------------------------------------------------

export const LIBRARY_RETRY_MS = 5000;

// The library's list as one page holds it: the entries, a load running, and when a failed
// load may be tried again.
export function createLibrary({ clock = () => Date.now() } = {}) {
  const library = { entries: null, loading: false, retryAt: 0 };

  function load() {
    if (library.entries || library.loading || clock() < library.retryAt) return Promise.resolve();
    library.loading = true;
    return backend
      .presetLibraryList()
      .then((entries) => {
        library.entries = Array.isArray(entries) ? entries : [];
      })
      .catch(() => {
        library.retryAt = clock() + LIBRARY_RETRY_MS;
      })
      .finally(() => {
        library.loading = false;
        requestRender();
      });
  }

  function menuItems() {
    if (!library.entries) {
      load();
      return [];
    }
    return library.entries.map((entry, i) => ({
      label: msg('factory.load', { name: entry.name }),
      separator: i === 0,
      onSelect: () => loadLibraryEntry(entry),
    }));
  }

  return { load, menuItems };
}

function loadLibraryEntry(entry) {
  return runBusy(async () => {
    const n = store.editingPreset;
    if (!(await confirmDiscard([n], msg('confirm.replace')))) return;
    if (!(await forThisUnit(() => backend.presetLibraryLoad(n, entry.id)))) return;
    await refreshMapping(msg('library.loaded', { name: entry.name, n }));
  });
}

// The page's library.
const library = createLibrary();

export const loadLibraryList = library.load;
export const libraryMenuItems = library.menuItems;

providePlaces({
  renderStartingPoints: yourPresetsTab,
  loadLibraryList,
  libraryMenuItems,
});
