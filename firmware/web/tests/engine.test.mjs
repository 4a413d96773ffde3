// korven_engine.wasm in node: its shape, its boot, and the same firmware as korven-sim.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { crc32 } from '../../../ui/src/web/bytes.js';
import { PageClient } from '../../../ui/src/web/pageClient.js';

const { loadEngine } = await import(process.env.KORVEN_ENGINE_LOADER);
const simPath = process.env.KORVEN_SIM_PATH;
const SERIAL = 'DEMO000000000001';
const fixtures = new URL('fixtures/', import.meta.url);
const hex = (bytes) => [...bytes].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

function boot(engine, serial = SERIAL) {
  const x = engine.exports;
  const p = x.malloc(engine.utf8Length(serial) + 1);
  engine.writeUtf8(serial, p);
  x.kw_init(p);
  x.free(p);
  return x.kw_load(0, 0);
}

test('one import, fixed memory, the exports', async () => {
  const bytes = readFileSync(new URL('korven_engine.wasm', `file://${process.env.KORVEN_ENGINE_LOADER}`));
  const module = new WebAssembly.Module(bytes);
  assert.deepEqual(WebAssembly.Module.imports(module), [{ module: 'env', name: 'kw_heap_grow', kind: 'function' }]);
  const names = WebAssembly.Module.exports(module).map((e) => e.name);
  for (const name of ['kw_init', 'kw_load', 'kw_tick', 'kw_tick_ui', 'kw_hid_request', 'kw_hid_event', 'kw_fb_ptr',
    'kw_led_ptr', 'kw_stored_ptr', 'kw_stored_generation', 'kw_take_reboot', 'malloc', 'free'])
    assert.ok(names.includes(name), name);
  const engine = await loadEngine(bytes);
  const { memory } = engine.exports;
  assert.equal(memory.buffer.byteLength, 128 * 65536);
  assert.throws(() => memory.grow(1), RangeError);
  assert.throws(() => engine.exports.malloc(16 << 20), { message: 'OOM' });
  const small = engine.exports.malloc(100);
  assert.ok(small > 0);
  engine.exports.free(small);
  assert.equal(engine.exports.malloc(100), small, 'freed memory is used again');
});

test('a fresh unit boots the factory document', async () => {
  const engine = await loadEngine();
  const x = engine.exports;
  assert.equal(boot(engine), 0, 'nothing stored');
  const transport = {
    transact: async (report) => {
      engine.u8.set(report, x.kw_io64());
      x.kw_hid_request();
      return engine.u8.slice(x.kw_io64(), x.kw_io64() + 64);
    },
    takeEvents: () => [],
  };
  const client = new PageClient(transport);
  const text = await client.readConfig();
  const bytes = new TextEncoder().encode(text);
  assert.equal(bytes.length, 27778);
  assert.equal(crc32(bytes).toString(16).toUpperCase(), '68494D79');
  assert.equal((await client.version()).serial, SERIAL);
  assert.equal(x.kw_stored_len(), 27778);
  assert.deepEqual(engine.u8.slice(x.kw_stored_ptr(), x.kw_stored_ptr() + 27778), bytes);
  const generation = x.kw_stored_generation();

  // A refused write is named by its rule and line, here and in the unit's own words.
  await assert.rejects(client.writeConfig('schema_version = 1\n[[preset]]\n'), { message: /\(line 0, rule E07\)$/ });
  const reject = engine.u8.subarray(x.kw_last_reject(), x.kw_last_reject() + 24);
  assert.equal(new TextDecoder().decode(reject.subarray(0, reject.indexOf(0))), 'E07 line 0');
  assert.equal(x.kw_stored_generation(), generation);
  assert.equal(await client.writeConfig('schema_version = 1\n[led]\nbrightness = 80\n'), false);
  assert.notEqual(x.kw_stored_generation(), generation);
  assert.equal(x.kw_stored_len(), (await client.readConfig()).length);

  // Booting again from the stored text reads it back.
  const stored = x.malloc(bytes.length);
  engine.u8.set(bytes, stored);
  const p = x.malloc(32);
  engine.writeUtf8(SERIAL, p);
  x.kw_init(p);
  assert.equal(x.kw_load(stored, bytes.length), 1);
  x.free(stored);
  x.free(p);
});

const KEY_BASE = { pad: -1, fn: 15, ch: 19 };
function keyIndex(id) {
  const m = /^(pad):([1-4]):([1-4])$|^(fn|ch):([1-4])$/.exec(id);
  if (!m) throw new Error(`no key ${id}`);
  return m[1] ? (Number(m[2]) - 1) * 4 + Number(m[3]) - 1 : KEY_BASE[m[4]] + Number(m[5]);
}

/** The scenario verbs the script uses, driving the engine as korven-sim drives its unit. */
async function runOnEngine(scenario) {
  const engine = await loadEngine();
  const x = engine.exports;
  boot(engine);
  const log = [];
  const raw = () => new Uint16Array(x.memory.buffer, x.kw_raw_ptr(), x.kw_raw_count());
  const io64 = () => engine.u8.subarray(x.kw_io64(), x.kw_io64() + 64);
  let now = 0;
  let keys = 0;
  const buttons = [0, 0];
  let kbdNext = 0;
  let seq = 1;
  const step = () => {
    x.kw_tick(keys >>> 0, now);
    if (now % 5 === 0) x.kw_tick_ui(buttons[0], buttons[1], now);
    while (x.kw_midi_pop()) log.push(`t=${now} midi ${hex(engine.u8.subarray(x.kw_io8(), x.kw_io8() + 4))}`);
    if (now - kbdNext >= 0 && x.kw_kbd_pop()) kbdNext = now + 10;
    while (x.kw_hid_event()) log.push(`t=${now} event ${hex(io64().subarray(0, 4 + Math.min(io64()[3], 60)))}`);
    const reboot = x.kw_take_reboot();
    if (reboot) log.push(`t=${now} reboot requested: ${reboot === 2 ? 'BOOTSEL' : 'normal'}`);
    now++;
  };
  const request = (cmd, payload, advance) => {
    const r = io64();
    r.fill(0);
    r[0] = cmd;
    r[1] = seq;
    r[3] = payload.length;
    r.set(payload, 4);
    if (advance) seq = seq >= 254 ? 1 : seq + 1;
    x.kw_hid_request();
    return io64().slice();
  };
  for (const raw_line of scenario.split('\n')) {
    const line = raw_line.trim();
    if (!line || line.startsWith('#')) continue;
    const w = line.split(/\s+/);
    if (w[0] === 'at') while (now < Number(w[1])) step();
    else if (w[0] === 'wait') for (let i = 0; i < Number(w[1]); i++) step();
    else if (w[0] === 'adc' || w[0] === 'events') continue;
    else if (w[0] === 'fader') raw()[Number(w[1]) - 1] = Number(w[2]);
    else if (w[0] === 'pot') raw()[4 + Number(w[1]) - 1] = Number(w[2]);
    else if (w[0] === 'key') keys = w[2] === 'down' ? keys | (1 << keyIndex(w[1])) : keys & ~(1 << keyIndex(w[1]));
    else if (w[0] === 'btn') buttons[w[1] === 'right' ? 1 : 0] = w[2] === 'down' ? 1 : 0;
    else if (w[0] === 'hid') {
      const bytes = w.slice(1).map((b) => parseInt(b, 16));
      request(bytes[0], bytes.slice(1), true);
    } else if (w[0] === 'midi-in') {
      const bytes = w.slice(1).map((b) => parseInt(b, 16));
      for (let i = 0; i + 4 <= bytes.length; i += 4) {
        engine.u8.set(bytes.slice(i, i + 4), x.kw_io8());
        x.kw_midi_in();
      }
    } else if (w[0] === 'config-write') {
      const text = readFileSync(new URL(w[1], fixtures));
      const header = [...new Uint8Array(new Uint32Array([text.length, crc32(text)]).buffer)];
      request(0x12, header, false);
      for (let off = 0; off < text.length; off += 55) {
        const part = text.subarray(off, off + 55);
        request(0x13, [...new Uint8Array(new Uint32Array([off]).buffer), part.length, ...part], false);
      }
      const reply = request(0x14, [], false);
      log.push(`commit status=${hex([reply[2]])} payload ${hex(reply.subarray(4, 4 + reply[3]))}`);
    } else if (w[0] === 'leds') {
      log.push(`leds ${hex(engine.u8.subarray(x.kw_led_ptr(), x.kw_led_ptr() + 72))}`);
    } else if (w[0] === 'oled') {
      const frame = engine.u8.subarray(x.kw_fb_ptr(), x.kw_fb_ptr() + 1024);
      log.push(`oled crc=${crc32(frame).toString(16).toUpperCase().padStart(8, '0')}`);
    } else throw new Error(`verb not understood: ${line}`);
  }
  return log;
}

/** korven-sim's log lines of the same kinds, in the same forms. */
function runOnSim(scenarioPath) {
  const dir = mkdtempSync(join(tmpdir(), 'korven-engine-'));
  try {
    const out = execFileSync(simPath, ['--flash', join(dir, 'flash.bin'), '--scenario', scenarioPath, '--serial', SERIAL,
      '--oled-out', dir]).toString('utf8');
    const log = [];
    for (const line of out.split('\n')) {
      const m = /^t=(\d+) (.*)$/.exec(line);
      if (!m) continue;
      const [, t, text] = m;
      if (/^(midi|event) /.test(text) || text.startsWith('reboot requested')) log.push(`t=${t} ${text}`);
      else if (text.startsWith('config-write ')) log.push(`commit ${/COMMIT (status=.*)$/.exec(text)[1]}`);
      else if (text.startsWith('leds ')) {
        const colours = /^leds ((?:[0-9A-F]{6} ?){24})/.exec(text)[1].trim().split(' ');
        log.push(`leds ${colours.map((c) => c.match(/../g).join(' ')).join(' ')}`);
      } else if (/^oled final crc=/.test(text)) log.push(`oled crc=${text.slice('oled final crc='.length)}`);
    }
    return log;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the script gives the same MIDI, events, LEDs and OLED as korven-sim', async () => {
  const scenarioUrl = new URL('one-firmware.scenario', fixtures);
  const fromSim = runOnSim(scenarioUrl.pathname);
  const fromEngine = await runOnEngine(readFileSync(scenarioUrl, 'utf8'));
  assert.ok(fromSim.filter((l) => / midi /.test(l)).length >= 5, fromSim.join('\n'));
  assert.ok(fromSim.filter((l) => / event /.test(l)).length >= 5, fromSim.join('\n'));
  assert.ok(fromSim.some((l) => l.startsWith('leds ')));
  assert.ok(fromSim.some((l) => l.startsWith('oled ')) && !fromSim.includes('oled crc=EFB5AF2E'), 'a lit screen');
  // The keyboard-enabling write waits for the right button, is approved, and the unit asks to restart.
  assert.ok(fromSim.includes('commit status=0A payload 01 30 75'), fromSim.join('\n'));
  assert.ok(fromSim.some((l) => / event 60 FF 00 03 07 02 01$/.test(l)));
  assert.ok(fromSim.some((l) => l.endsWith('reboot requested: normal')));
  assert.deepEqual(fromEngine, fromSim);
});
