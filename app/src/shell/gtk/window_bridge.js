// The page's door to the app in the app's own window. Injected before any of the page's scripts, in the top
// frame of the app's own origin only; the page finds `window.korvenHost` and uses the desktop backend.
(() => {
  'use strict';
  if (window.korvenHost) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korven;
  if (!handler) return;

  const calls = new Map(); // call id -> { resolve, reject }
  const listeners = new Map(); // event name -> Set of handlers
  const channels = new Map(); // channel id -> callback
  let nextCall = 1;
  let nextChannel = 1;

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
    if (typeof message.channel === 'number') {
      const callback = channels.get(message.channel);
      if (callback) callback(message.message);
      return;
    }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const h of [...handlers]) {
      try {
        h({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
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

  function listen(event, h) {
    if (typeof h !== 'function') throw new TypeError('listen needs a handler function');
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    handlers.add(h);
    return () => {
      handlers.delete(h);
    };
  }

  // A channel to pass as a command argument; the app's messages on it reach `callback`.
  function channel(callback) {
    if (typeof callback !== 'function') throw new TypeError('channel needs a callback function');
    const id = nextChannel++;
    channels.set(id, callback);
    return Object.freeze({
      id,
      close: () => channels.delete(id),
      toJSON: () => ({ korvenChannel: id }),
    });
  }

  Object.defineProperty(window, 'korvenHost', {
    value: Object.freeze({ invoke, listen, channel }),
    writable: false,
    configurable: false,
    enumerable: true,
  });

  // The first frame drawn after the page loaded, for the start-up figures.
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => post({ painted: true })));
  }, { once: true });
})();
