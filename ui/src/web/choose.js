// Which backend the page runs on: the desktop app's bridge when it is there, else the web version's
// own backend, created only then so the desktop page never loads the WebAssembly modules.

import { desktopBackend } from '../backend/desktop.js';
import { BrowserBackend, browserOperations } from './browserBackend.js';
import { UF2_TYPES } from './files.js';
import { directoryPickerOf } from './firmwareUpdate.js';
import { requestUnits, webHid } from './webhid.js';

// The web version's backend, once it was created.
const chosen = { web: null };

const createWeb = () => {
  chosen.web = new BrowserBackend();
  return browserOperations(chosen.web);
};

export function pickBackend(scope = globalThis, create = createWeb) {
  return scope.korvenHost ? desktopBackend : create();
}

/** What the frame needs of the web version; empty on the desktop. */
export function webVersionPlaces(scope = globalThis, create = createWeb) {
  if (scope.korvenHost) return {};
  return {
    browserBackend: pickBackend(scope, create),
    webHidAvailable: () => webHid(scope) !== null,
    requestHidDevice: () => requestUnits(webHid(scope)),
  };
}

/** The firmware screens' own steps in the web version: the image chooser and the boot drive. */
export const webFirmware = Object.freeze({
  /** A ".uf2" file chosen by the user, as an id for firmwareStart; null when cancelled. */
  pickImage: () => chosen.web.files.pick(UF2_TYPES),
  drivePickerAvailable: () => directoryPickerOf() !== null,
  pickDrive: () => chosen.web.firmware.pickDrive(),
});
