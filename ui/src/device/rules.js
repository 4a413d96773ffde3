// What the Device page decides without drawing: palette cells and picking, the
// summaries, routing, the LED current hint and the unit's facts.

import { compareVersions } from '../widgets/late.js';
import { FADERS, POTS, PRESETS, faderOf, ledPaletteColour, oneTo, paletteColour, potOf, presetOrDefault, usbNameAllowed } from '../editor/defaults.js';

export const DEFAULT_NAME = 'KORVEN';
export const PORT_NAME_MAX = 24;
export const DEVICE_NAME_MAX = 16;
export const BUDGET_MIN = 100;
export const BUDGET_MAX = 800;
export const BUDGET_DEFAULT = 350;
export const LAYOUT_SINCE = '0.11.3';
export const ROUTING_DEFAULTS = Object.freeze({ usb_to_trs: false, trs_to_usb: true, trs_thru: false });
export const CAP_BOOTSEL = 32;
export const CAP_FW_UPDATE = 64;
export const CAP_CONFIRM = 32768;

export { usbNameAllowed };

/** A typed port name: null removes the key (empty or the default), else the text as typed. */
export function portNameValue(text) {
  const t = String(text ?? '');
  return t === '' || t === DEFAULT_NAME ? null : t;
}

export function portNameProblem(text) {
  const t = String(text ?? '');
  return t === '' || usbNameAllowed(t) ? null : 'usbName';
}

// ---- palette ----

const HUE_CIRCLE_LAST = 15;

export function paletteBase(led) {
  const b = led?.palette_base;
  if (b === 'launchpad' || b === 'apc') return 'apc';
  if (b === 'rgb') return 'rgb';
  return 'korven';
}

const sameColour = (a, b) => String(a).toUpperCase() === String(b).toUpperCase();

/** The cell groups the palette editor shows: [{ label, indices }], label a message word or null. */
export function paletteGroups(base) {
  if (base === 'rgb') {
    return [
      { label: 'still', indices: oneTo(63) },
      { label: 'pulsing', indices: oneTo(64).map((n) => n + 63) },
    ];
  }
  if (base === 'apc') return [{ label: null, indices: oneTo(127) }];
  return [{ label: null, indices: oneTo(HUE_CIRCLE_LAST) }];
}

export function paletteCell(led, index) {
  const base = paletteBase(led);
  const builtIn = paletteColour(base, index);
  const entry = (led?.palette ?? []).find((e) => e.index === index);
  return {
    index,
    colour: ledPaletteColour({ ...led, palette_base: base }, index).toUpperCase(),
    written: Boolean(entry) && !sameColour(entry.color, builtIn),
  };
}

/** Sets entry `index` to `colour` in the led section (edited in place). */
export function pickPaletteColour(led, index, colour) {
  const base = paletteBase(led);
  const kept = (led.palette ?? []).filter((e) => e.index !== index);
  const upper = String(colour).toUpperCase();
  if (!sameColour(upper, paletteColour(base, index))) kept.push({ index, color: upper });
  kept.sort((a, b) => a.index - b.index);
  led.palette = kept;
  return led;
}

export function changedPaletteCount(led) {
  const base = paletteBase(led);
  return (led?.palette ?? []).filter((e) => e.index > 0 && !sameColour(e.color, paletteColour(base, e.index))).length;
}

export function choosePaletteBase(led, base) {
  if (base === 'korven') delete led.palette_base;
  else led.palette_base = base;
  return led;
}

// ---- pickup of every control ----

/** The pickup every fader and knob of every preset shares, or null when they differ. */
export function commonPickup(config) {
  let seen = null;
  for (const n of oneTo(PRESETS)) {
    const preset = presetOrDefault(config?.preset, n);
    const all = [...oneTo(FADERS).map((i) => faderOf(preset, i)), ...oneTo(POTS).map((i) => potOf(preset, i))];
    for (const c of all) {
      const p = c.pickup ?? 'jump';
      if (seen === null) seen = p;
      else if (p !== seen) return null;
    }
  }
  return seen;
}

// ---- routing ----

export function routing(config) {
  return { ...ROUTING_DEFAULTS, ...(config?.midi ?? {}) };
}

/** The whole midi table after one change: defaults, then the stored values, then the change. */
export function routingWith(config, key, on) {
  return { ...routing(config), [key]: on };
}

/** Message words of the routes that are on. */
export function routingSummary(r) {
  const on = [];
  if (r.trs_to_usb) on.push('trsToComputer');
  if (r.usb_to_trs) on.push('computerToTrs');
  if (r.trs_thru) on.push('trsToTrs');
  return on;
}

export function routingCaution(r) {
  if (r.trs_thru) return 'loopThru';
  if (r.usb_to_trs) return 'loopComputer';
  return null;
}

// ---- LED current ----

/** The hint of the effective limit: { kind: 'none'|'default'|'cc', tier, supply } or null. */
export function supplyHint(configuredMa, budget) {
  if (!budget) return null;
  const supply = Number(budget.supply_ma) || 0;
  const tier = supply >= 1500 ? 800 : 300;
  if (tier >= configuredMa) return null;
  if (supply === 0) return { kind: 'none', tier, supply };
  if (supply <= 500) return { kind: 'default', tier, supply };
  return { kind: 'cc', tier, supply };
}

/** Details of "Light from the computer", each [message word, params], only where not default. */
export function lightDetails(led) {
  const l = led ?? {};
  const out = [];
  const budget = l.current_budget_ma ?? BUDGET_DEFAULT;
  if (budget !== BUDGET_DEFAULT) out.push(['detail.budget', { n: budget }]);
  const host = l.host_control ?? true;
  if (!host) out.push(['detail.hostControlOff', {}]);
  if (host && (l.host_timeout_ms ?? 2000) !== 2000) out.push(['detail.hostTimeout', { n: l.host_timeout_ms }]);
  if ((l.midi_feedback ?? true) === false) out.push(['detail.feedbackOff', {}]);
  if ((l.feedback_timeout_ms ?? 0) !== 0) out.push(['detail.feedbackTimeout', { n: l.feedback_timeout_ms }]);
  if (l.light_channel) out.push(['detail.lightChannel', { n: l.light_channel }]);
  const press = l.local_press ?? 'flash';
  if (press !== 'flash') out.push(['detail.localPress', { mode: press }]);
  const base = paletteBase(l);
  if (base === 'apc') out.push(['leds.palette.apc', {}]);
  if (base === 'rgb') out.push(['leds.palette.rgb', {}]);
  const changed = changedPaletteCount(l);
  if (changed > 0) out.push(['detail.palette', { n: changed }]);
  return out;
}

// ---- the unit ----

export function capable(connection, flag) {
  return Boolean((Number(connection?.capabilities?.flags) || 0) & flag);
}

/** Words of "On preset or shift change" that differ from the defaults. */
export function pageChangeSummary(device) {
  const d = device ?? {};
  const out = [];
  if (d.held_keys === 'follow') out.push(['device.held.follow']);
  if (d.latched_toggles === 'off') out.push(['device.latched.off']);
  if (d.shift_pickup && d.shift_pickup !== 'control') out.push(['device.shiftPickup', d.shift_pickup]);
  return out;
}

export function layoutOffered(config, firmware) {
  return Boolean(config?.usb?.keyboard_enabled) && compareVersions(firmware, LAYOUT_SINCE) === 'current';
}

/** The transport fact: "Simulator" for simulated units, else the transport word's display form. */
export function transportText(description) {
  if (!description) return '';
  if (description.simulated) return 'Simulator';
  const word = String(description.transport ?? '').toLowerCase().replace(/^raw /, '');
  const known = { usb: 'USB', hid: 'USB HID', webhid: 'WebHID', socket: 'Socket' };
  if (known[word]) return known[word];
  return word ? word[0].toUpperCase() + word.slice(1) : '';
}

/** A unit the firmware update can reach: not simulated, not over a socket, not the simulator. */
export function canTakeFirmware(connection) {
  const d = connection?.description;
  if (!d) return false;
  return !d.simulated && d.transport !== 'socket' && d.transport !== 'simulator';
}

/**
 * The shared-name line: more than one unit on USB reports this unit's product name, the port
 * name is that name, the unit has a tag and "KORVEN {tag}" is a free, valid port name.
 */
export function sharedNameOffer({ shared, portName, tag, namesOnBus }) {
  if (!shared || shared.count < 2 || !tag) return null;
  if ((portName ?? DEFAULT_NAME) !== shared.name) return null;
  const name = `${DEFAULT_NAME} ${tag}`;
  if (!usbNameAllowed(name) || namesOnBus.includes(name)) return null;
  return { count: shared.count, current: shared.name, name };
}
