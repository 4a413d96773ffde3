// The unit's own firmware running in the page as the web version's virtual unit. It offers the same
// transport as a WebHID unit, so the page client and every screen work against it unchanged. It runs
// only when the page touches it, catching up with wall time 250 ms at most.

import { toBytes } from './bytes.js';
import { webAssets } from './assets.js';

export const DEMO_SERIAL = 'DEMO000000000001';
export const DEMO_PRODUCT = 'OSWK-0002 KORVEN (firmware running in this page)';
export const CATCH_UP_MAX_MS = 250;
export const UNIT_EVENTS_MAX = 512;
const BOOT_STEP_MS = 5;
const INJECT_STEP_MS = 12;
// An edge stands this long in the unit's time before the next one to the same key or button applies, so
// the unit's debounce takes it however soon the page sends the next: a key is taken after 5 scans, a
// button is read every 5 ms and taken after 20 ms unchanged.
const KEY_STAND_MS = 5;
const BUTTON_STAND_MS = 25;
const KEYS = 24;
const RAW_MAX = 4095;

const wallClock = { now: () => (globalThis.performance ? performance.now() : Date.now()) };

// The import of the engine's loader, once it was asked for.
const engineImport = { loader: null };

/** The engine's generated loader, imported once per page. */
export function importEngineLoader(address = webAssets.engineLoader) {
  if (!engineImport.loader) {
    engineImport.loader = import(/* webpackIgnore: true */ address).catch((e) => {
      engineImport.loader = null;
      throw e;
    });
  }
  return engineImport.loader;
}

/** A fresh engine instance: from `engine` when given (a loaded instance, or a loader's `loadEngine`). */
export async function instantiateEngine(source) {
  if (source && source.exports) return source;
  const load = typeof source === 'function' ? source : (await importEngineLoader()).loadEngine;
  return load();
}

export class PageUnit {
  /**
   * flash: {load() → text or null, save(text)}, the unit's store that outlives the page.
   * options.engine: an engine instance or a loader function (tests); options.clock: {now() → ms}.
   */
  static async create(serial, flash, { engine, clock = wallClock } = {}) {
    const unit = new PageUnit(await instantiateEngine(engine), serial, flash, clock);
    unit.boot(unit.flashText());
    return unit;
  }

  constructor(engine, serial, flash, clock) {
    this.engine = engine;
    this.x = engine.exports;
    this.serial = serial;
    this.flash = flash;
    this.clock = clock;
    this.transport = 'simulator';
    this.simulated = true;
    this.product = DEMO_PRODUCT;
    this.path = 'demo://korven';
    this.events = [];
    this.keys = 0;
    this.buttons = [0, 0];
    // Per key, then the two buttons: the unit's time from which the next edge may apply.
    this.standsUntil = new Array(KEYS + 2).fill(0);
    this.now = 0;
    this.caughtUpAt = clock.now();
    this.savedGeneration = null;
  }

  flashText() {
    try {
      const text = this.flash?.load?.();
      return typeof text === 'string' && text.length > 0 ? text : null;
    } catch {
      return null;
    }
  }

  // The module's memory is fixed, so its views never go stale.
  bytes(ptr, length) {
    return this.engine.u8.subarray(ptr, ptr + length);
  }

  withText(text, use) {
    const encoded = new TextEncoder().encode(text);
    const p = this.x.malloc(encoded.length + 1);
    try {
      this.engine.u8.set(encoded, p);
      this.engine.u8[p + encoded.length] = 0;
      return use(p, encoded.length);
    } finally {
      this.x.free(p);
    }
  }

  boot(text) {
    this.withText(this.serial, (p) => this.x.kw_init(p));
    this.now = 0;
    this.events = [];
    this.keys = 0;
    this.buttons = [0, 0];
    this.standsUntil.fill(0);
    if (text) this.withText(text, (p, n) => this.x.kw_load(p, n));
    else this.x.kw_load(0, 0);
    // Loading commits the text it was given: that is the store already, not a change to save.
    this.savedGeneration = this.x.kw_stored_generation();
    this.step(BOOT_STEP_MS);
  }

  step(n) {
    const x = this.x;
    for (let i = 0; i < n; i++) {
      x.kw_tick(this.keys >>> 0, this.now);
      if (this.now % 5 === 0) x.kw_tick_ui(this.buttons[0], this.buttons[1], this.now);
      this.now += 1;
      while (x.kw_hid_event()) this.events.push(this.bytes(x.kw_io64(), 64).slice());
      // The web version plays no MIDI from the virtual unit; draining keeps the unit's queues open.
      while (x.kw_midi_pop());
      while (x.kw_kbd_pop());
    }
    if (this.events.length > UNIT_EVENTS_MAX) this.events.splice(0, this.events.length - UNIT_EVENTS_MAX);
    this.saveStore();
  }

  catchUp() {
    const wall = this.clock.now();
    const gap = Math.max(0, Math.floor(wall - this.caughtUpAt));
    this.caughtUpAt = wall;
    if (gap > 0) this.step(Math.min(gap, CATCH_UP_MAX_MS));
  }

  storedText() {
    const n = this.x.kw_stored_len();
    return n ? new TextDecoder().decode(this.bytes(this.x.kw_stored_ptr(), n)) : null;
  }

  saveStore() {
    const generation = this.x.kw_stored_generation();
    if (generation === this.savedGeneration) return;
    this.savedGeneration = generation;
    const text = this.storedText();
    if (text === null) return;
    try {
      this.flash?.save?.(text);
    } catch {
      // The unit keeps running on what it holds; only the copy for the next visit is missing.
    }
  }

  async transact(report) {
    this.catchUp();
    const x = this.x;
    const io = this.bytes(x.kw_io64(), 64);
    io.fill(0);
    io.set(toBytes(report).subarray(0, 64));
    x.kw_hid_request();
    const reply = io.slice();
    if (x.kw_take_reboot()) {
      this.saveStore();
      this.boot(this.storedText() ?? this.flashText());
    } else {
      this.step(1);
    }
    return reply;
  }

  takeEvents() {
    this.catchUp();
    return this.events.splice(0, this.events.length);
  }

  /** Drives a fader (0), pot (1), key or button (2) or button (3); false when there is no such input. */
  inject(kind, index, value) {
    const k = Number(kind);
    const i = Number(index);
    const v = Number(value);
    if (!Number.isInteger(i)) return false;
    if ((k === 0 || k === 1) && i >= 1 && i <= 4) {
      const raw = new Uint16Array(this.engine.u8.buffer, this.x.kw_raw_ptr(), this.x.kw_raw_count());
      raw[(k === 0 ? 0 : 4) + i - 1] = Math.min(RAW_MAX, Math.max(0, Math.round(v) || 0));
    } else if (k === 2 && i >= 0 && i < KEYS) {
      this.standOut(i, Boolean(this.keys & (1 << i)) !== Boolean(v), KEY_STAND_MS);
      this.keys = v ? this.keys | (1 << i) : this.keys & ~(1 << i);
    } else if ((k === 2 && (i === KEYS || i === KEYS + 1)) || (k === 3 && (i === 0 || i === 1))) {
      const b = k === 2 ? i - KEYS : i;
      this.standOut(KEYS + b, Boolean(this.buttons[b]) !== Boolean(v), BUTTON_STAND_MS);
      this.buttons[b] = v ? 1 : 0;
    } else {
      return false;
    }
    this.step(INJECT_STEP_MS);
    return true;
  }

  // Before an edge to a key or button: the unit runs until the last one has stood its time.
  standOut(input, changes, standMs) {
    if (!changes) return;
    const rest = this.standsUntil[input] - this.now;
    if (rest > 0) this.step(rest);
    this.standsUntil[input] = this.now + standMs;
  }

  display() {
    this.catchUp();
    const x = this.x;
    const rgb = this.bytes(x.kw_led_ptr(), x.kw_led_count() * 3);
    const leds = [];
    for (let i = 0; i < x.kw_led_count(); i++) leds.push([rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]]);
    return {
      leds,
      leds_shown: true,
      led_host_control: x.kw_led_host() !== 0,
      oled_lines: [],
      oled_inverted: [],
      oled_softkeys: [],
      oled_shown: true,
      oled_host_control: false,
      oled_frame: Array.from(this.bytes(x.kw_fb_ptr(), 1024)),
    };
  }

  async close() {
    this.saveStore();
  }
}
