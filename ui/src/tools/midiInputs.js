// The page's MIDI inputs: one manager opens ports for two roles (the monitor and
// MIDI learn), polls what arrived every 50 ms and hands each batch to listeners.
// Also the pure logic of learning: own-port names and the decision per message.

import { readStored, writeStored } from '../storage.js';

export const MIDI_POLL_MS = 50;
export const BANK_WAIT_MS = 400;
export const VIRTUAL_OUT = 'KORVEN Tobrin Virtual';
const STORED = 'korven.midiIns';
const STORED_OLD = 'korven.midiIn';

function escapeRe(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The unit's own ports as the system names them: "2- KORVEN", "KORVEN (2)", "KORVEN'".
export function isOwnPort(name, usbName = 'KORVEN') {
  const n = String(name ?? '');
  return [usbName || 'KORVEN', VIRTUAL_OUT].some((own) => new RegExp(`^(?:[0-9]+- )?${escapeRe(own)}(?: \\([0-9]+\\))?'*$`).test(n));
}

export function storedMonitorPorts() {
  try {
    const list = JSON.parse(readStored(STORED) ?? 'null');
    if (Array.isArray(list)) return list.filter((n) => typeof n === 'string');
  } catch {
    // an unreadable entry counts as none
  }
  const old = readStored(STORED_OLD);
  return old ? [old] : [];
}

export class MidiInputs {
  constructor(backend, { available = () => true, interval = MIDI_POLL_MS } = {}) {
    this.backend = backend;
    this.availableCheck = available;
    this.interval = interval;
    this.ports = [];
    this.roles = { monitor: new Set(), learn: new Set() };
    this.listeners = new Set();
    this.timer = null;
    this.polling = false;
    this.onRedraw = () => {};
  }

  available() {
    return this.availableCheck();
  }

  opened() {
    return [...new Set([...this.roles.monitor, ...this.roles.learn])];
  }

  isOpen(name, role) {
    return role ? this.roles[role].has(name) : this.roles.monitor.has(name) || this.roles.learn.has(name);
  }

  preferred(exclude = () => false) {
    const candidates = this.ports.filter((p) => !exclude(p));
    for (const name of storedMonitorPorts()) if (candidates.includes(name)) return name;
    return candidates.find((p) => !/korven/i.test(p)) ?? candidates[0] ?? null;
  }

  async refresh() {
    const before = this.ports;
    const listed = await this.backend.midiPorts();
    const ports = [...new Set((listed ?? []).map((p) => (typeof p === 'string' ? p : p.name)))];
    let reported = [];
    try {
      reported = (await this.backend.midiOpened()) ?? [];
    } catch {
      reported = [];
    }
    this.ports = ports;
    for (const name of reported) if (!this.roles.learn.has(name)) this.roles.monitor.add(name);
    for (const role of Object.values(this.roles)) for (const name of [...role]) if (!ports.includes(name)) role.delete(name);
    const changed = before.length !== ports.length || before.some((p, i) => p !== ports[i]);
    const open = this.opened();
    if (changed && open.length > 0 && before.length > 0) {
      await this.backend.midiClose(null).catch(() => {});
      for (const name of open) {
        try {
          await this.backend.midiOpen(name);
        } catch {
          this.roles.monitor.delete(name);
          this.roles.learn.delete(name);
        }
      }
    }
    this.keepPolling();
    return ports;
  }

  async start(name, role) {
    if (!this.isOpen(name)) await this.backend.midiOpen(name);
    this.roles[role].add(name);
    this.keepPolling();
  }

  async stop(name, role) {
    const names = name === null || name === undefined ? [...this.roles[role]] : [name];
    for (const n of names) this.roles[role].delete(n);
    this.keepPolling();
    for (const n of names) {
      if (!this.isOpen(n)) await this.backend.midiClose(n).catch(() => {});
    }
  }

  remember() {
    writeStored(STORED, JSON.stringify([...this.roles.monitor]));
  }

  listen(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  keepPolling() {
    if (this.opened().length === 0) this.stopPolling();
    else if (this.timer === null) this.timer = setInterval(() => this.pollOnce(), this.interval);
  }

  stopPolling() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  async pollOnce() {
    if (this.polling) return;
    this.polling = true;
    try {
      let batch;
      try {
        batch = await this.backend.midiPoll();
      } catch {
        this.roles.monitor.clear();
        this.roles.learn.clear();
        this.stopPolling();
        this.onRedraw();
        return;
      }
      if (!Array.isArray(batch) || batch.length === 0) return;
      let redraw = false;
      for (const listener of [...this.listeners]) if (listener(batch)) redraw = true;
      if (redraw) this.onRedraw();
    } finally {
      this.polling = false;
    }
  }
}

// --- learning -----------------------------------------------------------------------------

// Which port learning listens on: none to open when another program's port is open already,
// else the preferred port that is not the unit's own, else the reason there is none.
export function learnPort(inputs, usbName = 'KORVEN') {
  const own = (p) => isOwnPort(p, usbName);
  if (inputs.opened().some((p) => !own(p))) return { port: null, error: null };
  const port = inputs.preferred(own);
  if (port) return { port, error: null };
  return { port: null, error: inputs.ports.length ? 'learn.onlyOwn' : 'learn.noPort' };
}

function statusOf(record) {
  return Array.isArray(record.raw) && record.raw.length ? record.raw[0] : 0;
}

function isSystem(record) {
  return statusOf(record) >= 0xf0;
}

function isBankSelect(record) {
  return record.kind === 'cc' && (record.raw[1] === 0 || record.raw[1] === 32);
}

function acceptable(record, targetKind) {
  if (targetKind === 'key') return record.kind === 'note_on' || record.kind === 'cc' || record.kind === 'program';
  return record.kind === 'cc';
}

// One learning's decisions: `feed` judges each record as it comes, `expire` takes a
// bank select that nothing resolved. Both answer the taken record or null.
export class LearnJudge {
  constructor(targetKind, usbName = 'KORVEN') {
    this.kind = targetKind;
    this.usbName = usbName;
    this.pending = null;
    this.pendingAt = 0;
    this.ignored = null;
  }

  ignore(record, own) {
    const kept = this.ignored;
    if (kept) {
      if (isSystem(record) && !isSystem(kept.record)) return;
      if (!own && kept.own) return;
    }
    this.ignored = { record, own };
  }

  feed(record, now) {
    if (isOwnPort(record.port, this.usbName)) {
      this.ignore(record, true);
      return null;
    }
    if (isSystem(record)) {
      this.ignore(record, false);
      return null;
    }
    if (isBankSelect(record)) {
      if (this.pending && this.pending.raw[1] === record.raw[1] && acceptable(this.pending, this.kind)) return this.takePending();
      if (!this.pending) {
        this.pending = record;
        this.pendingAt = now;
      }
      return null;
    }
    if (record.kind === 'program' && this.pending) {
      if (this.kind === 'key') {
        this.pending = null;
        return record;
      }
      this.pending = null;
      this.ignore(record, false);
      return null;
    }
    if (this.pending && acceptable(this.pending, this.kind)) return this.takePending();
    if (acceptable(record, this.kind)) return record;
    this.ignore(record, false);
    return null;
  }

  takePending() {
    const p = this.pending;
    this.pending = null;
    return p;
  }

  expire(now) {
    if (this.pending && now - this.pendingAt >= BANK_WAIT_MS) return this.takePending();
    return null;
  }

  ignoredText(describe) {
    if (!this.ignored) return null;
    return describe(this.ignored.record, this.ignored.own);
  }
}

// The edit a taken message makes: channel 0 follows the unit's channel.
export function learnedAssignment(record, targetKind, unitChannel) {
  const ch = record.channel ?? 1;
  const channel = ch === unitChannel ? 0 : ch;
  const n = record.raw[1] ?? 0;
  if (targetKind !== 'key') return { fields: { cc: n, channel }, text: { key: 'learn.done.cc', params: { n, ch } } };
  if (record.kind === 'note_on') return { fields: { mode: 'note', note: n, channel }, text: { key: 'learn.done.note', params: { n, ch } } };
  if (record.kind === 'program') return { fields: { mode: 'program', program: n, channel }, text: { key: 'learn.done.program', params: { n, shown: n + 1, ch } } };
  return { fields: { mode: 'cc', cc: n, channel }, text: { key: 'learn.done.cc', params: { n, ch } } };
}

// --- the monitor's sender ---------------------------------------------------------------------

export function messageBytes(kind, channel, number, value) {
  const c = (Math.min(16, Math.max(1, channel)) - 1) & 0x0f;
  if (kind === 'note_on') return [0x90 | c, number, Math.max(1, value)];
  if (kind === 'note_off') return [0x80 | c, number, 0];
  if (kind === 'cc') return [0xb0 | c, number, value];
  return [0xc0 | c, number];
}

// The output the sender starts on.
export function defaultOutput(outputs, usbName = 'KORVEN') {
  if (outputs.length === 0) return null;
  return outputs.find((o) => o === usbName) ?? outputs.find((o) => /korven/i.test(o) && !/virtual/i.test(o)) ?? outputs[0];
}

export function timeText(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

export function isClockOrSensing(record) {
  return record.kind === 'clock' || record.kind === 'active_sensing';
}
