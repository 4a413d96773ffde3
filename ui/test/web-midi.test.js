// The MIDI monitor over Web MIDI: records as the desktop answers them, port names, what may be sent.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { WebMidi, describeMidi, sendRefusal, uniqueNames } from '../src/web/webMidi.js';

test('received messages read as the desktop monitor reads them', () => {
  const cases = [
    [[0x80, 60, 64], 'note_off', 'Note Off C3 (60) vel 64', 1],
    [[0x91, 61, 0], 'note_off', 'Note Off C#3 (61) (vel 0)', 2],
    [[0x9f, 0, 100], 'note_on', 'Note On C-2 (0) vel 100', 16],
    [[0xa0, 127, 5], 'aftertouch', 'Aftertouch G8 (127) 5', 1],
    [[0xb2, 7, 100], 'cc', 'CC 7 = 100', 3],
    [[0xc0, 5], 'program', 'Program Change 5', 1],
    [[0xd0, 9], 'channel_pressure', 'Channel Pressure 9', 1],
    [[0xe0, 0, 64], 'pitch_bend', 'Pitch Bend 8192', 1],
    [[0xf0, 1, 2, 0xf7], 'sysex', 'SysEx, 4 bytes', null],
    [[0xf8], 'clock', 'Clock', null],
    [[0xfe], 'active_sensing', 'Active Sensing', null],
    [[0xf2, 1, 2], 'other', '[F2, 01, 02]', null],
    [[], 'empty', 'empty message', null],
  ];
  for (const [bytes, kind, summary, channel] of cases) assert.deepEqual(describeMidi(bytes), { kind, summary, channel }, summary);
});

test('only one channel message is sent, with the reason it is not', () => {
  const cases = [
    [[0x90, 60, 100], null],
    [[0xc3, 7], null],
    [[], 'empty'],
    [[0xf8], 'status 0xF8'],
    [[0x40, 1], 'status 0x40'],
    [[0x90, 60], '2 bytes where 3 are needed'],
    [[0xd0, 1, 2], '3 bytes where 2 are needed'],
    [[0xb0, 7, 128], 'a data byte above 127'],
  ];
  for (const [bytes, reason] of cases) assert.equal(sendRefusal(bytes), reason, JSON.stringify(bytes));
});

test('equal port names are told apart; unnamed ports are left out', () => {
  const names = uniqueNames([{ name: 'A' }, { name: '' }, { name: 'A (2)' }, { name: 'A' }, { name: 'A' }]).map(([n]) => n);
  assert.deepEqual(names, ['A', 'A (2)', "A (2)'", 'A (3)']);
});

class FakePort extends EventTarget {
  constructor(name) {
    super();
    this.name = name;
    this.sent = [];
  }
  send(bytes) {
    this.sent.push(bytes);
  }
  play(data) {
    const e = new Event('midimessage');
    e.data = Uint8Array.from(data);
    this.dispatchEvent(e);
  }
}

test('the monitor opens inputs by name, keeps 1000 records and sends on outputs', async () => {
  const input = new FakePort('Keys');
  const output = new FakePort('Synth');
  let asked = 0;
  const midi = new WebMidi({
    requestAccess: async (options) => {
      asked++;
      assert.deepEqual(options, { sysex: false });
      return { inputs: new Map([['i', input]]), outputs: new Map([['o', output]]) };
    },
    now: () => 5,
  });
  assert.deepEqual(await midi.ports(), ['Keys']);
  await assert.rejects(midi.openPort('Pads'), { message: 'No MIDI input called Pads' });
  await midi.openPort('Keys');
  await midi.openPort('Keys');
  for (let i = 0; i < 1005; i++) input.play([0x90, i % 128, 1]);
  const records = midi.poll();
  assert.equal(records.length, 1000);
  assert.deepEqual(records.at(-1), { timestamp_ms: 5, channel: 1, kind: 'note_on', summary: 'Note On C7 (108) vel 1', raw: [0x90, 108, 1], port: 'Keys' });
  assert.deepEqual(midi.opened(), ['Keys']);
  midi.closePort(null);
  input.play([0x90, 1, 1]);
  assert.deepEqual(midi.poll(), []);
  await assert.rejects(midi.send('Synth', [0x90, 60]), { message: 'Not a MIDI message the monitor sends: 2 bytes where 3 are needed' });
  await assert.rejects(midi.send('Nowhere', [0x90, 60, 1]), { message: 'No MIDI output called Nowhere' });
  await midi.send('Synth', [0x90, 60, 1]);
  assert.deepEqual(output.sent, [[0x90, 60, 1]]);
  assert.equal(asked, 1, 'access is asked once');
});
