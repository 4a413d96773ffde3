// MIDI inputs shared by the monitor and learning; what learning takes from each message.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { BANK_WAIT_MS, LearnJudge, MidiInputs, defaultOutput, isOwnPort, learnPort, learnedAssignment, messageBytes } from '../src/tools/midiInputs.js';
import { describeMidi } from '../src/web/webMidi.js';
import { msg } from '../src/messages/index.js';

const record = (port, bytes) => ({ port, raw: bytes, timestamp_ms: 0, ...describeMidi(bytes) });
const APP = 'Synth Out';

test('the unit’s own port names', () => {
  const cases = [
    ['KORVEN', true],
    ['KORVEN (2)', true],
    ["2- KORVEN''", true],
    ['12- KORVEN (3)', true],
    ['KORVEN Tobrin Virtual', true],
    ['KORVEN Tobrin Virtual (2)', true],
    ['KORVEN MIDI 1', false],
    ['My KORVEN', false],
    ['KORVEN(2)', false],
    [APP, false],
  ];
  for (const [name, own] of cases) assert.equal(isOwnPort(name), own, name);
  assert.equal(isOwnPort('Desk A (2)', 'Desk A'), true);
  assert.equal(isOwnPort('KORVEN', 'Desk A'), false);
});

test('learning decides per message what it takes', () => {
  // [target kind, messages, index of the taken one or null, ignored text]
  const cases = [
    ['cc', [record(APP, [0x90, 60, 100]), record(APP, [0xb2, 7, 64])], 1, 'Note On C3 (60) vel 100'],
    ['cc', [record('KORVEN (2)', [0xb0, 1, 1])], null, 'own:CC 1 = 1'],
    ['cc', [record(APP, [0xf8]), record(APP, [0x90, 1, 1]), record(APP, [0xfe])], null, 'Note On C#-2 (1) vel 1'],
    ['cc', [record('KORVEN', [0xb0, 1, 1]), record(APP, [0x90, 1, 1])], null, 'own:CC 1 = 1'],
    ['cc', [record(APP, [0xb0, 0, 1]), record(APP, [0xb0, 0, 2])], 0, null],
    ['cc', [record(APP, [0xb0, 0, 1]), record(APP, [0xb0, 7, 2])], 0, null],
    ['cc', [record(APP, [0xb0, 0, 1]), record(APP, [0xc0, 4])], null, 'Program Change 4'],
    ['key', [record(APP, [0xb0, 0, 1]), record(APP, [0xc0, 4])], 1, null],
    ['key', [record(APP, [0xb0, 0, 1]), record(APP, [0xb0, 32, 0]), record(APP, [0xc0, 9])], 2, null],
    ['key', [record(APP, [0x90, 36, 127])], 0, null],
    ['key', [record(APP, [0xe0, 0, 64]), record(APP, [0xc0, 2])], 1, 'Pitch Bend 8192'],
  ];
  for (const [kind, messages, taken, ignored] of cases) {
    const judge = new LearnJudge(kind);
    let got = null;
    for (const m of messages) {
      got = judge.feed(m, 0);
      if (got) break;
    }
    const label = `${kind}: ${messages.map((m) => m.summary).join(', ')}`;
    assert.equal(got, taken === null ? null : messages[taken], label);
    const seen = judge.ignored ? `${judge.ignored.own ? 'own:' : ''}${judge.ignored.record.summary}` : null;
    assert.equal(seen, ignored, label);
  }
});

test('a lone bank select is taken once 400 ms pass without another message', () => {
  const judge = new LearnJudge('cc');
  const bank = record(APP, [0xb0, 0, 5]);
  assert.equal(judge.feed(bank, 1000), null);
  assert.equal(judge.expire(1000 + BANK_WAIT_MS - 1), null);
  assert.equal(judge.expire(1000 + BANK_WAIT_MS), bank);
  assert.equal(judge.expire(5000), null);
  assert.deepEqual(learnedAssignment(bank, 'fader', 1).fields, { cc: 0, channel: 0 });
});

test('what a taken message assigns, with the unit’s own channel stored as 0', () => {
  const cases = [
    [[0xb2, 7, 64], 'fader', 1, { cc: 7, channel: 3 }, 'CC 7 on channel 3'],
    [[0xb0, 7, 64], 'pot', 1, { cc: 7, channel: 0 }, 'CC 7 on channel 1'],
    [[0x99, 36, 100], 'key', 1, { mode: 'note', note: 36, channel: 10 }, 'Note 36 on channel 10'],
    [[0xc4, 9], 'key', 5, { mode: 'program', program: 9, channel: 0 }, 'Program 9 (10) on channel 5'],
    [[0xb0, 20, 1], 'key', 2, { mode: 'cc', cc: 20, channel: 1 }, 'CC 20 on channel 1'],
  ];
  const texts = { 'learn.done.cc': 'CC {n} on channel {ch}', 'learn.done.note': 'Note {n} on channel {ch}', 'learn.done.program': 'Program {n} ({shown}) on channel {ch}' };
  for (const [bytes, kind, unitChannel, fields, text] of cases) {
    const got = learnedAssignment(record(APP, bytes), kind, unitChannel);
    assert.deepEqual(got.fields, fields, text);
    let shown = texts[got.text.key];
    for (const [k, v] of Object.entries(got.text.params)) shown = shown.replace(`{${k}}`, String(v));
    assert.equal(shown, text);
  }
});

function fakeBackend(ports, opened = []) {
  const calls = [];
  const state = { ports, opened: [...opened], batches: [] };
  return {
    calls,
    state,
    midiPorts: async () => state.ports,
    midiOpened: async () => state.opened,
    midiOpen: async (p) => {
      calls.push(['open', p]);
      if (p === 'broken') throw new Error('no');
      state.opened.push(p);
    },
    midiClose: async (p) => {
      calls.push(['close', p]);
      state.opened = p === null ? [] : state.opened.filter((x) => x !== p);
    },
    midiPoll: async () => state.batches.shift() ?? [],
  };
}

test('learning listens on another program’s port, or says why it cannot', async () => {
  const cases = [
    [[], [], { port: null, error: 'No MIDI input on this computer' }],
    [['KORVEN', 'KORVEN Tobrin Virtual'], [], { port: null, error: "No MIDI input but KORVEN's own" }],
    [['KORVEN', 'korven thru', APP], [], { port: APP, error: null }],
    [['KORVEN', 'korven thru'], [], { port: 'korven thru', error: null }],
    [['KORVEN', APP], [APP], { port: null, error: null }],
  ];
  for (const [ports, opened, want] of cases) {
    const inputs = new MidiInputs(fakeBackend(ports, opened));
    await inputs.refresh();
    inputs.stopPolling();
    const { port, error } = learnPort(inputs);
    assert.deepEqual({ port, error: error && msg(error) }, want, ports.join(','));
  }
});

test('ports stay open while either role holds them; a changed list reopens the rest', async () => {
  const backend = fakeBackend(['A', 'B', 'broken']);
  const inputs = new MidiInputs(backend, { interval: 1e9 });
  await inputs.refresh();
  await inputs.start('A', 'monitor');
  await inputs.start('A', 'learn');
  assert.deepEqual(backend.calls, [['open', 'A']]);
  await inputs.stop('A', 'learn');
  assert.deepEqual(inputs.opened(), ['A']);
  assert.equal(backend.calls.length, 1);
  await inputs.stop('A', 'monitor');
  assert.deepEqual(backend.calls.at(-1), ['close', 'A']);
  assert.equal(inputs.timer, null);

  await inputs.start('A', 'monitor');
  inputs.roles.learn.add('broken');
  backend.state.ports = ['A', 'broken', 'C'];
  backend.calls.length = 0;
  await inputs.refresh();
  assert.deepEqual(backend.calls, [['close', null], ['open', 'A'], ['open', 'broken']]);
  assert.deepEqual(inputs.opened(), ['A']);
  backend.state.ports = ['C'];
  await inputs.refresh();
  assert.deepEqual(inputs.opened(), []);
  assert.equal(inputs.timer, null);
});

test('a poll hands batches to listeners; a failed poll empties both roles', async () => {
  const backend = fakeBackend(['A']);
  const inputs = new MidiInputs(backend, { interval: 1e9 });
  await inputs.start('A', 'monitor');
  const seen = [];
  let redraws = 0;
  inputs.onRedraw = () => redraws++;
  const stop = inputs.listen((batch) => (seen.push(...batch), true));
  backend.state.batches.push([record('A', [0x90, 1, 1])]);
  await inputs.pollOnce();
  await inputs.pollOnce();
  assert.deepEqual([seen.length, redraws], [1, 1]);
  stop();
  backend.midiPoll = async () => {
    throw new Error('gone');
  };
  await inputs.pollOnce();
  assert.deepEqual([inputs.opened(), inputs.timer], [[], null]);
});

test('the sender builds one channel message and picks the unit’s output first', () => {
  assert.deepEqual(messageBytes('note_on', 1, 36, 127), [0x90, 36, 127]);
  assert.deepEqual(messageBytes('note_on', 16, 60, 0), [0x9f, 60, 1]);
  assert.deepEqual(messageBytes('note_off', 3, 60, 99), [0x82, 60, 0]);
  assert.deepEqual(messageBytes('cc', 2, 7, 64), [0xb1, 7, 64]);
  assert.deepEqual(messageBytes('program', 10, 5, 0), [0xc9, 5]);
  assert.equal(defaultOutput([APP, 'KORVEN Tobrin Virtual', 'KORVEN MIDI'], 'KORVEN'), 'KORVEN MIDI');
  assert.equal(defaultOutput([APP, 'Desk'], 'Desk'), 'Desk');
  assert.equal(defaultOutput([APP, 'KORVEN Tobrin Virtual']), APP);
  assert.equal(defaultOutput([]), null);
});
