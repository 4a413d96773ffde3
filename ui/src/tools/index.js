// The OSC and MIDI screens hand their places to the frame.
import { providePlaces } from '../frame/places.js';
import { oscPageView, stopBridgeLogPoll, stopOscTrafficPoll } from './oscPage.js';
import { controlOscSection } from './oscSection.js';
import { renderMeasurement } from './measurePage.js';
import { abandonInspection, inspectionKeys, inspectionRunning, renderInspection, stopInspectionPoll } from './benchPage.js';
import { midiLearnButton, monitorSummary, renderMidiMonitor, stopMidiInputPoll } from './midiScreens.js';

providePlaces({
  oscPageView,
  stopBridgeLogPoll,
  stopOscTrafficPoll,
  controlOscSection,
  midiLearnButton,
  renderMidiMonitor,
  midiMonitorSummary: monitorSummary,
  stopMidiInputPoll,
  renderMeasurement,
  renderInspection,
  inspectionRunning,
  abandonInspection,
  inspectionKeys,
  stopInspectionPoll,
});
