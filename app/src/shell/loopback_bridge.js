// The page's door to the app when the app serves it over the loopback bridge. Loaded before the page's own
// script; the page finds `window.korvenHost` and uses the desktop backend.
(() => {
  'use strict';
  if (window.korvenHost) return;

  // The session: from the first URL, then kept in this tab's session storage, which belongs to this origin
  // (port included) alone; a cookie would go to every server on 127.0.0.1. The token leaves the address bar.
  const KEY = 'korvenSession';
  const params = new URLSearchParams(location.search);
  let session = params.get('token');
  if (session) {
    try {
      sessionStorage.setItem(KEY, session);
    } catch {
      /* storage off: this load still works */
    }
    params.delete('token');
    const rest = params.toString();
    history.replaceState(history.state, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  } else {
    try {
      session = sessionStorage.getItem(KEY) || '';
    } catch {
      session = '';
    }
  }

  // [bridge_common.js: listeners, channels, deliver(), listen(), channel(), exposeHost()]
  let source = null;

  function dispatch(text) {
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      return;
    }
    deliver(data);
  }

  function openEvents() {
    if (source) return;
    source = new EventSource('/events?session=' + encodeURIComponent(session));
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
      headers: { 'Content-Type': type, 'X-Korven-Session': session },
      body,
      credentials: 'omit',
      cache: 'no-store',
    });
    const text = await response.text();
    if (response.status === 200) return JSON.parse(text);
    if (response.status === 422) throw JSON.parse(text);
    throw new Error(text || 'The app answered with status ' + response.status);
  }

  // The app's file dialogs, shown by the browser: an open dialog uploads the file the user chooses (the app
  // keeps it and grants it like a picked file); a save dialog is taken at once, and the file the app then
  // writes arrives as a download.
  const shownDialogs = new Map(); // dialog id -> <dialog>

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'X-Korven-Session': session },
      body: body === undefined ? new Uint8Array(0) : body,
      credentials: 'same-origin',
      cache: 'no-store',
    }).catch((e) => console.error(e));
  }

  function closeDialog(id) {
    const box = shownDialogs.get(id);
    if (!box) return;
    shownDialogs.delete(id);
    if (box.open) box.close();
    box.remove();
  }

  function showOpenDialog(ask) {
    const box = document.createElement('dialog');
    box.className = 'korven-file-dialog';
    box.dataset.dialogId = String(ask.id);
    box.style.cssText = 'display:flex;flex-direction:column;gap:12px;min-width:320px;padding:20px';
    const title = document.createElement('strong');
    title.textContent = ask.title || 'Open';
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = (ask.extensions || []).map((e) => '.' + e).join(',');
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    // 'input' rather than 'change': the page stops every change event outside its own root.
    input.addEventListener('input', async () => {
      const file = input.files && input.files[0];
      if (!file) return;
      closeDialog(ask.id);
      await post('/file-dialog/' + ask.id + '/upload?name=' + encodeURIComponent(file.name), await file.arrayBuffer());
    });
    cancel.addEventListener('click', () => {
      closeDialog(ask.id);
      post('/file-dialog/' + ask.id + '/cancel');
    });
    box.addEventListener('cancel', (e) => {
      e.preventDefault();
      cancel.click();
    });
    box.append(title, input, cancel);
    document.body.append(box);
    shownDialogs.set(ask.id, box);
    box.showModal();
  }

  function fileDialog({ payload }) {
    if (!payload || typeof payload.id !== 'number') return;
    if (payload.kind === 'save') post('/file-dialog/' + payload.id + '/save');
    else showOpenDialog(payload);
  }

  // The download is fetched with the session header (a plain link would carry no session) and handed to
  // the browser as a local object.
  async function download({ payload }) {
    if (!payload || typeof payload.url !== 'string') return;
    try {
      const response = await fetch(payload.url, { headers: { 'X-Korven-Session': session }, cache: 'no-store' });
      if (!response.ok) throw new Error('download refused: ' + response.status);
      const url = URL.createObjectURL(await response.blob());
      const link = document.createElement('a');
      link.href = url;
      link.download = payload.name || '';
      link.style.display = 'none';
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    } catch (e) {
      console.error(e);
    }
  }

  listen('file-dialog', fileDialog);
  listen('file-dialog-done', ({ payload }) => payload && closeDialog(payload.id));
  listen('file-download', download);

  exposeHost(invoke);
})();
