// WebHID: which devices are units, the browser's chooser, and one opened unit as a report transport.

import { toBytes } from './bytes.js';
import {
  EVENT_QUEUE_MAX,
  EVENT_SEQ,
  NORMAL_EXCHANGE,
  SLOW_EXCHANGE,
  TIMEOUT_TEXT,
  TransportFailure,
  USAGE,
  USAGE_PAGE,
} from './protocol.js';

export const HID_FILTER = Object.freeze({ usagePage: USAGE_PAGE, usage: USAGE });
export const NO_WEBHID_TEXT = 'This browser cannot reach USB devices. Use Chrome or Edge on a computer.';

/** The browser's WebHID object when the page may use it (offered, and a secure context), else null. */
export function webHid(scope = globalThis) {
  const hid = scope.navigator?.hid;
  return hid && scope.isSecureContext === true ? hid : null;
}

/** A unit: product name beginning "KORVEN" and the vendor raw-HID collection; ids are not tested. */
export function isKorvenDevice(device) {
  if (!String(device?.productName ?? '').startsWith('KORVEN')) return false;
  return (device.collections ?? []).some((c) => c.usagePage === USAGE_PAGE && c.usage === USAGE);
}

/** The devices the browser already granted this page that are units. */
export async function grantedUnits(hid = webHid()) {
  if (!hid) return [];
  return (await hid.getDevices()).filter(isKorvenDevice);
}

/** Asks the browser's chooser; answers how many chosen devices are units. */
export async function requestUnits(hid = webHid()) {
  if (!hid) throw new TransportFailure(NO_WEBHID_TEXT);
  const chosen = await hid.requestDevice({ filters: [{ ...HID_FILTER }] });
  return (chosen ?? []).filter(isKorvenDevice).length;
}

const hex4 = (v) => (Number(v) & 0xffff).toString(16).toUpperCase().padStart(4, '0');

/** The product name, or "VVVV:PPPP" when the device has none. */
export function productLabel(device) {
  return device.productName ? device.productName : `${hex4(device.vendorId)}:${hex4(device.productId)}`;
}

const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

const realTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

export class WebHidTransport {
  constructor(device, path, { timers = realTimers } = {}) {
    this.device = device;
    this.path = path;
    this.transport = 'webhid';
    this.simulated = false;
    this.product = productLabel(device);
    this.timers = timers;
    this.outstanding = null;
    this.events = [];
    this.queue = Promise.resolve();
    this.onReport = (event) => this.receive(event);
  }

  static async open(device, path, options) {
    const t = new WebHidTransport(device, path, options);
    await t.open();
    return t;
  }

  async open() {
    if (!this.device.opened) {
      try {
        await this.device.open();
      } catch (e) {
        const name = this.device.productName || 'the device';
        throw new TransportFailure(`Could not open ${name}. Another app or tab may be using it. ${errorText(e)}`);
      }
    }
    this.device.addEventListener('inputreport', this.onReport);
  }

  /** One exchange at a time: queued behind the previous one, which may have failed. */
  transact(report, slow = false) {
    const run = () => this.exchange(toBytes(report), slow ? SLOW_EXCHANGE : NORMAL_EXCHANGE);
    const done = this.queue.then(run, run);
    this.queue = done.then(
      () => {},
      () => {},
    );
    return done;
  }

  async exchange(report, { timeoutMs, attempts }) {
    // Every attempt resends the same bytes, so a late reply to an earlier attempt still matches.
    for (let attempt = 0; attempt < attempts; attempt++) {
      const reply = await this.attempt(report, report[1], timeoutMs);
      if (reply) return reply;
    }
    throw new TransportFailure(TIMEOUT_TEXT);
  }

  attempt(report, seq, timeoutMs) {
    return new Promise((resolve, reject) => {
      const pending = { seq, resolve, timer: null };
      this.outstanding = pending;
      pending.timer = this.timers.setTimeout(() => {
        if (this.outstanding === pending) this.outstanding = null;
        resolve(null);
      }, timeoutMs);
      Promise.resolve()
        .then(() => this.device.sendReport(0, report))
        .catch((e) => {
          this.timers.clearTimeout(pending.timer);
          if (this.outstanding === pending) this.outstanding = null;
          reject(
            new TransportFailure(
              e?.name === 'NotAllowedError' ? 'KORVEN was disconnected. Plug it in again.' : `transport failed: ${errorText(e)}`,
            ),
          );
        });
    });
  }

  receive(event) {
    const bytes = toBytes(event.data).slice();
    if (bytes.length < 4) return;
    const seq = bytes[1];
    if (seq === EVENT_SEQ) {
      this.events.push(bytes);
      if (this.events.length > EVENT_QUEUE_MAX) this.events.splice(0, this.events.length - EVENT_QUEUE_MAX);
      return;
    }
    const pending = this.outstanding;
    if (!pending || pending.seq !== seq) return;
    this.timers.clearTimeout(pending.timer);
    this.outstanding = null;
    pending.resolve(bytes);
  }

  takeEvents() {
    return this.events.splice(0, this.events.length);
  }

  async close() {
    this.device.removeEventListener?.('inputreport', this.onReport);
    try {
      await this.device.close();
    } catch {
      // Already gone: nothing to release.
    }
  }
}
