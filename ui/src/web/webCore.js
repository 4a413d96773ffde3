// The core library's command interface, built for the browser: one JSON request in, one reply out.
// The module is loaded once per page; its refusals come back as errors with the core's own text.

import { CommandError } from '../backend/desktop.js';
import { webAssets } from './assets.js';

async function fetchModule(address) {
  const response = await fetch(address);
  if (!response.ok) throw new Error(`${address}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

export class WebCore {
  /** source: the module (bytes or compiled), or a function answering it; by default fetched from the assets. */
  constructor(source = () => fetchModule(webAssets.webCore)) {
    this.source = source;
    this.loading = null;
  }

  load() {
    if (!this.loading) {
      this.loading = (async () => {
        const bytes = typeof this.source === 'function' ? await this.source() : this.source;
        // A compiled module gives an instance; bytes give the module and its instance.
        const made = await WebAssembly.instantiate(bytes, {});
        const instance = made instanceof WebAssembly.Instance ? made : made.instance;
        instance.exports._initialize?.();
        return instance.exports;
      })();
      // A failed load is tried again by the next caller.
      this.loading.catch(() => {
        this.loading = null;
      });
    }
    return this.loading;
  }

  /** Runs one command; answers its result or rejects with the core's message. */
  async call(cmd, args = {}) {
    const x = await this.load();
    const request = new TextEncoder().encode(JSON.stringify({ cmd, ...args }));
    const p = x.kw_alloc(request.length);
    new Uint8Array(x.memory.buffer, p, request.length).set(request);
    let n;
    try {
      n = x.kw_call(p, request.length);
    } finally {
      x.kw_free(p, request.length);
    }
    // The memory may have grown during the call: views are taken afresh.
    const reply = JSON.parse(new TextDecoder().decode(new Uint8Array(x.memory.buffer, x.kw_out(), n)));
    if (reply && typeof reply === 'object' && 'err' in reply) throw new CommandError(String(reply.err));
    return reply?.ok ?? null;
  }
}
