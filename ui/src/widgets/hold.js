const reasons = new Set();
let released = null;

function appElement() {
  return globalThis.document ? document.getElementById('app') : null;
}

// While anything holds input (a confirmation, a long task) the page is inert.
export function holdInput(reason, on) {
  const app = appElement();
  const wasInert = Boolean(app && app.inert);
  if (on) reasons.add(reason);
  else reasons.delete(reason);
  if (app) app.inert = reasons.size > 0;
  if (globalThis.document && document.body) document.body.classList.toggle('input-held', reasons.has('busy'));
  if (wasInert && app && !app.inert && released) released();
}

export function onInputReleased(callback) {
  released = callback;
}

export function inputHeld() {
  return reasons.size > 0;
}
