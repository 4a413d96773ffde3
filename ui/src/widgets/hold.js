// What holds input now, and who hears when nothing does any more.
const held = { reasons: new Set(), released: null };

function appElement() {
  return globalThis.document ? document.getElementById('app') : null;
}

// While anything holds input (a confirmation, a long task) the page is inert.
export function holdInput(reason, on) {
  const app = appElement();
  const wasInert = Boolean(app && app.inert);
  if (on) held.reasons.add(reason);
  else held.reasons.delete(reason);
  if (app) app.inert = held.reasons.size > 0;
  if (globalThis.document && document.body) document.body.classList.toggle('input-held', held.reasons.has('busy'));
  if (wasInert && app && !app.inert && held.released) held.released();
}

export function onInputReleased(callback) {
  held.released = callback;
}

export function inputHeld() {
  return held.reasons.size > 0;
}
