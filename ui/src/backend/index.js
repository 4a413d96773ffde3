import { desktopBackend, isDesktop } from './desktop.js';

// Chosen once at start; every screen calls this, never a command by name.
export let backend = null;

export function chooseBackend(browserBackend) {
  backend = isDesktop() ? desktopBackend : browserBackend;
  return backend;
}

export { desktopBackend, isDesktop };
export { appEnded, onAppEnded, noteAppEnded, invoke, CommandError, errorViewText, onSelectionMoved, releasePlugin, pickFirmwareFile, DESKTOP_METHODS } from './desktop.js';
