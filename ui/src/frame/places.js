// Where the editor, device, OSC, bench and update screens plug into the frame.
//
// The frame calls every screen and helper of those screens through `places`. Each
// screen module hands in its functions once, when it loads:
//
//   import { providePlaces } from '../frame/places.js';
//   providePlaces({ renderElementEditor, midiLabels, keyLabel });
//
// src/screens.js loads every screen, and start-up refuses to run while a place is left
// empty (`checkPlaces`): an empty place would draw nothing, or stop nothing, without a
// word. The stand-ins below serve only node suites that load a frame module without its
// screens. The places in `COMPLETE` need no screen: their stand-in is the whole rule
// (the OLED mirror, the LED mirror, the preset accessors), or the desktop's answer where
// only the web version hands in its own.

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
  registerUnwrittenCheck: nothing, // (async () -> whether a restart would lose unwritten work)
};

const COMPLETE = new Set(['presetOf', 'faderMapping', 'potMapping', 'oledTopLine', 'oledFrameOf', 'displayLedColors', 'browserBackend', 'webHidAvailable', 'requestHidDevice']);
const filled = new Set();

export function providePlaces(given) {
  for (const [name, value] of Object.entries(given)) {
    if (!(name in places)) throw new Error(`no place for ${name}`);
    places[name] = value;
    filled.add(name);
  }
}

/** The places no screen has filled, in the table's order. */
export function emptyPlaces() {
  return Object.keys(places).filter((name) => !filled.has(name) && !COMPLETE.has(name));
}

export function checkPlaces() {
  const empty = emptyPlaces();
  if (empty.length) throw new Error(`The page cannot start: no screen filled ${empty.length === 1 ? 'the place' : 'the places'} ${empty.join(', ')}`);
}
