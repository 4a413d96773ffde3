// The in-page virtual unit: the real engine module driven through PageUnit with a hand-moved clock.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { crc32 } from '../src/web/bytes.js';
import { PageClient } from '../src/web/pageClient.js';
import { CATCH_UP_MAX_MS, DEMO_SERIAL, PageUnit } from '../src/web/pageUnit.js';
import { engineLoader } from './support/wasm.js';

const engine = await engineLoader();

function memoryStore(text = null) {
  const store = { text, saves: [], load: () => store.text, save: (t) => { store.saves.push(t); store.text = t; } };
  return store;
}

async function demo(store = memoryStore()) {
  const clock = { t: 1000, now: () => clock.t };
  const unit = await PageUnit.create(DEMO_SERIAL, store, { engine, clock });
  const client = new PageClient(unit);
  await client.setControlEvents(true);
  return { unit, clock, store, client };
}

describe('PageUnit', () => {
  test('"virtual" boots the factory document and answers as a unit', async () => {
    const { unit, client, store } = await demo();
    assert.deepEqual([unit.transport, unit.simulated, unit.path], ['simulator', true, 'demo://korven']);
    const text = await client.readConfig();
    const bytes = new TextEncoder().encode(text);
    assert.equal(bytes.length, 27778);
    assert.equal(crc32(bytes).toString(16).toUpperCase(), '68494D79');
    assert.equal((await client.version()).serial, DEMO_SERIAL);
    assert.deepEqual(store.saves, [], 'booting on the factory default saves nothing');
  });

  test('catch-up runs the gap up to 250 ms; a long absence is dropped', async () => {
    const { unit, clock } = await demo();
    const start = unit.now;
    clock.t += 40;
    unit.takeEvents();
    assert.equal(unit.now, start + 40);
    clock.t += 10 * 60 * 1000;
    unit.display();
    assert.equal(unit.now, start + 40 + CATCH_UP_MAX_MS);
    clock.t -= 5000; // a clock that steps back runs nothing
    unit.takeEvents();
    assert.equal(unit.now, start + 40 + CATCH_UP_MAX_MS);
  });

  test('a write that makes the unit restart saves the store, then boots from it', async () => {
    const { unit, client, store, clock } = await demo();
    clock.t += 3000;
    unit.takeEvents();
    unit.inject(3, 0, 1);
    const text = 'schema_version = 1\n\n[usb]\nname = "KORVEN Lab"\n';
    assert.equal(await client.writeConfig(text), true, 'a new USB name re-enumerates');
    assert.equal(store.text, text, 'saved before the restart');
    assert.ok(unit.now < 100, `the clock starts again at boot (now ${unit.now})`);
    unit.inject(3, 0, 1);
    assert.ok(unit.now < 100, `a press waits for no edge from before the restart (now ${unit.now})`);
    assert.equal(await new PageClient(unit).readConfig(), text);

    // A fresh page boots from what the store kept.
    const again = await demo(memoryStore(store.text));
    assert.equal(await again.client.readConfig(), text);
    assert.deepEqual(again.store.saves, [], 'loading the stored text is not a change to save');
  });

  test('inject drives faders, pots, keys and buttons; inputs that do not exist answer false', async () => {
    const { unit } = await demo();
    unit.takeEvents();
    const before = unit.now;
    for (const [kind, index] of [[1, 5], [0, 0], [0, 5], [2, 26], [3, 2], [4, 1], [0, 1.5]]) {
      assert.equal(unit.inject(kind, index, 4095), false, `kind ${kind} index ${index}`);
    }
    assert.equal(unit.now, before, 'a refused input runs nothing');

    assert.equal(unit.inject(0, 1, 99999), true);
    const moved = unit
      .takeEvents()
      .map((r) => r.slice(4, 4 + r[3]))
      .filter((p) => p[0] === 3 && p[1] === 0 && p[2] === 1);
    assert.ok(moved.length > 0, 'fader 1 moved');
    const last = moved.at(-1);
    assert.equal(last[3] | (last[4] << 8), 127, 'clamped to the top, ending at 127');

    assert.equal(unit.inject(2, 0, 1), true);
    assert.equal(unit.keys, 1);
    assert.equal(unit.inject(2, 25, 1), true);
    assert.deepEqual(unit.buttons, [0, 1]);
    assert.equal(unit.inject(3, 1, 0), true);
    assert.deepEqual(unit.buttons, [0, 0]);
  });

  test('a press and its release sent at once both reach the unit, keys and buttons alike', async () => {
    // [kind, index, the id its events carry]; each from every phase of the buttons' 5 ms reads
    const inputs = [[2, 0, 0], [2, 23, 23], [3, 0, 24], [2, 25, 25]];
    for (const [kind, index, id] of inputs) for (const phase of [0, 1, 2, 3, 4]) {
      const { unit, clock } = await demo();
      clock.t += 3000;
      unit.takeEvents();
      clock.t += phase;
      unit.takeEvents();
      for (let n = 0; n < 3; n++) {
        unit.inject(kind, index, 1);
        unit.inject(kind, index, 0);
      }
      clock.t += 200;
      const edges = unit
        .takeEvents()
        .map((r) => r.slice(4, 4 + r[3]))
        .filter((p) => p[0] === 3 && p[1] === 2 && p[2] === id)
        .map((p) => p[3]);
      assert.deepEqual(edges, [1, 0, 1, 0, 1, 0], `kind ${kind} index ${index} phase ${phase}`);
    }
  });

  test('display mirrors the LEDs and the OLED frame', async () => {
    const { unit } = await demo();
    const d = unit.display();
    assert.equal(d.leds.length, 24);
    assert.ok(d.leds.every((rgb) => rgb.length === 3));
    assert.equal(d.oled_frame.length, 1024);
    assert.ok(d.oled_frame.some((b) => b !== 0), 'the home screen draws something');
    assert.deepEqual([d.leds_shown, d.led_host_control, d.oled_shown, d.oled_host_control], [true, false, true, false]);
  });

  test('events beyond 512 keep the newest', async () => {
    const { unit } = await demo();
    unit.takeEvents();
    for (let v = 0; v < 700; v++) unit.inject(0, 1, (v % 2) * 4095);
    const events = unit.takeEvents();
    assert.equal(events.length, 512);
    const last = events.at(-1);
    assert.deepEqual([last[4], last[5], last[6], last[7] | (last[8] << 8)], [3, 0, 1, 127], 'the newest: fader 1 at the top again');
  });
});
