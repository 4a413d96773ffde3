// Browser storage that may be missing, full or refused: failures read as empty and
// writes are dropped, so the page keeps working on its defaults.
export function readStored(key) {
  try {
    const s = globalThis.localStorage;
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    const s = globalThis.localStorage;
    if (s) s.setItem(key, value);
  } catch {
    // ignored: the value only lasts this run
  }
}
