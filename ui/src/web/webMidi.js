// The MIDI monitor over Web MIDI: unique port names, monitor records as the desktop app answers them,
// and the one kind of message the monitor sends.

import { CommandError } from '../backend/desktop.js';
import { hex2 } from './bytes.js';

export const NO_WEB_MIDI_TEXT = 'This browser has no Web MIDI; the monitor needs Chrome or Edge, or the desktop app.';
export const MONITOR_MAX = 1000;

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
export const noteName = (n) => `${NOTE_NAMES[n % 12]}${Math.floor(n / 12) - 2} (${n})`;

const REALTIME = {
  0xf8: ['clock', 'Clock'],
  0xfa: ['start', 'Start'],
  0xfb: ['continue', 'Continue'],
  0xfc: ['stop', 'Stop'],
  0xfe: ['active_sensing', 'Active Sensing'],
  0xff: ['reset', 'Reset'],
};

/** kind, summary and channel of one received message. */
export function describeMidi(bytes) {
  const b = Array.from(bytes ?? []);
  if (b.length === 0) return { kind: 'empty', summary: 'empty message', channel: null };
  const status = b[0];
  const d1 = b[1] ?? 0;
  const d2 = b[2] ?? 0;
  const channel = status >= 0x80 && status < 0xf0 ? (status & 0x0f) + 1 : null;
  const at = (kind, summary) => ({ kind, summary, channel });
  switch (status & 0xf0) {
    case 0x80:
      return at('note_off', `Note Off ${noteName(d1)} vel ${d2}`);
    case 0x90:
      return d2 === 0 ? at('note_off', `Note Off ${noteName(d1)} (vel 0)`) : at('note_on', `Note On ${noteName(d1)} vel ${d2}`);
    case 0xa0:
      return at('aftertouch', `Aftertouch ${noteName(d1)} ${d2}`);
    case 0xb0:
      return at('cc', `CC ${d1} = ${d2}`);
    case 0xc0:
      return at('program', `Program Change ${d1}`);
    case 0xd0:
      return at('channel_pressure', `Channel Pressure ${d1}`);
    case 0xe0:
      return at('pitch_bend', `Pitch Bend ${d2 * 128 + d1}`);
    default:
      break;
  }
  if (status === 0xf0) return at('sysex', `SysEx, ${b.length} bytes`);
  if (REALTIME[status]) return at(...REALTIME[status]);
  return at('other', `[${b.map(hex2).join(', ')}]`);
}

/** Why the bytes are not one channel message the monitor sends, or null when they are. */
export function sendRefusal(bytes) {
  const b = Array.from(bytes ?? []);
  if (b.length === 0) return 'empty';
  const kind = Number(b[0]) & 0xf0;
  const needed = { 0x80: 3, 0x90: 3, 0xa0: 3, 0xb0: 3, 0xe0: 3, 0xc0: 2, 0xd0: 2 }[kind];
  if (!Number.isInteger(b[0]) || b[0] < 0x80 || b[0] > 0xef || !needed) return `status 0x${hex2(Number(b[0]) || 0)}`;
  if (b.length !== needed) return `${b.length} bytes where ${needed} are needed`;
  if (b.slice(1).some((v) => !Number.isInteger(v) || v < 0 || v > 127)) return 'a data byte above 127';
  return null;
}

/** Ports by unique name: later equal names get " (k)", and "'" while still taken; unnamed ports are left out. */
export function uniqueNames(ports) {
  const taken = new Set();
  const seen = new Map();
  const out = [];
  for (const port of ports) {
    const name = String(port?.name ?? '');
    if (!name) continue;
    const k = (seen.get(name) ?? 0) + 1;
    seen.set(name, k);
    let unique = k === 1 ? name : `${name} (${k})`;
    while (taken.has(unique)) unique += "'";
    taken.add(unique);
    out.push([unique, port]);
  }
  return out;
}

const refuse = (text) => new CommandError(text);

export class WebMidi {
  /** requestAccess: the browser's requestMIDIAccess, or null without Web MIDI; now(): epoch ms. */
  constructor({ requestAccess = defaultAccess(), now = () => Date.now() } = {}) {
    this.requestAccess = requestAccess;
    this.now = now;
    this.access = null;
    this.open = new Map();
    this.records = [];
  }

  async midi() {
    if (!this.requestAccess) throw refuse(NO_WEB_MIDI_TEXT);
    if (!this.access) {
      this.access = this.requestAccess({ sysex: false }).catch((e) => {
        this.access = null;
        throw e;
      });
    }
    return this.access;
  }

  async inputs() {
    return uniqueNames((await this.midi()).inputs.values());
  }

  async outputs() {
    return uniqueNames((await this.midi()).outputs.values());
  }

  async ports() {
    return (await this.inputs()).map(([name]) => name);
  }

  async sendPorts() {
    return (await this.outputs()).map(([name]) => name);
  }

  async openPort(name) {
    if (this.open.has(name)) return null;
    const found = (await this.inputs()).find(([n]) => n === name);
    if (!found) throw refuse(`No MIDI input called ${name}`);
    const input = found[1];
    const listener = (event) => this.receive(name, event.data);
    input.addEventListener('midimessage', listener);
    this.open.set(name, { input, listener });
    return null;
  }

  receive(port, data) {
    const raw = Array.from(data ?? []);
    this.records.push({ timestamp_ms: this.now(), ...describeMidiOrdered(raw), raw, port });
    if (this.records.length > MONITOR_MAX) this.records.splice(0, this.records.length - MONITOR_MAX);
  }

  closePort(name) {
    for (const [n, { input, listener }] of [...this.open]) {
      if (name != null && n !== name) continue;
      input.removeEventListener('midimessage', listener);
      this.open.delete(n);
    }
    return null;
  }

  opened() {
    return [...this.open.keys()];
  }

  poll() {
    return this.records.splice(0, this.records.length);
  }

  async send(port, bytes) {
    const reason = sendRefusal(bytes);
    if (reason) throw refuse(`Not a MIDI message the monitor sends: ${reason}`);
    const found = (await this.outputs()).find(([n]) => n === port);
    if (!found) throw refuse(`No MIDI output called ${port}`);
    found[1].send(Array.from(bytes));
    return null;
  }
}

// The record's members in the desktop answer's order: channel before kind and summary.
function describeMidiOrdered(raw) {
  const { kind, summary, channel } = describeMidi(raw);
  return { channel, kind, summary };
}

function defaultAccess() {
  const nav = globalThis.navigator;
  return nav && typeof nav.requestMIDIAccess === 'function' ? (options) => nav.requestMIDIAccess(options) : null;
}
