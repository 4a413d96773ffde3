// The Device page's own categories, handed to the page's frame.
import { msg } from '../messages/index.js';
import { providePlaces } from '../frame/places.js';
import { buildGeneral } from './general.js';
import { buildLights } from './lights.js';
import { buildDisplay } from './display.js';
import { buildMidi } from './midi.js';
import { deviceSection } from './unit.js';
import { firmwareSection } from './firmware.js';

function buildFirmware(pane) {
  const fw = firmwareSection();
  if (fw) pane.append(fw);
  pane.append(deviceSection());
}

export function deviceCategories() {
  return [
    { id: 'general', label: msg('device.category.general'), build: buildGeneral },
    { id: 'lights', label: msg('device.category.lights'), build: buildLights },
    { id: 'display', label: msg('device.category.display'), build: buildDisplay },
    { id: 'midi', label: msg('device.category.midi'), build: buildMidi },
    { id: 'firmware', label: msg('device.category.firmware'), build: buildFirmware },
  ];
}

providePlaces({ deviceCategories });
