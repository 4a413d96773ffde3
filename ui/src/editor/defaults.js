// What an absent record means, the starting presets, the palettes and the value
// rules every editor shares. Pure functions over the configuration's JSON value.

import { KEY_IDS, keyNumberOf } from './keys.js';

export const PRESETS = 8;
export const FADERS = 4;
export const POTS = 4;
export const POTS_PER_ROW = 4;
export const KEYS = 24;

export function defaultFader(n) {
  return { index: n, enabled: true, channel: 0, cc: 16 + n - 1, resolution: '7bit', curve: 0, invert: false, pickup: 'jump' };
}

export function defaultPot(n) {
  return { ...defaultFader(n), cc: 20 + n - 1, mode: 'absolute', detent_snap: true };
}

export function defaultKey(id) {
  return {
    id, mode: 'note', channel: 10, behavior: 'momentary', note: 36 + keyNumberOf(id) - 1,
    velocity: null, cc: null, cc_on: null, cc_off: null, program: null, keystroke: null, text: null,
    preset: null, led: null, feedback: null,
  };
}

export function defaultPreset(n) {
  return {
    name: `Preset ${n}`,
    fader: oneTo(FADERS).map(defaultFader),
    pot: oneTo(POTS).map(defaultPot),
    key: KEY_IDS.map(defaultKey),
  };
}

export function defaultPresets() {
  return oneTo(PRESETS).map(defaultPreset);
}

/** A key's feedback settings over their defaults. */
export function feedbackOf(key) {
  return { source: 'auto', channel: 0, omni: false, map: 'fixed', ...(key?.feedback ?? {}) };
}

// ---- reading accessors: they never store anything ----

export function presetOrDefault(presets, n) {
  return presets?.[n - 1] ?? defaultPreset(n);
}

export function faderOf(preset, i) {
  return preset?.fader?.find((f) => f.index === i) ?? defaultFader(i);
}

export function potOf(preset, i) {
  return preset?.pot?.find((p) => p.index === i) ?? defaultPot(i);
}

export function keyOf(preset, id) {
  return preset?.key?.find((k) => k.id === id) ?? defaultKey(id);
}

// ---- creating accessors, for edits ----

/** Preset n of the document, storing the defaults first where the list is short. */
export function editPreset(config, n) {
  if (!Array.isArray(config.preset)) config.preset = [];
  const need = Math.max(config.preset.length === 0 ? PRESETS : 0, n);
  while (config.preset.length < need) config.preset.push(defaultPreset(config.preset.length + 1));
  return config.preset[n - 1];
}

function editIndexed(preset, list, i, make) {
  if (!Array.isArray(preset[list])) preset[list] = [];
  let record = preset[list].find((r) => r.index === i);
  if (!record) {
    record = make(i);
    preset[list].push(record);
    preset[list].sort((a, b) => a.index - b.index);
  }
  return record;
}

export function editFader(preset, i) {
  return editIndexed(preset, 'fader', i, defaultFader);
}

export function editPot(preset, i) {
  return editIndexed(preset, 'pot', i, defaultPot);
}

export function editKey(preset, id) {
  if (!Array.isArray(preset.key)) preset.key = [];
  let record = preset.key.find((k) => k.id === id);
  if (!record) {
    record = defaultKey(id);
    preset.key.push(record);
  }
  return record;
}

// ---- starting presets ----

const LOOKS = {
  Deep: {
    ambient: { kind: 'wave', color: '#7C40FF', color2: '#06021A', period_ms: 5000, direction: 'up', length: 150 },
    effect: ripple('#B8FFFF', '#8A34FF', 160, 34, 2600),
  },
  Basic: { ambient: { kind: 'solid', color: '#808080' }, effect: null },
  Sweep: {
    ambient: { kind: 'wave', color: '#FFFFFF', color2: '#020408', period_ms: 1600, direction: 'right', length: 220 },
    effect: ripple('#FFFFFF', '#4868A8', 240, 26, 1500),
  },
  Rain: {
    ambient: { kind: 'sparkle', color: '#B0E4FF', color2: '#3A6BFF', period_ms: 1200 },
    effect: ripple('#E8F8FF', '#2A50FF', 260, 22, 1300),
  },
  Tide: {
    ambient: { kind: 'wave', color: '#30B8FF', color2: '#020614', period_ms: 3200, direction: 'out', length: 90 },
    effect: ripple('#FFFFFF', '#2060FF', 220, 26, 1800),
  },
  Mono: { ambient: { kind: 'solid', color: '#000000' }, effect: ripple('#FFFFFF', '#2A2A2A', 220, 30, 1600) },
  Ember: {
    ambient: { kind: 'wave', color: '#FF4A00', color2: '#120200', period_ms: 2600, direction: 'up', length: 110 },
    effect: ripple('#FFD080', '#FF1800', 200, 30, 1800),
  },
  Aurora: {
    ambient: { kind: 'wave', color: '#00FFA0', color2: '#0A0418', period_ms: 6000, direction: 'right', length: 170 },
    effect: ripple('#C0FFF0', '#7A30FF', 180, 34, 2400),
  },
};

function ripple(color, color2, speed, width, decay) {
  return { kind: 'ripple', color, color2, speed, width, decay_ms: decay };
}

const SLOTS = [
  { name: 'Basic', look: 'Basic', ambient: false, ground: '#808080', ring: null, channel: 0, toggle: false, wide: false },
  { name: 'Toggles', look: 'Deep', ambient: false, ground: '#7C40FF', ring: null, channel: 0, toggle: true, wide: false },
  { name: '14-bit', look: 'Sweep', ambient: false, ground: '#00FFA0', ring: null, channel: 0, toggle: false, wide: true },
  { name: 'QLab', look: 'Mono', ambient: false, ground: null, ring: null, channel: 0, toggle: false, wide: false },
  { name: 'VRChat', look: 'Aurora', ambient: false, ground: null, ring: null, channel: 0, toggle: false, wide: false },
  { name: 'Basic 2', look: 'Tide', ambient: false, ground: '#00C0FF', ring: '#00C0FF', channel: 2, toggle: false, wide: false },
  { name: 'Basic 3', look: 'Rain', ambient: false, ground: '#FFD000', ring: null, channel: 3, toggle: false, wide: false },
  { name: 'Basic 4', look: 'Ember', ambient: true, ground: null, ring: null, channel: 4, toggle: false, wide: false },
];

const SLOT_COLOURS = {
  4: {
    ...Object.fromEntries(KEY_IDS.slice(0, 16).map((id) => [id, '#FFFFFF'])),
    'fn:1': '#FFFFFF', 'fn:2': '#FF0000', 'fn:3': '#FFB000', 'fn:4': '#0060FF',
    'ch:1': '#FF0000', 'ch:2': '#FFFFFF', 'ch:3': '#FFFFFF', 'ch:4': '#00FFA0',
  },
  5: {
    'pad:1:1': '#FFD79A', 'pad:1:2': '#D99C88', 'pad:1:3': '#9D8F47', 'pad:1:4': '#9F0613',
    'pad:2:1': '#F64799', 'pad:2:2': '#AD3FA3', 'pad:2:3': '#8D005C',
    'fn:1': '#26FF54', 'fn:2': '#FF8B00', 'fn:3': '#E60A00', 'fn:4': '#9805EE',
    'ch:1': '#3BBDE3', 'ch:2': '#3BBDE3', 'ch:3': '#EFFFF3', 'ch:4': '#EFFFF3',
  },
};

/** A colour at a third of its strength, for the idle look of a coloured key. */
export function dimmedColour(hex) {
  const v = parseInt(hex.slice(1), 16);
  const ch = (s) => Math.floor((((v >> s) & 255) + 1) / 3);
  return '#' + [16, 8, 0].map((s) => ch(s).toString(16).padStart(2, '0')).join('').toUpperCase();
}

/** The preset slot n starts with (slot 1's for a number outside 1-8). */
export function startingPreset(n) {
  const slotNumber = Number.isInteger(n) && n >= 1 && n <= PRESETS ? n : 1;
  const slot = SLOTS[slotNumber - 1];
  const look = LOOKS[slot.look];
  const colours = SLOT_COLOURS[slotNumber] ?? {};
  const control = (record) => ({ ...record, channel: slot.channel, resolution: slot.wide ? '14bit' : '7bit', pickup: 'pickup' });
  const led = (id) => {
    if (colours[id]) return { idle: dimmedColour(colours[id]), pressed: colours[id], host: null };
    if (slot.ground) return { idle: slot.ground, pressed: null, host: null };
    return null;
  };
  return {
    name: slot.name,
    fader: oneTo(FADERS).map((i) => control(defaultFader(i))),
    pot: oneTo(POTS).map((i) => control(defaultPot(i))),
    key: KEY_IDS.map((id) => ({
      ...defaultKey(id), channel: slot.channel, behavior: slot.toggle ? 'toggle' : 'momentary', led: led(id),
    })),
    effect: look.effect ? { ...look.effect, ...(slot.ring ? { color2: slot.ring } : {}) } : null,
    ambient: slot.ambient ? { ...look.ambient } : null,
  };
}

// ---- channels ----

const PLAYS = new Set(['note', 'cc', 'program']);
const ownChannel = (c) => c !== undefined && c !== null && c !== 0;

/** How many controls of preset n set a channel of their own. */
export function countOwnChannels(config, n) {
  const preset = presetOrDefault(config?.preset, n);
  let count = 0;
  for (const i of oneTo(FADERS)) {
    const f = faderOf(preset, i);
    if (f.enabled !== false && ownChannel(f.channel)) count++;
  }
  for (const i of oneTo(POTS)) {
    const p = potOf(preset, i);
    if (p.enabled !== false && (ownChannel(p.channel) || (p.mode === 'split' && ownChannel(p.channel_left)))) count++;
  }
  for (const id of KEY_IDS) {
    const k = keyOf(preset, id);
    const mode = k.mode ?? 'note';
    const plays = PLAYS.has(mode) && ownChannel(k.channel ?? 10);
    const extra = mode !== 'shift' && (k.extra ?? []).some((e) => ownChannel(e.channel));
    if (plays || extra) count++;
  }
  return count;
}

/** Puts every control of preset n on one channel (0: the device channel). */
export function setAllChannels(config, n, channel) {
  const preset = editPreset(config, n);
  const extras = (record) => {
    for (const e of record.extra ?? []) e.channel = channel;
  };
  for (const i of oneTo(FADERS)) {
    const f = editFader(preset, i);
    f.channel = channel;
    extras(f);
  }
  for (const i of oneTo(POTS)) {
    const p = editPot(preset, i);
    p.channel = channel;
    if (p.channel_left !== undefined && p.channel_left !== null) p.channel_left = null;
    extras(p);
  }
  preset.fader.sort((a, b) => a.index - b.index);
  preset.pot.sort((a, b) => a.index - b.index);
  for (const id of KEY_IDS) {
    const k = editKey(preset, id);
    const mode = k.mode ?? 'note';
    if (PLAYS.has(mode)) k.channel = channel;
    if (mode !== 'shift') extras(k);
  }
  return config;
}

// ---- palettes ----

const KORVEN_PALETTE = [
  '#000000', '#FF0000', '#FF4000', '#FF8000', '#FFC000', '#FFFF00', '#80FF00', '#00FF00',
  '#00FF80', '#00FFFF', '#0080FF', '#0000FF', '#8000FF', '#FF00FF', '#FF0080', '#FFFFFF',
];

const PAD_PALETTE = `
000000 1E1E1E 7F7F7F FFFFFF FF4C4C FF0000 590000 190000 FFBD6C FF5400 591D00 271B00 FFFF4C FFFF00 595900 191900
88FF4C 54FF00 1D5900 142B00 4CFF4C 00FF00 005900 001900 4CFF5E 00FF19 00590D 001902 4CFF88 00FF55 00591D 001F12
4CFFB7 00FF99 005935 001912 4CC3FF 00A9FF 004152 001019 4C88FF 0055FF 001D59 000819 4C4CFF 0000FF 000059 000019
874CFF 5400FF 190064 0F0030 FF4CFF FF00FF 590059 190019 FF4C87 FF0054 59001D 220013 FF1500 993500 795100 436400
033900 005735 00547F 0000FF 00454F 2500CC 7F7F7F 202020 FF0000 BDFF2D AFED06 64FF09 108B00 00FF87 00A9FF 002AFF
3F00FF 7A00FF B21A7D 402100 FF4A00 88E106 72FF15 00FF00 3BFF26 59FF71 38FFCC 5B8AFF 3151C6 877FE9 D31DFF FF005D
FF7F00 B9B000 90FF00 835D07 392B00 144C10 0D5038 15152A 16205A 693C1C A8000A DE513D D86A1C FFE126 9EE12F 67B50F
1E1E30 DCFF6B 80FFBD 9A99FF 8E66FF 404040 757575 E0FFFF A00000 350000 1AD000 074200 B9B000 3F3100 B35F00 4B1502`
  .trim()
  .split(/\s+/)
  .map((c) => '#' + c);

const RGB_LEVELS = [0, 24, 104, 255];
const hex2 = (n) => n.toString(16).padStart(2, '0').toUpperCase();

/** The colour a palette number stands for under a palette base. */
export function paletteColour(base, index) {
  if (!Number.isInteger(index) || index < 0) return '#000000';
  if (base === 'rgb') {
    return '#' + [4, 2, 0].map((s) => hex2(RGB_LEVELS[(index >> s) & 3])).join('');
  }
  if (base === 'apc' || base === 'launchpad') return PAD_PALETTE[index] ?? '#000000';
  return KORVEN_PALETTE[Math.min(index, 15)];
}

/** Like paletteColour, with the document's own palette entries first. */
export function ledPaletteColour(led, index) {
  const base = led?.palette_base ?? 'korven';
  const entries = Array.isArray(led?.palette) ? led.palette : [];
  const entry = (i) => entries.find((e) => e.index === i)?.color;
  const own = entry(index);
  if (own) return own;
  if (base !== 'rgb' && base !== 'apc' && base !== 'launchpad' && index > 15) {
    return entry(15) ?? paletteColour(base, 15);
  }
  return paletteColour(base, index);
}

// ---- value rules ----

export function valueMax(resolution) {
  return resolution === '14bit' ? 16383 : 127;
}

export function ccMax(resolution) {
  return resolution === '14bit' ? 31 : 127;
}

/** A CC number carried into the 0-31 range of 14-bit pairs. */
export function fold14(cc) {
  if (cc <= 31) return cc;
  if (cc <= 63) return cc - 32;
  return 31;
}

/** What a CC number means to most synthesisers, as a message-table word, or null. */
export function ccMeaning(cc) {
  if (cc === undefined || cc === null) return null;
  if (cc === 0 || cc === 32) return 'bank';
  if (cc === 6 || cc === 38) return 'dataEntry';
  if (cc >= 96 && cc <= 101) return 'rpn';
  if (cc >= 120 && cc <= 127) return 'mode';
  return null;
}

export const CC_MEANING_TEXT = Object.freeze({
  bank: 'Bank select', dataEntry: 'Data entry', rpn: 'RPN/NRPN', mode: 'Channel mode',
});

/** The CC of the n-th extra message: one of the undefined numbers 102-119. */
export function defaultExtraCc(n) {
  return 102 + (n % 18);
}

export function rescale(value, from, to) {
  if (value === undefined || value === null) return value;
  const a = valueMax(from);
  const b = valueMax(to);
  return a === b ? value : Math.round((value * b) / a);
}

export function rescaleRange(record, from, to) {
  for (const field of ['min', 'max']) if (record[field] !== undefined && record[field] !== null) record[field] = rescale(record[field], from, to);
  return record;
}

// Page-wide: which CC numbers were folded going to 14 bits, to give them back.
const ccMemory = new Map();

/** Slot name of a CC field: preset, fader or pot, index, and cc, cc_left or extraN. */
export function ccSlot(preset, kind, index, field) {
  return [preset, kind, index, field].join(':');
}

/** The CC number a field takes when its control changes resolution. */
export function carryCc(slot, cc, from, to) {
  if (from === to || cc === undefined || cc === null) return cc;
  if (to === '14bit') {
    const folded = fold14(cc);
    if (folded !== cc) ccMemory.set(slot, { was: cc, now: folded });
    else ccMemory.delete(slot);
    return folded;
  }
  if (from !== '14bit') return cc;
  const held = ccMemory.get(slot);
  ccMemory.delete(slot);
  return held && held.now === cc ? held.was : cc;
}

export function forgetCcMemory() {
  ccMemory.clear();
}

export function midiBytes(kind, channel, a, b) {
  const ch = (channel - 1) & 15;
  switch (kind) {
    case 'note_on': return [0x90 | ch, a, b];
    case 'note_off': return [0x80 | ch, a, 0];
    case 'cc': return [0xb0 | ch, a, b];
    case 'program': return [0xc0 | ch, a];
    default: return [];
  }
}

export function activePresetInfo(config) {
  const active = config?.device?.active_preset;
  const preset = active ? active : 1;
  return { preset, name: config?.preset?.[preset - 1]?.name ?? `Preset ${preset}` };
}

export function hardwareRevisionText(revision) {
  if (revision === 0) return 'Pre-production';
  return `v${Math.floor(revision / 10)}.${revision % 10}`;
}

export function usbNameAllowed(name) {
  return (
    typeof name === 'string' &&
    name.length >= 6 && name.length <= 24 &&
    name.startsWith('KORVEN') &&
    !name.endsWith(' ') &&
    !name.includes('TRS IN') &&
    /^[A-Za-z0-9 ._-]*$/.test(name)
  );
}

// ---- small helpers ----

export function oneTo(n) {
  return Array.from({ length: n }, (_, i) => i + 1);
}

export function allBits(n) {
  return n >= 32 ? 0xffffffff : 2 ** n - 1;
}

export function bitList(mask, n) {
  return oneTo(n).filter((k) => (mask >>> (k - 1)) & 1).join(', ');
}

export function clamp01(v, max) {
  const x = v / max;
  return x < 0 ? 0 : x > 1 ? 1 : x;
}
