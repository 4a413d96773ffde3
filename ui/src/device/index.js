// The Device page's own categories, handed to the page's frame.
import { msg } from '../messages/index.js';
import { providePlaces } from '../frame/places.js';
import { buildGeneral } from './general.js';
import { buildLights } from './lights.js';
import { buildDisplay } from './display.js';
import { buildMidi } from './midi.js';
import { deviceSection } from './unit.js';
import { routing, routingSummary } from './rules.js';
import { store } from '../store/index.js';
import { firmwareSection } from './firmware.js';

function buildFirmware(pane) {
  const fw = firmwareSection();
  if (fw) pane.append(fw);
  pane.append(deviceSection());
}

function midiSummary() {
  const on = routingSummary(routing(store.config)).map((w) => msg(`device.routing.${w}`));
  return on.length ? on.join(', ') : msg('device.lock.none');
}

export function deviceCategories() {
  return [
    { id: 'general', label: msg('device.category.general'), summary: null, build: buildGeneral },
    { id: 'lights', label: msg('device.category.lights'), summary: `${store.config?.led?.brightness ?? 60}%`, build: buildLights },
    { id: 'display', label: msg('device.category.display'), summary: null, build: buildDisplay },
    { id: 'midi', label: msg('device.category.midi'), summary: midiSummary(), build: buildMidi },
    { id: 'firmware', label: msg('device.category.firmware'), summary: store.connection?.version?.firmware ?? null, build: buildFirmware },
  ];
}

providePlaces({ deviceCategories });
