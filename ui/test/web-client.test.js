import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { crc32, le16, le32, toBytes, u16, u32 } from '../src/web/bytes.js';
import { PageClient, commonEnds, decodeEvent } from '../src/web/pageClient.js';
import { CMD, ConfirmFailure, ProtocolFailure, StatusFailure, TransportFailure } from '../src/web/protocol.js';
import { WebHidTransport } from '../src/web/webhid.js';
import { FakeUnit, ManualTimers, eventReport, flush, report, steppingClock } from './support/fakeHid.js';

async function connect(unit = new FakeUnit(), { timers } = {}) {
  const device = unit.device();
  const transport = await WebHidTransport.open(device, 'hid-1', timers ? { timers } : {});
  const clock = steppingClock();
  return { unit, device, transport, clock, client: new PageClient(transport, { clock }) };
}

/** A transport that answers with fixed reports, for malformed answers. */
function scripted(reply) {
  return { transact: async (req) => reply(req), takeEvents: () => [] };
}

describe('command calls', () => {
  test('sequence numbers start at 1 and never use 255', async () => {
    const { client, device } = await connect();
    await client.ping();
    client.seq = 253;
    await client.ping();
    await client.ping();
    await client.ping();
    assert.deepEqual(device.sent.map((r) => r[1]), [1, 254, 0, 1]);
  });

  test('answers are checked before their status', async () => {
    const cases = [
      [(q) => report(q[0], q[1], 0).slice(0, 63), 'malformed report: report is 63 bytes; expected 64'],
      [(q) => Object.assign(report(q[0], q[1], 0), { 3: 61 }), 'malformed report: header says 61 payload bytes; at most 60 fit in a report'],
      [(q) => report(0x02, q[1], 0), 'the device answered command 0x7F with a report for 0x02'],
      [(q) => report(q[0], q[1], 12), 'the device answered command 0x7F with UnknownCmd: the device does not know this command'],
      [(q) => report(q[0], q[1], 10), 'the device answered command 0x7F with Pending: waiting for the right button on KORVEN'],
      [(q) => report(q[0], q[1], 11), 'the device answered command 0x7F with RateLimited: too many writes in a row; wait a minute and write again'],
    ];
    for (const [reply, message] of cases) {
      const client = new PageClient(scripted(reply));
      await assert.rejects(client.ping(), (e) => e instanceof ProtocolFailure && e.message === message, message);
    }
    await assert.rejects(new PageClient(scripted(() => null)).ping(new Uint8Array(61)), {
      message: 'payload is 61 bytes; at most 60 fit in a report',
    });
  });

  test('a Validation refusal names its line and rule', async () => {
    const client = new PageClient(scripted((q) => report(q[0], q[1], 6, [...le16(12), 0x45, 0x30, 0x37, 0])));
    await assert.rejects(client.writeConfig('x = 1\n'), (e) => {
      assert.ok(e instanceof StatusFailure);
      assert.equal(e.status, 6);
      assert.equal(
        e.message,
        'the device answered command 0x12 with Validation: the configuration failed validation on the device (line 12, rule E07)',
      );
      return true;
    });
    const short = new PageClient(scripted((q) => report(q[0], q[1], 6, [1, 2, 3])));
    await assert.rejects(short.ping(), { message: 'the device answered command 0x7F with Validation: the configuration failed validation on the device' });
  });
});

describe('records', () => {
  test('version, capabilities and status as the desktop app answers them', async () => {
    const { client } = await connect(new FakeUnit({ serial: ' SER 42 ' }));
    assert.deepEqual(await client.version(), { protocol_version: 2, firmware: '1.4.1', hardware_revision: 3, serial: 'SER 42', model: 'OSWK-0002' });
    const caps = await client.capabilities();
    assert.deepEqual(Object.keys(caps), [
      'faders', 'pots', 'keys', 'leds', 'presets', 'oled_width', 'oled_height', 'oled_softkeys',
      'adc_max', 'config_max_bytes', 'flags', 'fw_max_bytes',
    ]);
    assert.deepEqual([caps.faders, caps.adc_max, caps.config_max_bytes, caps.fw_max_bytes], [4, 4095, 32768, 1 << 20]);
    assert.deepEqual(await client.status(), {
      active_preset: 1, state: 'Idle', lock_owner: 'Hid', config_crc32: crc32(new TextEncoder().encode('schema_version = 1\n')),
      config_len: 19, uptime_ms: 1234, usb_cc: 2, led_budget_ma: 500,
    });
  });

  test('short and older answers', async () => {
    const big = [...le32(0), ...le32(0x100 | 1), 0, 0, 0, 0, ...le32(200000)];
    const caps32 = new PageClient(scripted((q) => report(q[0], q[1], 0, [4, 4, 24, 24, 8, 128, 64, 2, ...le16(1023), ...le16(65535), ...le32(0x101), ...le32(9), ...le32(200000)])));
    const c = await caps32.capabilities();
    assert.deepEqual([c.adc_max, c.config_max_bytes, c.flags, c.fw_max_bytes], [1023, 200000, 0x101, 9]);
    const caps16 = new PageClient(scripted((q) => report(q[0], q[1], 0, [4, 4, 24, 24, 8, 128, 64, 2, ...le16(4095), ...le16(8000), ...le32(0x100)])));
    assert.deepEqual([(await caps16.capabilities()).config_max_bytes, (await caps16.capabilities()).fw_max_bytes], [0, 0]);
    const status16 = new PageClient(scripted((q) => report(q[0], q[1], 0, [3, 9, 7, 0, ...big.slice(0, 12)])));
    const s = await status16.status();
    assert.deepEqual([s.state, s.lock_owner, s.usb_cc, s.led_budget_ma], ['Idle', 'None', null, null]);
    const tiny = new PageClient(scripted((q) => report(q[0], q[1], 0, [1, 2, 3])));
    for (const [op, cmd] of [['version', '01'], ['capabilities', '02'], ['status', '03'], ['calPoll', '21'], ['confirm', '51']])
      await assert.rejects(tiny[op](), { message: `the device sent a response too short for command 0x${cmd}` });
    await assert.rejects(new PageClient(scripted((q) => report(q[0], q[1], 0))).calMark(1), { message: /command 0x23$/ });
  });

  test('transfer states and lock owners by number, optional status bytes from the first, a serial that starts with a zero', async () => {
    const answering = (bytes) => new PageClient(scripted((q) => report(q[0], q[1], 0, bytes)));
    const base = [1, 0, 0, 0, ...new Array(12).fill(0)];
    const names = [];
    for (let n = 0; n < 4; n++) {
      const s = await answering([1, n, n, ...base.slice(3)]).status();
      names.push([s.state, s.lock_owner]);
    }
    assert.deepEqual(names, [['Idle', 'None'], ['ConfigRead', 'Hid'], ['ConfigWrite', 'Msc'], ['Calibrating', 'None']]);
    for (const [extra, want] of [[[2], [2, null]], [[2, 0xf4], [2, null]], [[2, 0xf4, 1], [2, 500]]]) {
      const s = await answering([...base, ...extra]).status();
      assert.deepEqual([s.usb_cc, s.led_budget_ma], want, `${16 + extra.length} bytes`);
    }
    const field = (text) => [...new TextEncoder().encode(text), ...new Array(16 - text.length).fill(0)];
    const v = await answering([2, 1, 4, 1, 3, 0, ...field('\0SER'), ...field('OSWK-0002')]).version();
    assert.deepEqual([v.serial, v.model], ['', 'OSWK-0002']);
  });

  test('calibration snapshot and marks', async () => {
    const { client, unit } = await connect();
    assert.deepEqual(await client.calPoll(), {
      target: 0, mask: 15, samples_ok: 1, marked: 0, raw: [100, 2000], observed_min: [50, 60], observed_max: [4000, 4090],
    });
    assert.deepEqual(await client.calMark(2), { point: 2, marked: 1, values: [10, 20] });
    assert.deepEqual([...unit.sent(CMD.CAL_MARK)[0].payload], [2]);
  });

  test('events decode to the desktop records', () => {
    const cases = [
      [[1], { event: 'config_changed' }],
      [[2, 5], { event: 'preset_changed', preset: 5 }],
      [[2], { event: 'preset_changed', preset: 1 }],
      [[3, 0, 1, ...le16(127), ...le16(127), 3, 0], { event: 'control_moved', kind: 0, index: 1, value: 127, full_scale: 127, channel: 3, flags: 0 }],
      [[3, 1, 2, ...le16(900), ...le16(1000), 17, 2], { event: 'control_moved', kind: 1, index: 2, value: 900, full_scale: null, channel: null, flags: 2 }],
      [[3, 2], { event: 'control_moved', kind: 2, index: 0, value: 0, full_scale: null, channel: null, flags: 0 }],
      [[3, 0, 1, ...le16(16383), ...le16(16383), 1, 0], { event: 'control_moved', kind: 0, index: 1, value: 16383, full_scale: 16383, channel: 1, flags: 0 }],
      [[3, 0, 1, ...le16(5), ...le16(128), 16, 0], { event: 'control_moved', kind: 0, index: 1, value: 5, full_scale: null, channel: 16, flags: 0 }],
      [[3, 0, 1, ...le16(5), ...le16(126), 0, 0], { event: 'control_moved', kind: 0, index: 1, value: 5, full_scale: null, channel: null, flags: 0 }],
      [[4], { event: 'panic' }],
      [[5], { event: 'reenumerating' }],
      [[6, 2], { event: 'preview_ended', reason: 2 }],
      [[7, 1, 2], { event: 'confirm', state: 1, action: 2 }],
      [[9, 1], { event: 'unknown', event_type: 9 }],
      [[], { event: 'unknown', event_type: 0 }],
    ];
    for (const [payload, event] of cases) assert.deepEqual(decodeEvent(Uint8Array.from(payload)), event);
  });

  test('queued events are taken and decoded; a malformed one is passed over', async () => {
    const { client, device } = await connect();
    device.input(eventReport([2, 3]));
    const bad = eventReport([1]);
    bad[3] = 61;
    device.input(bad);
    device.input(eventReport([4]));
    assert.deepEqual(client.events(), [{ event: 'preset_changed', preset: 3 }, { event: 'panic' }]);
    assert.deepEqual(client.events(), []);
  });
});

describe('configuration read', () => {
  test('chunked read of a long text with its CRC', async () => {
    const text = 'schema_version = 1\n# ü\n' + 'x'.repeat(300);
    const { client, unit } = await connect(new FakeUnit({ stored: text }));
    assert.equal(await client.readConfig(), text);
    assert.equal(unit.sent(17).length, Math.ceil(new TextEncoder().encode(text).length / 55));
    assert.equal(unit.sent(16).length, 1);
  });

  test('an empty document sends no chunk request', async () => {
    const { client, unit } = await connect(new FakeUnit({ stored: '' }));
    assert.equal(await client.readConfig(), '');
    assert.equal(unit.sent(17).length, 0);
  });

  test('refusals: a stop before the end, a changed text, bytes that are not UTF-8', async () => {
    const stopped = await connect();
    stopped.unit.hooks[17] = (p) => ({ payload: [...p.subarray(0, 4), 0] });
    await assert.rejects(stopped.client.readConfig(), { message: 'the device stopped sending before the end of the file' });

    const changed = await connect();
    changed.unit.hooks[16] = () => ({ payload: [...le32(19), ...le32(1)] });
    await assert.rejects(changed.client.readConfig(), { message: 'config.toml changed while it was being read; read it again' });

    const shortChunk = await connect();
    shortChunk.unit.hooks[17] = (p) => ({ payload: [...p.subarray(0, 4), 10, 1, 2] });
    await assert.rejects(shortChunk.client.readConfig(), { message: 'the device sent a response too short for command 0x11' });

    const binary = await connect();
    binary.unit.stored = Uint8Array.from([0x61, 0xff, 0x62]);
    await assert.rejects(binary.client.readConfig(), (e) => e instanceof ProtocolFailure && /utf-8|UTF-8/.test(e.message));
  });
});

describe('configuration write', () => {
  test('chunks then a commit that answers whether the unit re-enumerates', async () => {
    const text = 'a'.repeat(120);
    const { client, unit } = await connect();
    unit.hooks[20] = () => ({ payload: [1] });
    assert.equal(await client.writeConfig(text), true);
    assert.deepEqual(unit.sent(18)[0].payload, Uint8Array.from([...le32(120), ...le32(crc32(new TextEncoder().encode(text)))]));
    assert.deepEqual(unit.sent(19).map((e) => [e.payload[0], e.payload[4]]), [[0, 55], [55, 55], [110, 10]]);

    const exact = await connect();
    exact.unit.hooks[20] = () => ({ payload: [0] });
    assert.equal(await exact.client.writeConfig('b'.repeat(110)), false);
    assert.deepEqual(exact.unit.sent(19).map((e) => e.payload[0]), [0, 55], 'no empty chunk after a whole last one');
  });

  test('the begins and the commit go as slow exchanges, chunks as normal ones', async () => {
    const { client, transport } = await connect();
    const slow = {};
    const transact = transport.transact.bind(transport);
    transport.transact = (r, s) => ((slow[r[0]] = s), transact(r, s));
    await client.writeConfig('a = 1\n');
    await client.readConfig();
    assert.deepEqual(slow, { 16: true, 17: false, 18: true, 19: false, 20: true });
  });

  test('a failed chunk or commit aborts with the header first', async () => {
    for (const failing of [19, 20]) {
      const { client, unit } = await connect();
      unit.hooks[failing] = () => ({ status: 8 });
      await assert.rejects(client.writeConfig('a = 1\n'), (e) => e instanceof StatusFailure && e.status === 8);
      const aborts = unit.sent(21);
      assert.equal(aborts.length, 1);
      assert.deepEqual(aborts[0].payload, unit.sent(18)[0].payload);
    }
  });

  test('confirmation waits end approved, cancelled or withdrawn after 40 s', async () => {
    const cases = [
      { states: [1, 1, 2], reenumerates: true, expect: true },
      { states: [1, 3], expect: new ConfirmFailure(3) },
      { states: [5], expect: new ConfirmFailure(5) },
      { states: [1], expect: new ConfirmFailure(4) },
      { states: [2], result: 8, expect: 'the device answered command 0x14 with FlashError: the device could not write flash' },
      { states: [2], result: 6, expect: 'the device answered command 0x14 with Validation: the configuration failed validation on the device' },
      { states: [2], result: 99, expect: 'the device answered command 0x14 with FlashError: the device could not write flash' },
      { states: [2], result: 11, expect: 'the device answered command 0x14 with RateLimited: too many writes in a row; wait a minute and write again' },
      { states: [2], result: 12, expect: 'the device answered command 0x14 with FlashError: the device could not write flash' },
      { states: [1, 2], reenumerates: false, expect: false },
    ];
    for (const c of cases) {
      const { client, unit, clock } = await connect();
      // The deadline counts from the start of the wait, not from the clock's zero.
      const t0 = (clock.t = 1e6);
      unit.hooks[20] = () => ({ status: 10, payload: [1, ...le16(30000), 0] });
      unit.confirmStates = [...c.states];
      unit.confirmResult = c.result ?? 0;
      unit.confirmReenumerates = Boolean(c.reenumerates);
      const done = client.writeConfig('a = 1\n');
      if (typeof c.expect === 'boolean') {
        assert.equal(await done, c.expect, 'the confirmation\'s flag, not the commit\'s payload');
        continue;
      }
      if (c.expect instanceof ConfirmFailure) {
        await assert.rejects(done, (e) => e instanceof ConfirmFailure && e.state === c.expect.state && e.message === c.expect.message);
      } else {
        await assert.rejects(done, (e) => e instanceof StatusFailure && e.message === c.expect);
      }
      const withdrawn = unit.sent(81).filter((e) => e.payload[0] === 1);
      if (c.states.length === 1 && c.states[0] === 1) {
        assert.equal(withdrawn.length, 1, 'the question is withdrawn at the deadline');
        assert.ok(clock.t - t0 >= 40000 && clock.t - t0 < 40200, `gave up at ${clock.t - t0} ms`);
        assert.equal(unit.sent(81).length, 401);
      } else {
        assert.equal(withdrawn.length, 0);
      }
      assert.equal(new ConfirmFailure(3).message, 'Cancelled on KORVEN');
      assert.equal(new ConfirmFailure(4).message, 'No answer on KORVEN within 30 s');
      assert.equal(new ConfirmFailure(5).message, 'The question on KORVEN was withdrawn');
      assert.equal(new ConfirmFailure(9).message, 'Not confirmed on KORVEN');
    }
  });
});

describe('preview', () => {
  const enc = (s) => new TextEncoder().encode(s);

  test('common ends never overlap', () => {
    assert.deepEqual(commonEnds(enc('abcXdef'), enc('abcYdef')), [3, 3]);
    assert.deepEqual(commonEnds(enc('aaa'), enc('aaaa')), [3, 0]);
    assert.deepEqual(commonEnds(enc('abab'), enc('ab')), [2, 0]);
    assert.deepEqual(commonEnds(enc('xab'), enc('ab')), [0, 2]);
  });

  test('only the changed middle is sent', async () => {
    const { client, unit } = await connect();
    const before = `head ${'a'.repeat(100)} 1 ${'b'.repeat(100)}`;
    const after = `head ${'a'.repeat(100)} 22 ${'b'.repeat(100)}`;
    assert.equal(await client.preview(after, before, 3), 2);
    const begin = unit.sent(22)[0].payload;
    assert.deepEqual([...begin.subarray(8)], [...le32(106), ...le32(101)]);
    assert.equal(unit.sent(23).length, 1);
    assert.deepEqual(unit.sent(24)[0].payload, Uint8Array.of(3));

    const even = await connect();
    assert.equal(await even.client.preview('abcYZabc', 'abcXabc', null), 2);
    assert.deepEqual([...even.unit.sent(22)[0].payload.subarray(8)], [...le32(3), ...le32(3)]);
    assert.deepEqual([...even.unit.sent(23)[0].payload], [...le32(3), 2, 0x59, 0x5a]);
  });

  test('an identical text sends the begin and apply reports only', async () => {
    const { client, unit } = await connect();
    assert.equal(await client.preview('same', 'same', null), 0);
    assert.deepEqual(unit.log.map((e) => e.cmd), [22, 24]);
    assert.equal(unit.sent(24)[0].payload.length, 0);
  });

  test('a partial preview refused with a status is resent whole; other failures are final', async () => {
    const text = 'x'.repeat(70) + 'new';
    const refused = await connect();
    refused.unit.hooks[22] = (p) => (p.length === 16 ? { status: 3 } : undefined);
    assert.equal(await refused.client.preview(text, 'x'.repeat(70) + 'old', 1), 73);
    assert.deepEqual(refused.unit.sent(22).map((e) => e.payload.length), [16, 8]);
    assert.equal(refused.unit.sent(23).length, 2);

    const always = await connect();
    always.unit.hooks[23] = () => ({ status: 4 });
    await assert.rejects(always.client.preview(text, 'x'.repeat(70) + 'old', 1), { status: 4 });
    assert.equal(always.unit.sent(22).length, 2, 'one whole resend, then final');

    const whole = await connect();
    whole.unit.hooks[23] = () => ({ status: 4 });
    await assert.rejects(whole.client.preview(text, null, 1), { status: 4 });
    assert.equal(whole.unit.sent(22).length, 1);
  });
});

describe('calibration', () => {
  test('a start refused as BadState clears the unit first', async () => {
    for (const [state, cleanup] of [[3, [34, [0]]], [1, [21, []]], [0, null]]) {
      const { client, unit } = await connect();
      let first = true;
      unit.hooks[32] = () => (first ? ((first = false), { status: 3 }) : undefined);
      unit.state = state;
      await client.calStart(1, 15);
      assert.deepEqual(unit.log.map((e) => e.cmd), cleanup ? [32, 3, cleanup[0], 32] : [32, 3, 32]);
      if (cleanup) assert.deepEqual([...unit.log[2].payload], cleanup[1]);
      assert.deepEqual(unit.sent(32).map((e) => [...e.payload]), [[1, 15], [1, 15]]);
    }
    const { client, unit } = await connect();
    unit.hooks[32] = () => ({ status: 7 });
    await assert.rejects(client.calStart(1, 15), { status: 7 });
    assert.equal(unit.log.length, 1);
  });

  test('a saving stop waits for a slow flash write instead of resending', async () => {
    const timers = new ManualTimers();
    const unit = new FakeUnit();
    const { client, device } = await connect(unit, { timers });
    let held = null;
    device.respond = (bytes) => {
      held = unit.handle(bytes);
    };
    const stop = client.calStop(true);
    await timers.advance(1500);
    assert.equal(unit.sent(34).length, 1, 'sent once');
    device.input(held);
    assert.equal(await stop, 2);

    const quick = client.calStop(false);
    quick.catch(() => {});
    await timers.advance(600);
    assert.equal(unit.sent(34).length, 4, 'a plain stop keeps the normal attempts');
    await assert.rejects(quick, { message: 'the device did not answer in time' });
  });
});

describe('LEDs, OLED and pings', () => {
  test('LEDs go 14 a report; texts are cut to the payload', async () => {
    const { client, unit } = await connect();
    const leds = Array.from({ length: 24 }, (_, i) => (i % 2 ? [i, 1, 2, 3] : { index: i, r: 1, g: 2, b: 3 }));
    await client.setLeds(leds);
    assert.deepEqual(unit.sent(48).map((e) => [e.payload[0], e.payload.length]), [[14, 57], [10, 41]]);
    assert.deepEqual([...unit.sent(48)[1].payload.subarray(0, 5)], [10, 14, 1, 2, 3]);
    await client.oledText(2, 0, 1, 'ä'.repeat(40));
    const text = unit.sent(64)[0].payload;
    assert.equal(text.length, 60);
    assert.deepEqual([...text.subarray(0, 3)], [2, 0, 1]);
    assert.equal(text[59], 0xc3, 'the cut may split a character');
    await client.oledSoftkey(1, 'OK');
    assert.deepEqual([...unit.sent(65)[0].payload], [1, 79, 75]);
    assert.equal(await client.setControlEvents(true), true);
    assert.deepEqual([...unit.sent(127)[0].payload], [0x45, 0x56, 3]);
    unit.hooks[127] = () => ({ payload: [0x45, 0x56] });
    assert.equal(await client.setControlEvents(false), false);
    unit.hooks[127] = () => ({ payload: [0x45, 0x56, 0] });
    assert.equal(await client.setControlEvents(true), false, 'the echo must be the request');
    delete unit.hooks[127];
    await client.ping();
    assert.equal(unit.sent(127).at(-1).payload.length, 0);

    await client.setLeds(Array.from({ length: 28 }, (_, i) => [i, 0, 0, 0]));
    assert.deepEqual(unit.sent(48).slice(2).map((e) => e.payload[0]), [14, 14], 'no empty report after a whole group');
    await client.oledSoftkey(0, 'x'.repeat(70));
    assert.equal(unit.sent(65)[1].payload.length, 60);
    await client.releaseLeds();
    await client.oledRelease();
    await client.previewEnd();
    assert.deepEqual([CMD.LED_RELEASE, CMD.OLED_RELEASE, CMD.PREVIEW_END].map((c) => unit.sent(c).length), [1, 1, 1]);
  });

  test('an OLED bitmap goes in 18 reports of 57 bytes', async () => {
    const { client, unit } = await connect();
    const frame = Uint8Array.from({ length: 1024 }, (_, i) => i & 0xff);
    await client.oledBitmap(frame);
    const parts = unit.sent(67).map((e) => e.payload);
    assert.equal(parts.length, 18);
    assert.deepEqual(parts.map((p) => p[0]), [...Array(17).fill(0), 1]);
    assert.deepEqual([...parts[1].subarray(0, 4)], [0, 57, 0, 57]);
    assert.deepEqual([...parts[17].subarray(1, 3)], [969 & 0xff, 969 >> 8]);
    assert.equal(parts[17].length, 3 + 55);
    await assert.rejects(client.oledBitmap(new Uint8Array(1000)), { message: 'An OLED bitmap is 1024 bytes, not 1000.' });
  });
});

describe('reboot and firmware', () => {
  test('a reboot that asks on the unit waits for the answer', async () => {
    const { client, unit } = await connect();
    unit.rebootPending = true;
    unit.confirmStates = [1, 2];
    await client.reboot(true);
    assert.equal(unit.sent(81).length, 2);
    assert.deepEqual([...unit.sent(CMD.REBOOT)[0].payload], [1]);
    unit.confirmStates = [3];
    await assert.rejects(client.reboot(false), { message: 'Cancelled on KORVEN' });
  });

  test('into the bootloader, a unit that leaves USB during the wait counts as rebooted', async () => {
    const { client, unit, device } = await connect();
    unit.rebootPending = true;
    unit.hooks[81] = () => {
      device.sendError = Object.assign(new Error('gone'), { name: 'NotAllowedError' });
      return { payload: [1, 2, 0, 0, 0, 0] };
    };
    await client.reboot(true);
    const other = await connect();
    other.unit.rebootPending = true;
    other.unit.hooks[81] = () => {
      other.device.sendError = Object.assign(new Error('gone'), { name: 'NotAllowedError' });
      return { payload: [1, 2, 0, 0, 0, 0] };
    };
    await assert.rejects(other.client.reboot(false), (e) => e instanceof TransportFailure);
  });

  test('firmware goes in chunks with progress; a failed chunk aborts', async () => {
    const image = Uint8Array.from({ length: 200 }, (_, i) => i);
    const { client, unit } = await connect();
    unit.firmwareReenumerates = true;
    const progress = [];
    assert.equal(await client.writeFirmware(image, (n) => progress.push(n)), true);
    assert.deepEqual(progress, [55, 110, 165, 200]);
    const exact = await connect();
    await exact.client.writeFirmware(image.subarray(0, 165));
    assert.equal(exact.unit.sent(113).length, 3, 'no empty chunk after a whole last one');
    assert.deepEqual(Uint8Array.from(unit.firmwareImage.data), image);
    assert.deepEqual([...unit.sent(112)[0].payload], [...le32(200), ...le32(crc32(image))]);

    const failing = await connect();
    failing.unit.hooks[113] = (p) => (p[0] === 110 ? { status: 4 } : undefined);
    await assert.rejects(failing.client.writeFirmware(image), { status: 4 });
    assert.equal(failing.unit.sent(115).length, 1);
    assert.equal(failing.unit.sent(115)[0].payload.length, 0);
    assert.equal(failing.unit.sent(114).length, 0);
  });
});

test('replies arriving after the exchange was given up do not disturb the next one', async () => {
  const timers = new ManualTimers();
  const unit = new FakeUnit();
  const { client, device } = await connect(unit, { timers });
  const late = [];
  device.respond = (bytes) => late.push(unit.handle(bytes));
  const lost = client.ping([1]);
  lost.catch(() => {});
  await timers.advance(600);
  await assert.rejects(lost, { message: 'the device did not answer in time' });
  device.respond = (bytes, dev) => dev.input(unit.handle(bytes));
  for (const r of late) device.input(r);
  await flush();
  assert.deepEqual([...(await client.ping([2]))], [2]);
});

test('byte helpers: every byte source, the CRC-32 check value and little-endian fields', () => {
  const want = [1, 2, 3];
  const buffer = Uint8Array.from([9, 1, 2, 3]).buffer;
  for (const source of [Uint8Array.from(want), Uint8Array.from(want).buffer, new DataView(buffer, 1), want])
    assert.deepEqual([...toBytes(source)], want, Object.prototype.toString.call(source));
  assert.deepEqual([...toBytes(undefined)], []);
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  assert.equal(u32(Uint8Array.from(le32(0xfedcba98)), 0), 0xfedcba98);
  assert.equal(u16(Uint8Array.from(le16(0xbeef)), 0), 0xbeef);
});
