// The page's light preview against the unit itself: korven-sim plays a document with
// one light setting, its LED watch logs every frame it renders, and each frame must equal
// the page's colours for that instant, colour for colour and mA for mA.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { KEY_IDS } from '../src/editor/keys.js';
import { previewColours, pushPress } from '../src/editor/lightPreview.js';
import { estimateMilliamps, frameFromColours, limitFrame } from '../src/editor/ledCurrent.js';

const SIM = process.env.KORVEN_SIM;
const PRESSED = '#FFFFFF';
// The start-up animation ends 1550 ms after boot; later frames are the preset's (a dump
// of a still light may show the frame that ended the animation).
const SETTLED = 1600;

const toml = (v) => (typeof v === 'string' ? JSON.stringify(v) : String(v));
const table = (name, fields) =>
  `\n[${name}]\n` + Object.entries(fields).map(([k, v]) => `${k} = ${toml(v)}\n`).join('');

function documentOf({ preset, brightness, budget }) {
  let doc = 'schema_version = 1\n';
  const led = { brightness, idle_brightness: brightness, current_budget_ma: budget };
  for (const k of Object.keys(led)) if (led[k] === undefined) delete led[k];
  if (Object.keys(led).length) doc += table('led', led);
  doc += '\n[[preset]]\nname = "Light"\n';
  if (preset.ambient) doc += table('preset.ambient', preset.ambient);
  if (preset.effect) doc += table('preset.effect', preset.effect);
  for (const step of preset.scene ?? []) doc += table('[preset.scene]', step).replace('[[[', '[[').replace(']]]', ']]');
  // A document holds no presets or all eight.
  for (let n = 2; n <= 8; n++) doc += `\n[[preset]]\nname = "P${n}"\n`;
  return doc;
}

function runSim(doc, script) {
  const dir = mkdtempSync(join(tmpdir(), 'korven-lights-'));
  try {
    writeFileSync(join(dir, 'doc.toml'), doc);
    writeFileSync(join(dir, 'scenario.txt'), script);
    const r = spawnSync(SIM, ['--flash', join(dir, 'flash.bin'), '--scenario', join(dir, 'scenario.txt'),
      '--oled-out', dir], { encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.split('\n').filter(Boolean).map((line) => {
      const m = /^t=(\d+) (.*)$/.exec(line);
      return m ? { t: Number(m[1]), text: m[2] } : { t: -1, text: line };
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const hex = (s) => `#${s}`;
const ledsOf = (text) => {
  const m = /^leds ((?:[0-9A-F]{6} ?){24}) \((\d+) mA\)$/.exec(text);
  return m && { colours: m[1].trim().split(' ').map(hex), ma: Number(m[2]) };
};

/**
 * Plays the case and returns what to compare: per rendered frame its time, the unit's
 * colours (LEDs 0-19 from the watch, all 24 with mA at a `leds` dump) and the budget.
 */
function playCase(c) {
  const taps = c.taps ?? [];
  let script = `${c.usb ? `usb cc ${c.usb}\n` : ''}leds\nled-watch all\nconfig-write doc.toml\n`;
  for (const tap of taps) script += `at ${tap.at}\ntap ${tap.key}\n`;
  for (const at of c.dumps) script += `at ${at}\nleds\n`;
  script += 'budget\n';
  const log = runSim(documentOf(c), script);
  const committed = log.find((l) => l.text.startsWith('config-write '));
  assert.match(committed?.text ?? '', /COMMIT status=00/, log.map((l) => l.text).join('\n'));
  const budget = Number(/effective (\d+) mA/.exec(log.find((l) => l.text.startsWith('budget:')).text)[1]);

  // Press and release instants are those of the key's note on and off.
  const presses = log.filter((l) => /^midi [0-9A-F]{2} 9/.test(l.text)).map((l) => l.t);
  const releases = log.filter((l) => /^midi [0-9A-F]{2} 8/.test(l.text)).map((l) => l.t);
  assert.equal(presses.length, taps.length, 'one note on per tap');
  assert.equal(releases.length, taps.length, 'one note off per tap');

  const state = [...log.map((l) => ledsOf(l.text)).find(Boolean).colours];
  const frames = [];
  let last = null;
  for (const line of log) {
    const watched = /^led (\d+) (#[0-9A-F]{6})$/.exec(line.text);
    if (watched) {
      state[Number(watched[1])] = watched[2];
      if (last?.t !== line.t) frames.push((last = { t: line.t, colours: null }));
      last.colours = state.slice(0, 20);
      continue;
    }
    const dump = line.t >= 0 && ledsOf(line.text);
    if (dump && line.t > 0) {
      // The dump shows the last frame rendered before it.
      const at = frames.filter((f) => f.t < line.t).at(-1);
      assert.deepEqual(dump.colours.slice(0, 20), at.colours, `dump at ${line.t} vs the watch`);
      at.full = dump;
    }
  }
  return { frames: frames.filter((f) => f.t >= SETTLED || f.full), budget, presses, releases };
}

function pageFrame(c, t, pressed) {
  const brightness = c.brightness ?? 60;
  let history = [];
  for (const p of pressed) {
    const light = { effect: c.preset.effect, ambient: c.preset.ambient, now: p.atMs };
    if (p.atMs <= t) history = pushPress(history, p, light);
  }
  const colours = previewColours(c.preset, KEY_IDS, t, history);
  // A key held down shows its pressed colour over every light.
  for (const p of pressed)
    if (!p.release && p.atMs <= t && !pressed.some((q) => q.release && q.key === p.key && q.atMs > p.atMs && q.atMs <= t))
      colours[p.key] = PRESSED;
  return frameFromColours(KEY_IDS.map((id) => colours[id]), brightness);
}

const asHex = (led) => '#' + led.map((v) => v.toString(16).toUpperCase().padStart(2, '0')).join('');

function checkCase(c) {
  const { frames, budget, presses, releases } = playCase(c);
  assert.ok(frames.length > 0, 'the unit rendered frames');
  const pressed = (c.taps ?? []).flatMap((tap, n) => [
    { key: tap.key, release: false, atMs: presses[n] },
    { key: tap.key, release: true, atMs: releases[n] },
  ]);
  let dumps = 0;
  for (const f of frames) {
    const limited = limitFrame(pageFrame(c, f.t, pressed), budget);
    const want = limited.frame.map(asHex);
    assert.deepEqual(f.colours, want.slice(0, 20), `${c.name}: frame at ${f.t} ms`);
    if (f.full) {
      dumps++;
      assert.deepEqual(f.full.colours, want, `${c.name}: all keys at ${f.t} ms`);
      assert.equal(f.full.ma, estimateMilliamps(limited.frame), `${c.name}: mA at ${f.t} ms`);
    }
  }
  assert.equal(dumps, c.dumps.length, 'every dump follows a rendered frame');
}

const WAVE = { color: '#FF8000', color2: '#0020FF', period_ms: 1000, length: 60 };
const DARK = { kind: 'solid', color: '#000000' };
const tapAt = (key, at) => [{ key, at }];

const CASES = [
  { name: 'breathe', preset: { ambient: { kind: 'breathe', ...WAVE } }, dumps: [2010, 2260] },
  { name: 'cycle', preset: { ambient: { kind: 'cycle', period_ms: 700 } }, dumps: [2100] },
  { name: 'rainbow', preset: { ambient: { kind: 'rainbow', period_ms: 900, length: 80, direction: 'out' } }, dumps: [2100] },
  { name: 'wave', preset: { ambient: { kind: 'wave', ...WAVE, direction: 'left' } }, dumps: [2100] },
  { name: 'scan', preset: { ambient: { kind: 'scan', ...WAVE, direction: 'up' } }, dumps: [2100, 2500] },
  { name: 'sparkle', preset: { ambient: { kind: 'sparkle', ...WAVE, period_ms: 400 } }, dumps: [2100, 2700] },
  { name: 'comet', preset: { ambient: { kind: 'comet', ...WAVE, length: 90 } }, dumps: [2100] },
  // Full white at full brightness: capped per LED and dimmed to the budget.
  { name: 'solid', brightness: 100, preset: { ambient: { kind: 'solid', color: '#FFFFFF' } }, dumps: [2000] },
  // A 3 A supply leaves room for 24 capped white LEDs.
  { name: 'solid on 3 A', usb: '3a', budget: 800, brightness: 100, preset: { ambient: { kind: 'solid', color: '#FFFFFF' } }, dumps: [2000] },
  { name: 'formula', preset: { ambient: { kind: 'code', code: 'wave(r / 30 - t)', color: '#20FF60', color2: '#100020' } }, dumps: [2100] },
  {
    name: 'scene with a blend',
    preset: {
      ambient: { kind: 'sequence' },
      scene: [
        { kind: 'wave', color: '#FF0000', color2: '#000010', period_ms: 800, time_ms: 1200, blend_ms: 600 },
        { kind: 'rainbow', period_ms: 1500, time_ms: 900, blend_ms: 400 },
      ],
    },
    dumps: [2200, 2800, 3300],
  },
  // Scene 2 fades into scene 3 over the last 333 ms of each 1000 ms.
  { name: 'showcase', preset: { ambient: { kind: 'showcase', period_ms: 1000 } }, dumps: [2600, 2900] },
  { name: 'ripple', preset: { ambient: DARK, effect: { kind: 'ripple', color: '#40C0FF', speed: 400, width: 25, decay_ms: 700 } }, taps: tapAt('pad:2:2', 2000), dumps: [2300] },
  { name: 'ripple with color2', preset: { ambient: DARK, effect: { kind: 'ripple', color: '#FFFFFF', color2: '#FF2000', speed: 300, width: 30, decay_ms: 900 } }, taps: tapAt('pad:3:2', 2000), dumps: [2250] },
  { name: 'cross', preset: { ambient: DARK, effect: { kind: 'cross', color: '#FFD000', speed: 500, width: 20, decay_ms: 600 } }, taps: tapAt('pad:2:3', 2000), dumps: [2200] },
  { name: 'cross with color2', preset: { ambient: DARK, effect: { kind: 'cross', color: '#FFFFFF', color2: '#0040FF', speed: 350, width: 25, decay_ms: 800 } }, taps: tapAt('fn:2', 2000), dumps: [2200] },
  { name: 'afterglow', preset: { ambient: DARK, effect: { kind: 'afterglow', color: '#FF00FF', decay_ms: 400 } }, taps: tapAt('pad:1:1', 2000), dumps: [2150] },
  { name: 'afterglow with color2', preset: { ambient: DARK, effect: { kind: 'afterglow', color: '#00FF80', color2: '#FF0000', decay_ms: 400 } }, taps: tapAt('ch:3', 2000), dumps: [2150] },
  // Showcase effects follow the scene playing at the press.
  { name: 'showcase effect', preset: { ambient: { kind: 'showcase', period_ms: 1000 }, effect: { kind: 'ripple' } }, taps: tapAt('pad:4:1', 2000), dumps: [2400] },
];

for (const c of CASES) {
  test(`korven-sim lights: ${c.name}`, { skip: !SIM && 'KORVEN_SIM names no korven-sim' }, () => checkCase(c));
}

