// Which backend the page runs on: the desktop app's bridge when it is there, else the web version's
// own backend, created only then so the desktop page never loads the WebAssembly modules.

import { desktopBackend } from '../backend/desktop.js';
import { createBrowserBackend } from './browserBackend.js';
import { requestUnits, webHid } from './webhid.js';

export function pickBackend(scope = globalThis, create = createBrowserBackend) {
  return scope.korvenHost ? desktopBackend : create();
}

/** What the frame needs of the web version; empty on the desktop. */
export function webVersionPlaces(scope = globalThis, create = createBrowserBackend) {
  if (scope.korvenHost) return {};
  return {
    browserBackend: pickBackend(scope, create),
    webHidAvailable: () => webHid(scope) !== null,
    requestHidDevice: () => requestUnits(webHid(scope)),
  };
}
