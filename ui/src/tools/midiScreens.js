// The MIDI monitor of the Device page and MIDI learn in the control editors, over
// one shared input manager.

import { backend, isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, showNotice, errorText } from '../store/index.js';
import { el } from '../widgets/dom.js';
import { actionButton, field, intField } from '../widgets/fields.js';
import { selectMenu } from '../widgets/popup.js';
import { queueConfigEdit } from '../frame/queue.js';
import { editFader, editKey, editPot, editPreset } from '../editor/defaults.js';
import { noteName } from '../editor/parts.js';
import {
  BANK_WAIT_MS,
  LearnJudge,
  MidiInputs,
  defaultOutput,
  isClockOrSensing,
  isOwnPort,
  learnPort,
  learnedAssignment,
  messageBytes,
  timeText,
} from './midiInputs.js';

const LOG_KEEP = 200;
const LOG_SHOWN = 40;

// The backend is chosen at start-up; the manager asks it on each call.
const live = {
  midiPorts: () => backend.midiPorts(),
  midiOpened: () => backend.midiOpened(),
  midiOpen: (p) => backend.midiOpen(p),
  midiClose: (p) => backend.midiClose(p),
  midiPoll: () => backend.midiPoll(),
};

export const midiInputs = new MidiInputs(live, { available: () => isDesktop() || Boolean(globalThis.navigator && navigator.requestMIDIAccess) });
midiInputs.onRedraw = () => {
  if (learn.target) requestRender();
};

function usbName() {
  return store.config?.usb?.name || 'KORVEN';
}

function unitChannel() {
  return store.config?.device?.midi_channel ?? 1;
}

export function recordText(r) {
  return r.channel ? `${msg('device.midi.ch', { n: r.channel })}  ${r.summary}` : r.summary;
}

export function stopMidiInputPoll() {
  midiInputs.stopPolling();
}

// --- the monitor ------------------------------------------------------------------------------

const monitor = {
  started: false,
  log: [],
  showClock: false,
  outputs: [],
  form: { port: null, kind: 'note_on', channel: null, number: 36, value: 127 },
  // Ports the user has just ticked or cleared while the app opens or closes them: the box keeps the
  // user's choice across renders until the answer comes.
  toggling: new Map(),
};

function monitorShown() {
  return Boolean(document.querySelector('.midi-monitor'));
}

function redrawLog() {
  const list = document.querySelector('.midi-log');
  if (list) list.replaceWith(logList());
  const hidden = document.querySelector('.midi-hidden');
  if (hidden) hidden.textContent = hiddenText();
}

async function refreshAll() {
  try {
    await midiInputs.refresh();
  } catch (error) {
    showNotice('error', errorText(error));
  }
  try {
    monitor.outputs = ((await backend.midiSendPorts()) ?? []).map((p) => (typeof p === 'string' ? p : p.name));
  } catch {
    monitor.outputs = [];
  }
  requestRender();
}

function startMonitor() {
  if (monitor.started) return;
  monitor.started = true;
  midiInputs.listen((batch) => {
    for (const r of batch) monitor.log.push({ ...r, sent: false });
    if (monitor.log.length > LOG_KEEP) monitor.log.splice(0, monitor.log.length - LOG_KEEP);
    if (monitorShown()) redrawLog();
    return false;
  });
  refreshAll();
}

function hiddenCount() {
  return monitor.showClock ? 0 : monitor.log.filter(isClockOrSensing).length;
}

function hiddenText() {
  const n = hiddenCount();
  return n > 0 ? msg('device.midi.hidden', { n }) : '';
}

function logList() {
  const visible = monitor.log.filter((r) => monitor.showClock || !isClockOrSensing(r));
  const rows = visible
    .slice(-LOG_SHOWN)
    .reverse()
    .map((r) =>
      el('div', { class: r.sent ? 'monitor-line sent' : 'monitor-line' }, [
        el('span', { class: 'midi-time', text: timeText(r.timestamp_ms ?? Date.now()) }),
        el('span', { class: 'midi-port', text: r.sent ? msg('device.midi.sentTo', { port: r.port }) : r.port ?? '' }),
        el('span', { class: 'midi-text', text: recordText(r) }),
      ]),
    );
  return el('div', { class: 'midi-log', role: 'log' }, rows);
}

async function toggleInput(name, on) {
  monitor.toggling.set(name, on);
  try {
    if (on) await midiInputs.start(name, 'monitor');
    else await midiInputs.stop(name, 'monitor');
    midiInputs.remember();
  } catch (error) {
    showNotice('error', errorText(error));
  } finally {
    if (monitor.toggling.get(name) === on) monitor.toggling.delete(name);
  }
  requestRender();
}

function inputTicked(name) {
  return monitor.toggling.has(name) ? monitor.toggling.get(name) : midiInputs.isOpen(name, 'monitor');
}

const SEND_KINDS = ['note_on', 'note_off', 'cc', 'program'];
const SEND_LABEL = { note_on: 'device.midi.send.noteOn', note_off: 'device.midi.send.noteOff', cc: 'device.midi.send.cc', program: 'device.midi.send.program' };
const NUMBER_LABEL = { note_on: 'device.midi.send.note', note_off: 'device.midi.send.note', cc: 'device.midi.send.cc', program: 'device.midi.send.program' };

// A sent note is written as the app writes the ones it receives: "C3 (60)".
const noteText = (note) => `${noteName(note)} (${note})`;

async function sendMessage() {
  const f = monitor.form;
  const port = f.port ?? defaultOutput(monitor.outputs, usbName());
  if (!port) return;
  const channel = f.channel ?? unitChannel();
  const bytes = messageBytes(f.kind, channel, f.number, f.value);
  try {
    await backend.midiSend(port, bytes);
  } catch (error) {
    showNotice('error', errorText(error));
    requestRender();
    return;
  }
  const summary = { note_on: `Note On ${noteText(f.number)} vel ${bytes[2]}`, note_off: `Note Off ${noteText(f.number)} vel 0`, cc: `CC ${f.number} = ${f.value}`, program: `Program Change ${f.number}` }[f.kind];
  monitor.log.push({ timestamp_ms: Date.now(), channel, kind: f.kind, summary, raw: bytes, port, sent: true });
  if (monitor.log.length > LOG_KEEP) monitor.log.splice(0, monitor.log.length - LOG_KEEP);
  redrawLog();
}

export function monitorSummary() {
  const open = [...midiInputs.roles.monitor];
  return open.length ? open.join(', ') : msg('device.midi.stopped');
}

export function renderMidiMonitor(container) {
  startMonitor();
  const box = el('div', { class: 'monitor midi-monitor' });
  const inputs = midiInputs.ports.length
    ? midiInputs.ports.map((name) =>
        el('label', { class: 'check' }, [
          el('input', { type: 'checkbox', checked: inputTicked(name), 'data-port': name, onChange: (e) => toggleInput(name, e.target.checked) }),
          el('span', { text: name }),
        ]),
      )
    : [el('span', { class: 'muted', text: msg('device.midi.noPorts') })];
  box.append(field(msg('device.midi.inputs'), [...inputs, actionButton(msg('device.midi.list'), () => refreshAll())]));

  const f = monitor.form;
  const chosen = f.port && monitor.outputs.includes(f.port) ? f.port : defaultOutput(monitor.outputs, usbName());
  box.append(
    field(msg('device.midi.send.to'), [
      monitor.outputs.length
        ? selectMenu(chosen, monitor.outputs.map((o) => [o, o]), (v) => {
            f.port = v;
            requestRender();
          }, false)
        : el('span', { class: 'muted', text: msg('device.midi.send.noPorts') }),
    ]),
  );
  const second =
    f.kind === 'note_on'
      ? field(msg('device.midi.send.velocity'), [intField(f.value, 1, 127, (v) => (f.value = v))])
      : f.kind === 'cc'
        ? field(msg('device.midi.send.value'), [intField(f.value, 0, 127, (v) => (f.value = v))])
        : null;
  box.append(
    field(msg('device.midi.send.message'), [
      selectMenu(f.kind, SEND_KINDS.map((k) => [k, msg(SEND_LABEL[k])]), (v) => {
        f.kind = v;
        if (v === 'note_on' && f.value < 1) f.value = 1;
        requestRender();
      }, false),
    ]),
    field(msg('device.midi.send.channel'), [intField(f.channel ?? unitChannel(), 1, 16, (v) => (f.channel = v))]),
    field(msg(NUMBER_LABEL[f.kind]), [intField(f.number, 0, 127, (v) => (f.number = v))]),
    second,
    el('div', { class: 'row' }, [actionButton(msg('device.midi.send.go'), () => sendMessage(), { disabled: !chosen })]),
  );
  box.append(
    el('label', { class: 'check' }, [
      el('input', {
        type: 'checkbox',
        checked: monitor.showClock,
        onChange: (e) => {
          monitor.showClock = e.target.checked;
          redrawLog();
        },
      }),
      el('span', { text: msg('device.midi.showClock') }),
    ]),
    el('span', { class: 'muted midi-hidden', text: hiddenText() }),
    logList(),
  );
  container.append(box);
}

// --- learning -------------------------------------------------------------------------------------

const learn = {
  target: null, // { kind, id, preset }
  openedPort: null,
  judge: null,
  stopListening: null,
  timer: null,
  error: null,
};

function nonOwnOpen() {
  return midiInputs.opened().filter((p) => !isOwnPort(p, usbName()));
}

async function stopLearning() {
  if (learn.stopListening) learn.stopListening();
  learn.stopListening = null;
  if (learn.timer !== null) clearInterval(learn.timer);
  learn.timer = null;
  const opened = learn.openedPort;
  learn.target = null;
  learn.judge = null;
  learn.openedPort = null;
  if (opened) await midiInputs.stop(opened, 'learn').catch(() => {});
}

function applyTaken(record) {
  const t = learn.target;
  const { fields, text } = learnedAssignment(record, t.kind, unitChannel());
  queueConfigEdit((c) => {
    const preset = editPreset(c, t.preset);
    const r = t.kind === 'fader' ? editFader(preset, Number(t.id)) : t.kind === 'pot' ? editPot(preset, Number(t.id)) : editKey(preset, t.id);
    Object.assign(r, fields);
  });
  showNotice('info', msg(text.key, text.params));
  stopLearning();
  requestRender();
}

function stillWanted() {
  const t = learn.target;
  const s = store.selection;
  return Boolean(t && s && s.kind === t.kind && s.ids.length === 1 && s.ids[0] === t.id && store.editingPreset === t.preset && nonOwnOpen().length > 0);
}

async function startLearning(kind, id) {
  learn.error = null;
  try {
    if (midiInputs.ports.length === 0) await midiInputs.refresh();
  } catch (error) {
    learn.error = errorText(error);
    requestRender();
    return;
  }
  await stopLearning();
  let opened = null;
  const choice = learnPort(midiInputs, usbName());
  if (choice.error) {
    learn.error = msg(choice.error);
    requestRender();
    return;
  }
  if (choice.port) {
    const port = choice.port;
    try {
      await midiInputs.start(port, 'learn');
    } catch (error) {
      learn.error = errorText(error);
      requestRender();
      return;
    }
    opened = port;
  }
  learn.target = { kind, id: String(id), preset: store.editingPreset };
  learn.openedPort = opened;
  learn.judge = new LearnJudge(kind === 'key' ? 'key' : 'cc', usbName());
  learn.stopListening = midiInputs.listen((batch) => {
    if (!learn.judge) return false;
    const before = learn.judge.ignored;
    for (const r of batch) {
      const taken = learn.judge.feed(r, Date.now());
      if (taken) {
        applyTaken(taken);
        return true;
      }
    }
    return learn.judge !== null && learn.judge.ignored !== before;
  });
  learn.timer = setInterval(() => {
    if (!learn.judge) return;
    if (!stillWanted()) {
      stopLearning().then(() => requestRender());
      return;
    }
    const taken = learn.judge.expire(Date.now());
    if (taken) applyTaken(taken);
  }, BANK_WAIT_MS / 8);
  requestRender();
}

async function switchLearnPort(port) {
  const before = learn.openedPort;
  try {
    await midiInputs.start(port, 'learn');
    learn.openedPort = port;
    if (before && before !== port) await midiInputs.stop(before, 'learn');
  } catch (error) {
    showNotice('error', errorText(error));
  }
  requestRender();
}

function ignoredText() {
  const j = learn.judge;
  if (!j || !j.ignored) return msg('learn.nothing');
  const what = recordText(j.ignored.record).replace('  ', ' ');
  return j.ignored.own ? msg('learn.ignored.own', { what, port: j.ignored.record.port }) : msg('learn.ignored', { what });
}

export function midiLearnButton(kind, id) {
  if (kind === 'softkey' || !midiInputs.available()) return null;
  const t = learn.target;
  const mine = t && t.kind === kind && t.id === String(id);
  if (!mine) {
    return el('span', { class: 'learn' }, [
      actionButton(msg('learn.start'), () => startLearning(kind, id)),
      learn.error ? el('span', { class: 'field-error', role: 'alert', text: learn.error }) : null,
    ]);
  }
  const others = midiInputs.ports.filter((p) => !isOwnPort(p, usbName()));
  return el('div', { class: 'learn waiting', 'data-learning': `${kind}:${id}` }, [
    el('strong', { text: kind === 'key' ? msg('learn.waiting.key') : msg('learn.waiting.cc') }),
    el('span', { class: 'muted', text: msg('learn.listening', { ports: nonOwnOpen().join(', ') }) }),
    learn.openedPort && others.length > 1 ? selectMenu(learn.openedPort, others.map((p) => [p, p]), (p) => switchLearnPort(p), false) : null,
    actionButton(msg('learn.cancel'), () => stopLearning().then(() => requestRender())),
    el('span', { class: 'learn-ignored muted', text: ignoredText() }),
  ]);
}
