  // What both bridges share: the page's event listeners and channels, and `window.korvenHost` itself. The
  // build pastes this into each bridge's function; the bridge defines `openEvents()`, called when the page
  // first listens or opens a channel.
  const listeners = new Map(); // event name -> Set of handlers
  const channels = new Map(); // channel id -> callback
  let nextChannel = 1;

  // An event or a channel message from the app.
  function deliver(message) {
    if (typeof message.channel === 'number') {
      const callback = channels.get(message.channel);
      if (callback) callback(message.message);
      return;
    }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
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

  function exposeHost(invoke) {
    Object.defineProperty(window, 'korvenHost', {
      value: Object.freeze({ invoke, listen, channel }),
      writable: false,
      configurable: false,
      enumerable: true,
    });
  }
