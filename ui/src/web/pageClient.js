// The page's side of the unit's report protocol over any UnitTransport (a WebHID unit or the page's
// virtual unit): numbering, answer checks, decoded records, chunked transfers and confirmations.
// Records carry the field names of the desktop app's answers.

import { crc32, hex2, le32, toBytes, u16, u32, utf8, utf8Lossy, utf8Strict } from './bytes.js';
import {
  CHUNK,
  CMD,
  CONFIRM_DEADLINE_MS,
  CONFIRM_POLL_MS,
  CONFIRM_STATE,
  CAPABILITY,
  ConfirmFailure,
  EVENT_SEQ,
  LED_GROUP,
  OLED_BITMAP_BYTES,
  OLED_BITMAP_PART,
  PAYLOAD_MAX,
  PENDING,
  ProtocolFailure,
  REPORT_SIZE,
  STATUS,
  STATUS_CODE,
  StatusFailure,
  TIMEOUT_TEXT,
  TransportFailure,
  normalizeStatus,
} from './protocol.js';

const realClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

const TRANSFER_STATES = ['Idle', 'ConfigRead', 'ConfigWrite', 'Calibrating'];
const LOCK_OWNERS = ['None', 'Hid', 'Msc'];

function tooShort(cmd) {
  return new ProtocolFailure(`the device sent a response too short for command 0x${hex2(cmd)}`);
}

function need(payload, n, cmd) {
  if (payload.length < n) throw tooShort(cmd);
}

/** Header and payload of a 64-byte report, after the length checks. */
export function parseReport(bytes) {
  const b = toBytes(bytes);
  if (b.length !== REPORT_SIZE) throw new ProtocolFailure(`malformed report: report is ${b.length} bytes; expected 64`);
  const len = b[3];
  if (len > PAYLOAD_MAX)
    throw new ProtocolFailure(`malformed report: header says ${len} payload bytes; at most 60 fit in a report`);
  return { cmd: b[0], seq: b[1], status: b[2], payload: b.slice(4, 4 + len) };
}

export function statusFailure(cmd, status, payload = new Uint8Array()) {
  const s = normalizeStatus(status);
  const [name, text] = STATUS[s];
  let detail = text;
  if (s === STATUS_CODE.Validation && payload.length >= 6) {
    let end = 6;
    while (end > 2 && payload[end - 1] === 0) end--;
    detail += ` (line ${u16(payload, 0)}, rule ${utf8Lossy(payload.slice(2, end))})`;
  }
  return new StatusFailure(`the device answered command 0x${hex2(cmd)} with ${name}: ${detail}`, s);
}

/** Text of a zero-padded field: cut at the first zero, decoded, trimmed. */
function fixedText(p, at, width) {
  const field = p.slice(at, at + width);
  const zero = field.indexOf(0);
  return utf8Lossy(zero < 0 ? field : field.slice(0, zero)).trim();
}

/** Bytes unchanged at both ends of two texts; the two never overlap in either. */
export function commonEnds(text, previous) {
  const m = Math.min(text.length, previous.length);
  let prefix = 0;
  while (prefix < m && text[prefix] === previous[prefix]) prefix++;
  let suffix = 0;
  while (suffix < m - prefix && text[text.length - 1 - suffix] === previous[previous.length - 1 - suffix]) suffix++;
  return [prefix, suffix];
}

export function decodeEvent(payload) {
  const p = payload;
  const at = (i) => (i < p.length ? p[i] : 0);
  switch (at(0)) {
    case 1:
      return { event: 'config_changed' };
    case 2:
      return { event: 'preset_changed', preset: p.length >= 2 ? p[1] : 1 };
    case 3: {
      const fullScale = at(5) | (at(6) << 8);
      const channel = at(7);
      return {
        event: 'control_moved',
        kind: at(1),
        index: at(2),
        value: at(3) | (at(4) << 8),
        full_scale: fullScale === 127 || fullScale === 16383 ? fullScale : null,
        channel: channel >= 1 && channel <= 16 ? channel : null,
        flags: at(8),
      };
    }
    case 4:
      return { event: 'panic' };
    case 5:
      return { event: 'reenumerating' };
    case 6:
      return { event: 'preview_ended', reason: at(1) };
    case 7:
      return { event: 'confirm', state: at(1), action: at(2) };
    default:
      return { event: 'unknown', event_type: at(0) };
  }
}

const chunkRequest = (offset, data) => [...le32(offset), data.length, ...data];

export class PageClient {
  constructor(transport, { clock = realClock } = {}) {
    this.transport = transport;
    this.clock = clock;
    this.seq = 0;
  }

  nextSeq() {
    this.seq = (this.seq + 1) % 256;
    if (this.seq === EVENT_SEQ) this.seq = 0;
    return this.seq;
  }

  /** One command; answers {status, payload}. Pending comes back only where it is allowed. */
  async call(cmd, payload = [], { slow = false, pendingAllowed = false } = {}) {
    const p = toBytes(payload);
    if (p.length > PAYLOAD_MAX) throw new ProtocolFailure(`payload is ${p.length} bytes; at most 60 fit in a report`);
    const report = new Uint8Array(REPORT_SIZE);
    report[0] = cmd;
    report[1] = this.nextSeq();
    report[3] = p.length;
    report.set(p, 4);
    const answer = parseReport(await this.transport.transact(report, slow));
    if (answer.cmd !== cmd)
      throw new ProtocolFailure(`the device answered command 0x${hex2(cmd)} with a report for 0x${hex2(answer.cmd)}`);
    if (answer.status === PENDING && pendingAllowed) return answer;
    if (answer.status !== 0) throw statusFailure(cmd, answer.status, answer.payload);
    return answer;
  }

  async payloadOf(cmd, payload, options) {
    return (await this.call(cmd, payload, options)).payload;
  }

  async quietly(cmd, payload) {
    try {
      await this.call(cmd, payload);
    } catch {
      // Clean-up after a failure: the first error is the one reported.
    }
  }

  async version() {
    const p = await this.payloadOf(CMD.GET_VERSION);
    need(p, 38, CMD.GET_VERSION);
    return {
      protocol_version: p[0],
      firmware: `${p[1]}.${p[2]}.${p[3]}`,
      hardware_revision: p[4],
      serial: fixedText(p, 6, 16),
      model: fixedText(p, 22, 16),
    };
  }

  async capabilities() {
    const p = await this.payloadOf(CMD.GET_CAPABILITIES);
    need(p, 16, CMD.GET_CAPABILITIES);
    const flags = u32(p, 12);
    let configMax;
    if (flags & CAPABILITY.configMax32) configMax = p.length >= 24 ? u32(p, 20) : 0;
    else configMax = u16(p, 10);
    return {
      faders: p[0],
      pots: p[1],
      keys: p[2],
      leds: p[3],
      presets: p[4],
      oled_width: p[5],
      oled_height: p[6],
      oled_softkeys: p[7],
      adc_max: u16(p, 8),
      config_max_bytes: configMax,
      flags,
      fw_max_bytes: p.length >= 20 ? u32(p, 16) : 0,
    };
  }

  async status() {
    const p = await this.payloadOf(CMD.GET_STATUS);
    need(p, 16, CMD.GET_STATUS);
    return {
      active_preset: p[0],
      state: TRANSFER_STATES[p[1]] ?? 'Idle',
      lock_owner: LOCK_OWNERS[p[2]] ?? 'None',
      config_crc32: u32(p, 4),
      config_len: u32(p, 8),
      uptime_ms: u32(p, 12),
      usb_cc: p.length >= 17 ? p[16] : null,
      led_budget_ma: p.length >= 19 ? u16(p, 17) : null,
    };
  }

  async readConfig() {
    const begin = await this.payloadOf(CMD.CONFIG_READ_BEGIN, [], { slow: true });
    need(begin, 8, CMD.CONFIG_READ_BEGIN);
    const length = u32(begin, 0);
    const crc = u32(begin, 4);
    const parts = [];
    let offset = 0;
    while (offset < length) {
      const r = await this.payloadOf(CMD.CONFIG_READ_CHUNK, le32(offset));
      if (r.length < 5 || r.length < 5 + r[4]) throw tooShort(CMD.CONFIG_READ_CHUNK);
      const count = r[4];
      if (count === 0) throw new ProtocolFailure('the device stopped sending before the end of the file');
      parts.push(r.slice(5, 5 + Math.min(count, length - offset)));
      offset += count;
    }
    const bytes = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    if (crc32(bytes) !== crc) throw new ProtocolFailure('config.toml changed while it was being read; read it again');
    try {
      return utf8Strict(bytes);
    } catch (e) {
      throw new ProtocolFailure(String(e?.message ?? e));
    }
  }

  /** Writes config.toml; answers whether the unit re-enumerates. */
  async writeConfig(text) {
    const bytes = utf8(text);
    const header = [...le32(bytes.length), ...le32(crc32(bytes))];
    await this.call(CMD.CONFIG_WRITE_BEGIN, header, { slow: true });
    for (let offset = 0; offset < bytes.length; offset += CHUNK) {
      try {
        await this.call(CMD.CONFIG_WRITE_CHUNK, chunkRequest(offset, bytes.subarray(offset, offset + CHUNK)));
      } catch (e) {
        await this.quietly(CMD.CONFIG_ABORT, header);
        throw e;
      }
    }
    let commit;
    try {
      commit = await this.call(CMD.CONFIG_COMMIT, [], { slow: true, pendingAllowed: true });
    } catch (e) {
      await this.quietly(CMD.CONFIG_ABORT, header);
      throw e;
    }
    if (commit.status !== PENDING) return commit.payload[0] === 1;
    const confirmed = await this.waitConfirmation();
    if (confirmed.result !== 0) {
      const status = confirmed.result < STATUS.length ? confirmed.result : STATUS_CODE.FlashError;
      throw statusFailure(CMD.CONFIG_COMMIT, status);
    }
    return confirmed.reenumerating;
  }

  async confirm(withdraw) {
    const p = await this.payloadOf(CMD.CONFIRM, [withdraw ? 1 : 0]);
    need(p, 6, CMD.CONFIRM);
    return { state: p[0], action: p[1], remaining_ms: u16(p, 2), result: p[4], reenumerating: p[5] === 1 };
  }

  async waitConfirmation() {
    const start = this.clock.now();
    for (;;) {
      await this.clock.sleep(CONFIRM_POLL_MS);
      const answer = await this.confirm(false);
      if (answer.state === CONFIRM_STATE.approved) return answer;
      if (answer.state !== CONFIRM_STATE.waiting) throw new ConfirmFailure(answer.state);
      if (this.clock.now() - start >= CONFIRM_DEADLINE_MS) {
        try {
          await this.confirm(true);
        } catch {
          // The unit gives up on its own as well.
        }
        throw new ConfirmFailure(CONFIRM_STATE.timedOut);
      }
    }
  }

  /** Applies a text without storing it; only what changed since `previous` is sent. Answers bytes sent. */
  async preview(text, previous, preset) {
    const bytes = utf8(text);
    const [prefix, suffix] = previous == null ? [0, 0] : commonEnds(bytes, utf8(previous));
    try {
      return await this.sendPreview(bytes, prefix, suffix, preset);
    } catch (e) {
      // A unit that lost the previous text refuses the difference: send it whole once.
      if (e instanceof StatusFailure && prefix + suffix > 0) return this.sendPreview(bytes, 0, 0, preset);
      throw e;
    }
  }

  async sendPreview(bytes, prefix, suffix, preset) {
    const begin = [...le32(bytes.length), ...le32(crc32(bytes))];
    if (prefix + suffix > 0) begin.push(...le32(prefix), ...le32(suffix));
    await this.call(CMD.PREVIEW_BEGIN, begin);
    const end = bytes.length - suffix;
    for (let offset = prefix; offset < end; offset += CHUNK)
      await this.call(CMD.PREVIEW_CHUNK, chunkRequest(offset, bytes.subarray(offset, Math.min(end, offset + CHUNK))));
    await this.call(CMD.PREVIEW_APPLY, preset == null ? [] : [preset]);
    return bytes.length - prefix - suffix;
  }

  async previewEnd() {
    await this.call(CMD.PREVIEW_END);
  }

  async calStart(target, mask) {
    try {
      await this.call(CMD.CAL_START, [target, mask]);
      return;
    } catch (e) {
      if (!(e instanceof StatusFailure) || e.status !== STATUS_CODE.BadState) throw e;
    }
    const { state } = await this.status();
    if (state === 'Calibrating') await this.quietly(CMD.CAL_STOP, [0]);
    else if (state === 'ConfigRead') await this.quietly(CMD.CONFIG_ABORT, []);
    await this.call(CMD.CAL_START, [target, mask]);
  }

  async calPoll() {
    const p = await this.payloadOf(CMD.CAL_POLL);
    need(p, 10, CMD.CAL_POLL);
    const n = Math.floor((p.length - 4) / 6);
    const list = (from) => Array.from({ length: n }, (_, i) => u16(p, from + 2 * i));
    return {
      target: p[0],
      mask: p[1],
      samples_ok: p[2],
      marked: p[3],
      raw: list(4),
      observed_min: list(4 + 2 * n),
      observed_max: list(4 + 4 * n),
    };
  }

  async calMark(point) {
    const p = await this.payloadOf(CMD.CAL_MARK, [point]);
    need(p, 1, CMD.CAL_MARK);
    const values = Array.from({ length: Math.floor((p.length - 1) / 2) }, (_, i) => u16(p, 1 + 2 * i));
    return { point, marked: p[0], values };
  }

  /** A saving stop writes flash, so it gets the slow exchange rather than three short attempts. */
  async calStop(save) {
    const p = await this.payloadOf(CMD.CAL_STOP, [save ? 1 : 0], { slow: Boolean(save) });
    return p.length ? p[0] : 0;
  }

  async setControlEvents(on) {
    const sent = [0x45, 0x56, on ? 3 : 0];
    const p = await this.payloadOf(CMD.PING, sent);
    return p.length === 3 && p.every((b, i) => b === sent[i]);
  }

  async ping(bytes = []) {
    return this.payloadOf(CMD.PING, bytes);
  }

  /** Entries as {index, r, g, b} or [index, r, g, b]. */
  async setLeds(leds) {
    const list = (leds ?? []).map((e) => (Array.isArray(e) ? e : [e.index, e.r, e.g, e.b]));
    for (let at = 0; at < list.length; at += LED_GROUP) {
      const group = list.slice(at, at + LED_GROUP);
      await this.call(CMD.LED_SET, [group.length, ...group.flat()]);
    }
  }

  async releaseLeds() {
    await this.call(CMD.LED_RELEASE);
  }

  async oledText(line, col, flags, text) {
    await this.call(CMD.OLED_TEXT, [line, col, flags, ...utf8(text)].slice(0, PAYLOAD_MAX));
  }

  async oledSoftkey(index, text) {
    await this.call(CMD.OLED_SOFTKEY, [index, ...utf8(text)].slice(0, PAYLOAD_MAX));
  }

  async oledBitmap(frame) {
    const bytes = toBytes(frame);
    if (bytes.length !== OLED_BITMAP_BYTES) throw new ProtocolFailure(`An OLED bitmap is 1024 bytes, not ${bytes.length}.`);
    for (let offset = 0; offset < OLED_BITMAP_BYTES; offset += OLED_BITMAP_PART) {
      const part = bytes.subarray(offset, offset + OLED_BITMAP_PART);
      const last = offset + part.length === OLED_BITMAP_BYTES ? 1 : 0;
      await this.call(CMD.OLED_BITMAP, [last, offset & 0xff, offset >> 8, ...part]);
    }
  }

  async oledRelease() {
    await this.call(CMD.OLED_RELEASE);
  }

  async reboot(toBootloader) {
    const answer = await this.call(CMD.REBOOT, [toBootloader ? 1 : 0], { pendingAllowed: true });
    if (answer.status !== PENDING) return;
    try {
      await this.waitConfirmation();
    } catch (e) {
      // Approved into the bootloader, the unit leaves USB for its boot drive before the poll's answer.
      if (toBootloader && e instanceof TransportFailure && e.message !== TIMEOUT_TEXT) return;
      throw e;
    }
  }

  /** Answers whether the unit re-enumerates after taking the image. */
  async writeFirmware(image, progress = () => {}) {
    const bytes = toBytes(image);
    await this.call(CMD.FW_BEGIN, [...le32(bytes.length), ...le32(crc32(bytes))]);
    try {
      for (let offset = 0; offset < bytes.length; offset += CHUNK) {
        const part = bytes.subarray(offset, offset + CHUNK);
        await this.call(CMD.FW_CHUNK, chunkRequest(offset, part));
        progress(offset + part.length);
      }
      const commit = await this.payloadOf(CMD.FW_COMMIT);
      return commit[0] === 1;
    } catch (e) {
      await this.quietly(CMD.FW_ABORT, []);
      throw e;
    }
  }

  /** Queued event reports, decoded; a malformed report is passed over. */
  events() {
    const out = [];
    for (const report of this.transport.takeEvents()) {
      let parsed;
      try {
        parsed = parseReport(report);
      } catch {
        continue;
      }
      out.push(decodeEvent(parsed.payload));
    }
    return out;
  }
}
