// Where the editor, device, OSC, bench and update screens plug into the frame.
//
// The frame calls every screen and helper of those screens through `places`. Each
// screen module hands in its functions once, when it loads:
//
//   import { providePlaces } from '../frame/places.js';
//   providePlaces({ renderElementEditor, midiLabels, keyLabel });
//
// Until a screen lands its place keeps the stand-in below: a screen draws nothing,
// a poll stop does nothing, a question answers "no". The stand-ins that are the
// screen's whole rule (the OLED mirror, the LED mirror, the preset accessors) are
// the real thing, so the panel works before the editors exist.

import { activePresetInfo, faderOf, potOf, presetOrDefault } from '../editor/defaults.js';
import { mirrorKeyColours } from '../editor/lightPreview.js';
import { mirrorPath } from '../editor/oledPicture.js';

const nothing = () => {};
const none = () => null;
const no = () => false;

export const places = {
  // Editor screens.
  stopRecordingOnChange: nothing,
  renderElementEditor: nothing, // (container)
  midiAssignmentTable: nothing, // (container)
  oscAssignmentTable: nothing, // (container)
  renderPresetLight: nothing, // (container)
  renderStartingPoints: nothing, // (container)
  loadLibraryList: nothing,
  libraryMenuItems: () => [],
  editedShiftKey: none,
  midiLabels: () => ({}), // (preset) -> { 'fader:1': 'CC16', ... }
  oscLabels: () => ({}),
  shiftKeys: () => [], // (preset) -> [{ id, action }]
  shiftTargets: no, // (action, kind, id)
  setPresetChannel: nothing, // (config, preset, channel, faders, knobs)
  controlContextMenu: nothing, // (event, kind, id)
  copyControls: nothing, // (kind, ids)
  pasteControls: nothing, // (kind, ids)
  stopCalibrationPoll: nothing,
  controlOscSection: nothing, // (container, kind, id): the control's own OSC messages
  midiLearnButton: none, // (kind, id) -> node or null
  presetOf: (presets, n) => presetOrDefault(presets, n),
  faderMapping: (preset, i) => faderOf(preset, i),
  potMapping: (preset, i) => potOf(preset, i),
  oledTopLine: (config) => activePresetInfo(config),
  oledFrameOf: (display) => mirrorPath(display), // SVG path data of the lit pixels
  displayLedColors: (display) => mirrorKeyColours(display),

  // Device, OSC, bench and update screens; the web version.
  browserBackend: null,
  webHidAvailable: no,
  requestHidDevice: async () => 0,
  renderDevicePage: nothing, // (container)
  deviceCategories: () => [], // () -> [{ id, label, summary, build(pane) }]: the Device page's other categories
  renderMidiMonitor: nothing, // (container): the monitor in the Device page's MIDI category
  midiMonitorSummary: none, // () -> what the monitor listens to, or null while it is not there
  oscPageView: nothing, // (container)
  renderMeasurement: nothing, // (container)
  renderInspection: () => null, // () -> node
  renderPreferences: nothing, // (container)
  readPreferencesState: nothing, // what the sheet shows from the app, read ahead of its opening
  renderConfigText: nothing, // (container, marked line)
  renderLicences: nothing, // (container)
  firmwareGate: none, // () -> node or null
  firmwareUpdateRunning: no,
  offerFirmwareUpdateFlow: nothing, // (release, serial)
  inspectionRunning: no,
  abandonInspection: nothing,
  inspectionKeys: no, // (key event) -> used
  stopFirmwareStatusPoll: nothing,
  stopMidiInputPoll: nothing,
  stopInspectionPoll: nothing,
  stopOscTrafficPoll: nothing,
  stopBridgeLogPoll: nothing,
  fetchReleaseFeed: async () => null, // (address, trust check)
  releasePluginState: async () => null,
  updateCheckDue: no, // (now)
  newerAppRelease: none, // (desktop)
  offerRecordedOnce: no, // (text) -> first time
  updatedSinceLastRun: none,
  releaseNotes: {}, // version -> { en: [...], ja: [...] }
  appUpdateAction: none, // (version) -> { label, run }
  registerUnwrittenCheck: nothing, // (check)
};

export function providePlaces(given) {
  for (const [name, value] of Object.entries(given)) {
    if (!(name in places)) throw new Error(`no place for ${name}`);
    places[name] = value;
  }
}
