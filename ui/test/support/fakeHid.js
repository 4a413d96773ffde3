// Stand-ins for the browser's HIDDevice and a unit behind it, with timers the tests move by hand.

import { crc32, le16, le32, u32 } from '../../src/web/bytes.js';

export const flush = () => new Promise((resolve) => setImmediate(resolve));

/** setTimeout/clearTimeout that fire only when the test advances the time. */
export class ManualTimers {
  constructor() {
    this.now = 0;
    this.list = [];
    this.next = 1;
  }

  setTimeout = (fn, ms) => {
    const id = this.next++;
    this.list.push({ id, at: this.now + ms, fn });
    return id;
  };

  clearTimeout = (id) => {
    this.list = this.list.filter((t) => t.id !== id);
  };

  async advance(ms) {
    const end = this.now + ms;
    await flush();
    for (;;) {
      const due = this.list.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.list = this.list.filter((t) => t !== due);
      this.now = due.at;
      due.fn();
      await flush();
    }
    this.now = end;
    await flush();
  }
}

/** A clock whose sleep passes virtual time at once. */
export function steppingClock() {
  const clock = {
    t: 0,
    now: () => clock.t,
    sleep: async (ms) => {
      clock.t += ms;
      await flush();
    },
  };
  return clock;
}

export function report(cmd, seq, status, payload = []) {
  const r = new Uint8Array(64);
  r[0] = cmd;
  r[1] = seq;
  r[2] = status;
  r[3] = payload.length;
  r.set(payload, 4);
  return r;
}

export const eventReport = (payload) => report(0x60, 255, 0, payload);

export class FakeHidDevice {
  constructor({ productName = 'KORVEN Tobrin', vendorId = 0x2e8a, productId = 0x107a, respond = null } = {}) {
    this.productName = productName;
    this.vendorId = vendorId;
    this.productId = productId;
    this.collections = [{ usagePage: 0xff60, usage: 0x61 }];
    this.opened = false;
    this.listeners = new Set();
    this.sent = [];
    this.respond = respond;
    this.openError = null;
    this.sendError = null;
  }

  async open() {
    if (this.openError) throw this.openError;
    this.opened = true;
  }

  async close() {
    this.opened = false;
  }

  addEventListener(type, fn) {
    if (type === 'inputreport') this.listeners.add(fn);
  }

  removeEventListener(type, fn) {
    if (type === 'inputreport') this.listeners.delete(fn);
  }

  async sendReport(reportId, data) {
    if (this.sendError) throw this.sendError;
    const bytes = Uint8Array.from(data);
    this.sent.push(bytes);
    this.respond?.(bytes, this);
  }

  /** Delivers an input report, as the browser does: a DataView over a copy. */
  input(bytes) {
    const copy = Uint8Array.from(bytes);
    for (const fn of [...this.listeners]) fn({ reportId: 0, data: new DataView(copy.buffer) });
  }

  sentCommands() {
    return this.sent.map((r) => r[0]);
  }
}

const text16 = (s) => {
  const out = new Uint8Array(16);
  out.set(new TextEncoder().encode(s).subarray(0, 16));
  return [...out];
};

/**
 * A unit's protocol side, enough for the client: version, capabilities, status, configuration read and
 * write with confirmation, previews, calibration, firmware, LEDs and OLED. Hooks override any command.
 */
export class FakeUnit {
  constructor({ serial = 'TEST0001', firmware = [1, 4, 1], flags = 0x84ff | 0x8000, stored = 'schema_version = 1\n' } = {}) {
    this.serial = serial;
    this.firmware = firmware;
    this.flags = flags;
    this.stored = new TextEncoder().encode(stored);
    this.write = null;
    this.preview = null;
    this.previewText = null;
    this.confirmStates = [];
    this.confirmResult = 0;
    this.confirmReenumerates = false;
    this.needsConfirm = false;
    this.rebootPending = false;
    this.firmwareImage = null;
    this.firmwareReenumerates = false;
    this.state = 0;
    this.hooks = {};
    this.log = [];
  }

  /** Answers one request report with a reply report, or null for silence. */
  handle(req) {
    const cmd = req[0];
    const seq = req[1];
    const payload = req.slice(4, 4 + req[3]);
    this.log.push({ cmd, payload });
    const hook = this.hooks[cmd];
    if (hook) {
      const answer = hook(payload, this);
      if (answer !== undefined) return answer === null ? null : report(cmd, seq, answer.status ?? 0, answer.payload ?? []);
    }
    const [status, out] = this.answer(cmd, payload);
    return report(cmd, seq, status, out);
  }

  answer(cmd, p) {
    switch (cmd) {
      case 1:
        return [0, [2, ...this.firmware, 3, 0, ...text16(this.serial), ...text16('OSWK-0002')]];
      case 2:
        return [0, [4, 4, 24, 24, 8, 128, 64, 2, ...le16(4095), ...le16(32768), ...le32(this.flags), ...le32(1 << 20)]];
      case 3:
        return [0, [1, this.state, 1, 0, ...le32(crc32(this.stored)), ...le32(this.stored.length), ...le32(1234), 2, ...le16(500)]];
      case 16:
        return [0, [...le32(this.stored.length), ...le32(crc32(this.stored))]];
      case 17: {
        const at = u32(p, 0);
        const part = this.stored.subarray(at, at + 55);
        return [0, [...le32(at), part.length, ...part]];
      }
      case 18:
        this.write = { length: u32(p, 0), crc: u32(p, 4), data: [] };
        return [0, []];
      case 19:
        this.write.data.push(...p.subarray(5, 5 + p[4]));
        return [0, []];
      case 20: {
        const data = Uint8Array.from(this.write.data);
        if (crc32(data) !== this.write.crc) return [4, []];
        this.stored = data;
        if (this.needsConfirm) return [10, [1, ...le16(30000)]];
        return [0, [0]];
      }
      case 21:
        this.write = null;
        return [0, []];
      case 22:
        this.preview = { length: u32(p, 0), prefix: p.length >= 16 ? u32(p, 8) : 0, suffix: p.length >= 16 ? u32(p, 12) : 0, data: new Map() };
        return [0, []];
      case 23:
        for (let i = 0; i < p[4]; i++) this.preview.data.set(u32(p, 0) + i, p[5 + i]);
        return [0, []];
      case 24:
        return [0, []];
      case 25:
        return [0, []];
      case 32:
        this.state = 3;
        return [0, []];
      case 33:
        return [0, [0, 15, 1, 0, ...le16(100), ...le16(2000), ...le16(50), ...le16(60), ...le16(4000), ...le16(4090)]];
      case 34:
        this.state = 0;
        return [0, [p[0] === 1 ? 2 : 0]];
      case 35:
        return [0, [1, ...le16(10), ...le16(20)]];
      case 80:
        return this.rebootPending ? [10, [2, ...le16(30000)]] : [0, []];
      case 81: {
        const state = p[0] === 1 ? 5 : (this.confirmStates.length > 1 ? this.confirmStates.shift() : this.confirmStates[0] ?? 0);
        return [0, [state, 1, ...le16(1000), state === 2 ? this.confirmResult : 0, this.confirmReenumerates ? 1 : 0]];
      }
      case 112:
        this.firmwareImage = { length: u32(p, 0), crc: u32(p, 4), data: [] };
        return [0, []];
      case 113:
        this.firmwareImage.data.push(...p.subarray(5, 5 + p[4]));
        return [0, []];
      case 114:
        return [0, [this.firmwareReenumerates ? 1 : 0]];
      case 115:
        this.firmwareImage = null;
        return [0, []];
      case 127:
        return [0, [...p]];
      default:
        return [0, []];
    }
  }

  /** A HID device whose replies come from this unit at once. */
  device(options) {
    return new FakeHidDevice({
      ...options,
      respond: (bytes, dev) => {
        const reply = this.handle(bytes);
        if (reply) dev.input(reply);
      },
    });
  }

  sent(cmd) {
    return this.log.filter((e) => e.cmd === cmd);
  }
}
