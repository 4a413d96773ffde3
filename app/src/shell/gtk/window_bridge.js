// The page's door to the app in the app's own window. Injected before any of the page's scripts, in the top
// frame of the app's own origin only; the page finds `window.korvenHost` and uses the desktop backend.
(() => {
  'use strict';
  if (window.korvenHost) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korven;
  if (!handler) return;

  // [bridge_common.js: listeners, channels, deliver(), listen(), channel(), exposeHost()]
  const calls = new Map(); // call id -> { resolve, reject }
  let nextCall = 1;

  // The app's events arrive as calls of `receive`: there is nothing to open.
  function openEvents() {}

  const post = (message) => handler.postMessage(JSON.stringify(message));

  function base64(view) {
    const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // What the app sends back, by evaluating a call of this function in the page.
  function receive(message) {
    if (typeof message.call === 'number') {
      const pending = calls.get(message.call);
      if (!pending) return;
      calls.delete(message.call);
      if ('resolved' in message) pending.resolve(message.resolved);
      else if ('rejected' in message) pending.reject(message.rejected);
      else pending.reject(new Error('The app is quitting.'));
      return;
    }
    deliver(message);
  }
  Object.defineProperty(window, '__korvenHostReceive', { value: receive, writable: false, configurable: false });

  function invoke(cmd, args) {
    const id = nextCall++;
    const message = { call: id, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) message.bytes = base64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) message.bytes = base64(args);
    else message.args = args === undefined || args === null ? {} : args;
    return new Promise((resolve, reject) => {
      calls.set(id, { resolve, reject });
      try {
        post(message);
      } catch (e) {
        calls.delete(id);
        reject(e);
      }
    });
  }

  exposeHost(invoke);

  // The first frame drawn after the page loaded, for the start-up figures.
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => post({ painted: true })));
  }, { once: true });
})();
