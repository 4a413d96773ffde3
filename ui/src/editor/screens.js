// Hands the editor screens to the frame (frame/places.js).

import { providePlaces } from '../frame/places.js';
import { store } from '../store/index.js';
import { controlEditor } from './controlEditor.js';
import { keyEditor } from './keyEditor.js';
import { stopRecordingIfMoved } from './recordButton.js';
import { midiLabels, oscLabels } from './assignments.js';
import { panelShiftKeys, shiftPreviewKey, shiftReaches } from './shift.js';
import { setAllChannels } from './defaults.js';
import { midiTable, oscTable } from './tables.js';
import { presetLightTab } from './presetLight.js';
import { copySelected, openControlMenu, pasteSelected } from './controlMenu.js';

export function renderElementEditor(container) {
  const s = store.selection;
  if (!s || s.ids.length === 0) return;
  if (s.kind === 'fader' || s.kind === 'pot') controlEditor(container, s.kind, s.ids);
  else if (s.kind === 'key') keyEditor(container, s.ids);
}

providePlaces({
  renderElementEditor,
  stopRecordingOnChange: stopRecordingIfMoved,
  midiAssignmentTable: midiTable,
  oscAssignmentTable: oscTable,
  renderPresetLight: presetLightTab,
  midiLabels: (n) => midiLabels(store.config, n ?? store.editingPreset),
  oscLabels: () => oscLabels(store.config, store.mapping, { preset: store.editingPreset, serial: store.connection?.version?.serial ?? null }),
  shiftKeys: (preset) => panelShiftKeys(preset),
  shiftTargets: (action, kind, id) => shiftReaches(action, kind, id),
  editedShiftKey: () => shiftPreviewKey(),
  setPresetChannel: (config, preset, channel) => setAllChannels(config, preset, channel),
  controlContextMenu: openControlMenu,
  copyControls: copySelected,
  pasteControls: (kind, ids) => pasteSelected(kind, ids),
});
