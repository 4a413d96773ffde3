// The browser's stand-ins for the desktop's file dialogs: a hidden file input whose chosen file is kept
// under an id for the page's lifetime, and downloads for saving.

import { CommandError } from '../backend/desktop.js';
import { toBytes, utf8Strict } from './bytes.js';

export const FILE_GONE_TEXT = 'That file is no longer available; choose it again.';
export const TEXT_TYPES = '.toml,text/plain';
export const UF2_TYPES = '.uf2';
const SAVE_PREFIX = 'web-save:';
const REVOKE_AFTER_MS = 10000;

/** The name a save id stands for: its last path component, "korven.toml" when empty. */
export function saveName(id) {
  const rest = String(id ?? '').startsWith(SAVE_PREFIX) ? String(id).slice(SAVE_PREFIX.length) : String(id ?? '');
  const name = rest.split(/[/\\]/).pop();
  return name || 'korven.toml';
}

function chooseWithInput(doc, accept) {
  return new Promise((resolve, reject) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    let settled = false;
    const done = (file) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(file);
    };
    input.addEventListener('change', () => done(input.files?.[0] ?? null));
    input.addEventListener('cancel', () => done(null));
    doc.body.append(input);
    try {
      input.click();
    } catch (e) {
      input.remove();
      reject(e);
    }
  });
}

export class PickedFiles {
  /** choose(accept) → a File-like {name, arrayBuffer()} or null; download(name, text, type). */
  constructor({ choose, download, doc = globalThis.document, timers = globalThis } = {}) {
    this.choose = choose ?? ((accept) => chooseWithInput(doc, accept));
    this.download = download ?? ((name, text, type) => downloadWithLink(doc, timers, name, text, type));
    this.files = new Map();
    this.counter = 0;
  }

  /** Opens the chooser; answers the new file's id, or null when cancelled. */
  async pick(accept = TEXT_TYPES) {
    const file = await this.choose(accept);
    if (!file) return null;
    const bytes = new Uint8Array(await file.arrayBuffer());
    this.counter += 1;
    const id = `web-file:${this.counter}/${file.name}`;
    this.files.set(id, { name: file.name, bytes });
    return id;
  }

  file(id) {
    const f = this.files.get(id);
    if (!f) throw new CommandError(FILE_GONE_TEXT);
    return f;
  }

  text(id) {
    return utf8Strict(this.file(id).bytes);
  }

  save(id, text) {
    this.download(saveName(id), String(text), 'application/toml');
    return null;
  }

  /** Registers bytes as a picked file (the firmware screens' own chooser). */
  add(name, bytes) {
    this.counter += 1;
    const id = `web-file:${this.counter}/${name}`;
    this.files.set(id, { name, bytes: toBytes(bytes) });
    return id;
  }
}

function downloadWithLink(doc, timers, name, text, type) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = doc.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  doc.body.append(a);
  a.click();
  a.remove();
  timers.setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}
