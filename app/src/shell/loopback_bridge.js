// The page's door to the app when the app serves it over the loopback bridge. Loaded before the page's own
// script; the page finds `window.korvenHost` and uses the desktop backend.
(() => {
  'use strict';
  if (window.korvenHost) return;

  const listeners = new Map(); // event name -> Set of handlers
  const channels = new Map(); // channel id -> callback
  let nextChannel = 1;
  let source = null;

  function dispatch(text) {
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof data.channel === 'number') {
      const callback = channels.get(data.channel);
      if (callback) callback(data.message);
      return;
    }
    const handlers = listeners.get(data.event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event: data.event, payload: data.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function openEvents() {
    if (source) return;
    source = new EventSource('/events');
    source.onmessage = (e) => dispatch(e.data);
    // The stream ends only with the app: no reconnecting to an app that is gone, and the
    // page is told so that it stops asking.
    source.onerror = () => {
      source.close();
      dispatch(JSON.stringify({ event: 'bridge-ended', payload: null }));
    };
  }

  async function invoke(cmd, args) {
    let body;
    let type;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      type = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
      type = 'application/json';
    }
    const response = await fetch('/invoke/' + encodeURIComponent(String(cmd)), {
      method: 'POST',
      headers: { 'Content-Type': type },
      body,
      credentials: 'same-origin',
      cache: 'no-store',
    });
    const text = await response.text();
    if (response.status === 200) return JSON.parse(text);
    if (response.status === 422) throw JSON.parse(text);
    throw new Error(text || 'The app answered with status ' + response.status);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    openEvents();
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    handlers.add(handler);
    return () => {
      handlers.delete(handler);
    };
  }

  // A channel to pass as a command argument; the app's messages on it reach `callback`.
  function channel(callback) {
    if (typeof callback !== 'function') throw new TypeError('channel needs a callback function');
    openEvents();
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
})();
