// The OSC page: the configuration's `osc` section and the mapping document, the
// bridge's state, its traffic and its counters.

import { backend, isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, showPage, select, showNotice, errorText, takeMappingDraft } from '../store/index.js';
import { el, listen } from '../widgets/dom.js';
import { actionButton, field, intField, onOffSwitch, removeButton, section, validatedText, colorField, unitField } from '../widgets/fields.js';
import { nameSelect, selectMenu } from '../widgets/popup.js';
import { categoryTabs, saveCategory } from '../widgets/categories.js';
import { keyIds, keyNumber } from '../widgets/geometry.js';
import { queueConfigEdit, queueMappingEdit } from '../frame/queue.js';
import { busyIdle, runBusy } from '../frame/busy.js';
import { confirmYes } from '../frame/dialogs.js';
import { selectedDevice } from '../frame/devices.js';
import { pollOscState } from '../panel/oscPoll.js';
import { shownPath } from '../presets/presetNames.js';
import {
  BUILTIN_ADDRESSES,
  TEMPLATE_KINDS,
  configPrefix,
  deleteQuestion,
  destinationNameProblem,
  destinationText,
  foldValueFormat,
  isLocalHost,
  looksLikeQlab,
  messagesUsing,
  newDestination,
  parseSource,
  prefixProblem,
  readHost,
  readPasscode,
  renameDestination,
  templateAddressProblem,
  templateOf,
} from './oscRules.js';

export const BRIDGE_LOG_MS = 200;
export const TRAFFIC_MS = 250;
export const STATS_MS = 1000;
const MONITOR_KEEP = 400;
const MONITOR_SHOWN = 200;
const RECEIVED_KEEP = 200;
const LOG_KEEP = 300;

const page = {
  monitor: [],
  paused: false,
  accepted: [],
  rejected: [],
  log: [],
  stats: null,
  listenAddresses: undefined,
  openRow: null,
  learning: null, // feedback index whose address the next received line gives
};

// The three polls: their timers, and whether a log or traffic answer is still awaited.
const polls = { log: null, traffic: null, stats: null, logBusy: false, trafficBusy: false };

function keep(list, items, max) {
  list.push(...items);
  if (list.length > max) list.splice(0, list.length - max);
}

function addMonitor(lines) {
  if (page.paused || lines.length === 0) return;
  keep(page.monitor, lines, MONITOR_KEEP);
}

// --- polls ----------------------------------------------------------------------------------

async function pollLog() {
  if (polls.logBusy) return;
  polls.logBusy = true;
  try {
    const lines = await backend.bridgeLog();
    if (Array.isArray(lines) && lines.length) {
      keep(page.log, lines, LOG_KEEP);
      addMonitor(lines);
      redrawMonitor();
    }
  } catch {
    stopBridgeLogPoll();
  } finally {
    polls.logBusy = false;
  }
}

async function pollTraffic() {
  if (polls.trafficBusy) return;
  polls.trafficBusy = true;
  try {
    const answer = await backend.oscPoll();
    const accepted = answer?.accepted ?? [];
    const rejected = answer?.rejected ?? [];
    if (accepted.length || rejected.length) {
      keep(page.accepted, accepted, RECEIVED_KEEP);
      keep(page.rejected, rejected, RECEIVED_KEEP);
      addMonitor([...accepted.map((m) => `received  ${m}`), ...rejected.map((m) => `rejected  ${m}`)]);
      if (page.learning !== null) learnFrom(accepted.concat(rejected));
      redrawMonitor();
    }
  } catch {
    // the next turn asks again
  } finally {
    polls.trafficBusy = false;
  }
}

export function stopBridgeLogPoll() {
  if (polls.log !== null) clearInterval(polls.log);
  polls.log = null;
}

export function stopOscTrafficPoll() {
  if (polls.traffic !== null) clearInterval(polls.traffic);
  polls.traffic = null;
}

function stopStatsPoll() {
  if (polls.stats !== null) clearInterval(polls.stats);
  polls.stats = null;
}

function startPolls() {
  if (!isDesktop()) return;
  if (polls.log === null) polls.log = setInterval(pollLog, BRIDGE_LOG_MS);
  if (polls.traffic === null) polls.traffic = setInterval(pollTraffic, TRAFFIC_MS);
}

// The monitor's lines change without a full render: only its list is replaced.
function redrawMonitor() {
  const list = document.querySelector('.monitor-lines');
  if (!list) return;
  list.replaceChildren(...monitorRows());
  list.scrollTop = list.scrollHeight;
}

function monitorRows() {
  return page.monitor.slice(-MONITOR_SHOWN).map((line) => {
    const at = line.indexOf(' ');
    const word = at < 0 ? line : line.slice(0, at);
    const rest = at < 0 ? '' : line.slice(at).trimStart();
    return el('div', { class: 'monitor-line' }, [el('span', { class: 'monitor-verb', text: word.padEnd(9, ' ') }), el('span', { class: 'monitor-rest', text: rest })]);
  });
}

function learnFrom(lines) {
  for (const line of lines) {
    const word = String(line)
      .split(/\s+/)
      .find((w) => w.startsWith('/'));
    if (!word) continue;
    const index = page.learning;
    page.learning = null;
    queueMappingEdit((m) => {
      m.feedback[index].address = word;
    });
    requestRender();
    return;
  }
}

// --- small helpers ----------------------------------------------------------------------------

function oscConfig() {
  return store.config?.osc ?? {};
}

function oscOn() {
  return Boolean(oscConfig().enabled);
}

function editOsc(change) {
  queueConfigEdit((c) => {
    c.osc = c.osc ?? {};
    change(c.osc);
  });
}

function clockText(ms) {
  const d = new Date(Number(ms));
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function deviceName() {
  const d = selectedDevice();
  return d ? d.name : '';
}

function reportFor(prefix) {
  return [...(store.mappingReport?.errors ?? []), ...(store.mappingReport?.warnings ?? [])].filter((i) => String(i.path ?? '') === prefix || String(i.path ?? '').startsWith(`${prefix}.`));
}

function problemsAs(prefix, cls) {
  const list = reportFor(prefix);
  return list.length ? el('ul', { class: cls }, list.map((i) => el('li', { class: 'field-error', text: i.message }))) : null;
}

function problems(prefix) {
  return problemsAs(prefix, 'target-problem');
}

function issueWhere(path, mapping) {
  let m = /^binding\[(\d+)\]/.exec(path);
  if (m) {
    const b = mapping.binding?.[Number(m[1])];
    return b ? `${sourceName(b.source)} ${b.address || ''}`.trim() : path;
  }
  m = /^target\[(\d+)\]/.exec(path);
  if (m) {
    const t = mapping.target?.[Number(m[1])];
    return msg('osc.issue.target', { name: t && t.name ? t.name : m[1] });
  }
  m = /^template\[(\d+)\]/.exec(path);
  if (m) {
    const t = mapping.template?.[Number(m[1])];
    return msg('osc.issue.template', { kind: t ? t.kind : m[1] });
  }
  if (path.startsWith('receive') || path.startsWith('feedback')) return msg('osc.issue.receive');
  if (path.startsWith('output')) return msg('osc.issue.output');
  return path;
}

export function sourceName(source) {
  const p = parseSource(source);
  if (!p) return String(source ?? '');
  if (p.kind === 'fader') return msg('source.fader', { n: p.n });
  if (p.kind === 'pot') return msg('source.pot', { n: p.n });
  if (p.kind === 'softkey') return msg('source.softkey', { n: p.n });
  return keyName(p.id);
}

function keyName(id) {
  const m = /^(pad|fn|ch):/.exec(id);
  if (!m) return id;
  if (m[1] === 'pad') return `Pad ${keyNumber(id)}`;
  return `${m[1] === 'fn' ? 'Fn' : 'Ch'} ${id.split(':')[1]}`;
}

// --- Send ----------------------------------------------------------------------------------------

function statusText() {
  if (!store.connection) return msg('osc.status.idleNoUnit');
  const s = store.osc ?? {};
  if (s.error) return msg('osc.state.error', { error: s.error });
  if (!oscOn()) return msg('osc.status.off');
  const n = 1 + (store.mapping.target ?? []).length;
  if (s.running) return n === 1 ? msg('osc.status.sendingOne', { device: deviceName() }) : msg('osc.status.sending', { n, device: deviceName() });
  return msg('osc.status.idle', { device: deviceName() });
}

function targetRecord(name) {
  return (store.osc?.targets ?? []).find((t) => (t.name ?? '') === (name ?? '')) ?? null;
}

function resultLine(name) {
  const r = targetRecord(name);
  if (!r) return msg('osc.sent.never');
  if (r.error) return msg('osc.sent.failed', { time: clockText(r.at_ms), error: r.error });
  const sent = msg('osc.sent.at', { time: clockText(r.at_ms) });
  const answer = { accepted: 'osc.qlab.accepted', wrong_passcode: 'osc.qlab.wrong', failed: 'osc.qlab.failed' }[r.connect];
  return answer ? `${sent} · ${msg(answer)}` : sent;
}

function dotState(name) {
  const r = targetRecord(name);
  if (!r) return 'none';
  if (r.error || r.connect === 'wrong_passcode' || r.connect === 'failed') return 'error';
  return store.osc?.running ? 'ok on' : 'ok';
}

function sendTest(name) {
  runBusy(async () => {
    try {
      await backend.oscTestTarget(name || null);
    } finally {
      await pollOscState();
      setTimeout(() => pollOscState(), 400);
      requestRender();
    }
  });
}

function destinationRow(key, name, host, port, editor) {
  const open = page.openRow === key;
  const summary = el('button', {
    type: 'button',
    class: 'target-summary',
    'aria-expanded': open ? 'true' : 'false',
    'data-destination': name || 'main',
    onClick: () => {
      page.openRow = open ? null : key;
      requestRender();
    },
  }, [
    el('span', { class: `osc-chip ${dotState(name)}` }),
    el('strong', { text: name || msg('osc.group') }),
    el('span', { class: 'muted', text: `${host}:${port}` }),
    !oscOn() ? el('span', { class: 'muted', text: msg('osc.status.off') }) : !store.connection ? el('span', { class: 'muted', text: msg('osc.target.notConnected') }) : null,
  ]);
  const rows = [summary];
  if (isDesktop() && store.connection) {
    rows.push(
      el('div', { class: 'row target-result' }, [
        el('span', { class: 'result-line', text: resultLine(name) }),
        actionButton(msg('osc.test'), () => sendTest(name), { disabled: !store.osc?.running }),
      ]),
    );
  }
  if (open) rows.push(editor());
  return el('div', { class: 'target-row', 'data-row': String(key) }, rows);
}

function mainEditor() {
  const o = oscConfig();
  const recv = o.recv_port;
  const hostField = validatedText(o.host ?? '127.0.0.1', (text) => {
    const r = readHost(text);
    editOsc((c) => {
      c.host = r.host;
      if (r.port !== null && r.port !== c.recv_port) c.send_port = r.port;
    });
  }, {
    maxLength: 63,
    placeholder: '127.0.0.1',
    validate: (text) => {
      const r = readHost(text);
      if (r.error) return r.error;
      if (r.port !== null && r.port === recv) return msg('valid.samePort');
      return null;
    },
  });
  const portField = intField(o.send_port ?? 9000, 1, 65535, (v) => {
    if (v === recv) {
      showNotice('error', msg('valid.samePort'));
      requestRender();
      return;
    }
    editOsc((c) => (c.send_port = v));
  });
  return el('div', { class: 'target-edit' }, [
    field(msg('map.col.host'), [hostField]),
    field(msg('map.col.port'), [portField]),
    field(msg('osc.protocol'), [el('span', { text: msg('osc.udp') })]),
  ]);
}

function targetEditor(index) {
  const t = store.mapping.target[index];
  const name = validatedText(t.name, (text) => {
    const to = text.trim();
    queueMappingEdit((m) => renameDestination(m, m.target[index].name, to));
  }, { maxLength: 32, placeholder: msg('osc.namePlaceholder'), validate: (text) => destinationNameProblem(text, store.mapping.target, index) });
  const host = validatedText(t.host, (text) => {
    const r = readHost(text);
    queueMappingEdit((m) => {
      m.target[index].host = r.host;
      if (r.port !== null) m.target[index].port = r.port;
    });
  }, { maxLength: 253, validate: (text) => readHost(text).error });
  const port = intField(t.port, 1, 65535, (v) => queueMappingEdit((m) => (m.target[index].port = v)));
  const passcode = validatedText(t.passcode ?? '', (text) => {
    const r = readPasscode(text);
    queueMappingEdit((m) => (m.target[index].passcode = r.passcode));
  }, { maxLength: 8, placeholder: msg('osc.passcode.none'), validate: (text) => readPasscode(text).error });
  const qlabHint = isDesktop() && oscOn() && looksLikeQlab(t) && !t.passcode ? el('p', { class: 'field-error', text: msg('osc.qlab.needsPasscode') }) : null;
  return el('div', { class: 'target-edit' }, [
    field(msg('map.name'), [name]),
    field(msg('map.col.host'), [host]),
    field(msg('map.col.port'), [port]),
    field(msg('osc.protocol'), [el('span', { text: msg('osc.udp') })]),
    field(msg('osc.bundle'), [onOffSwitch(Boolean(t.bundle), (on) => queueMappingEdit((m) => (m.target[index].bundle = on)))]),
    field(msg('osc.passcode'), [passcode], msg('osc.passcode.hint')),
    qlabHint,
    el('div', { class: 'row' }, [actionButton(msg('map.delete'), () => deleteDestination(index))]),
    problems(`target[${index}]`),
  ]);
}

async function deleteDestination(index) {
  // A rename committed by this very click lands first: the question and the delete then use the new name.
  await busyIdle();
  const name = store.mapping.target?.[index]?.name;
  if (name === undefined) return;
  const question = deleteQuestion(messagesUsing(store.mapping, name), name);
  if (question && !(await confirmYes(question, msg('map.delete')))) return;
  page.openRow = null;
  queueMappingEdit((m) => {
    const at = m.target.findIndex((t) => t.name === name);
    if (at >= 0) m.target.splice(at, 1);
  });
}

function destinationsSection(body) {
  const o = oscConfig();
  const targets = store.mapping.target ?? [];
  body.append(
    el('p', { class: 'section-summary muted' }, [
      `${o.host ?? '127.0.0.1'}:${o.send_port ?? 9000}`,
      targets.length === 0 ? '' : ` ${targets.length === 1 ? msg('osc.moreOne') : msg('osc.moreCount', { n: targets.length })}`,
    ]),
  );
  const list = el('div', { class: 'target-list' });
  body.append(list);
  list.append(destinationRow('main', '', o.host ?? '127.0.0.1', o.send_port ?? 9000, mainEditor));
  targets.forEach((t, i) => list.append(destinationRow(i, t.name, t.host, t.port, () => targetEditor(i))));
  body.append(
    actionButton(msg('osc.addTarget'), () => {
      const made = newDestination(store.mapping);
      page.openRow = targets.length;
      queueMappingEdit((m) => {
        m.target = m.target ?? [];
        m.target.push(made);
      });
    }),
  );
}

const VALUE_CHOICES = [
  ['float', 'value.float'],
  ['int', 'value.int'],
  ['int7', 'osc.tpl.value.int7'],
  ['raw14', 'osc.tpl.value.raw14'],
  ['raw', 'osc.tpl.value.raw'],
  ['bool', 'value.bool'],
  ['string', 'value.string'],
  ['none', 'osc.tpl.noArg'],
];

function templateValue(t) {
  const first = (t.args ?? [])[0];
  if (!first) return 'none';
  return 'value' in first ? first.value : 'none';
}

function editTemplate(kind, change) {
  queueMappingEdit((m) => {
    foldValueFormat(m);
    const t = templateOf(m, kind);
    if (t) change(t, m);
  });
}

function destinationChoices(current) {
  const names = (store.mapping.target ?? []).map((t) => [t.name, t.name]);
  const out = [['', msg('osc.group')], ...names];
  if (current && !names.some(([n]) => n === current)) out.push([current, msg('osc.target.missing', { name: current })]);
  return out;
}

function templateRows(kind) {
  const t = templateOf(store.mapping, kind);
  if (!t) return [];
  const name = msg(`osc.tpl.kind.${kind}`);
  const value = templateValue(t);
  const address = validatedText(t.address, (text) => editTemplate(kind, (x) => (x.address = text.trim())), {
    mono: true,
    maxLength: 255,
    placeholder: BUILTIN_ADDRESSES[kind] ?? '',
    validate: templateAddressProblem,
  });
  const part = (key) => msg('name.of', { control: name, part: msg(key) });
  address.querySelector('input').setAttribute('aria-label', part('map.address'));
  const row = el('tr', { 'data-template': kind }, [
    el('td', {}, [onOffSwitch(t.enabled !== false, (on) => editTemplate(kind, (x) => (x.enabled = on)), undefined, name), ' ', el('span', { text: name })]),
    el('td', {}, [address]),
    el('td', {}, [
      nameSelect(selectMenu(value, VALUE_CHOICES.map(([v, k]) => [v, msg(k)]), (v) =>
        editTemplate(kind, (x) => {
          x.args = v === 'none' ? [] : [{ value: v }, ...(x.args ?? []).slice(1)];
        }), false), part('osc.tpl.arg')),
    ]),
    el('td', {}, [nameSelect(selectMenu(t.target ?? '', destinationChoices(t.target), (v) => editTemplate(kind, (x) => (x.target = v)), false), part('map.target'))]),
  ]);
  const rows = [row];
  if ((kind === 'fader' || kind === 'pot') && (value === 'float' || value === 'int')) {
    rows.push(
      el('tr', { class: 'template-range' }, [
        el('td', { text: msg('map.range') }),
        el('td', { colspan: '3' }, [
          numberBox(t.min ?? 0, (v) => editTemplate(kind, (x) => (x.min = v)), msg('name.from', { label: part('map.range') })),
          ' – ',
          numberBox(t.max ?? 1, (v) => editTemplate(kind, (x) => (x.max = v)), msg('name.to', { label: part('map.range') })),
          ' ',
          el('label', {}, [el('input', { type: 'checkbox', checked: Boolean(t.invert), onChange: (e) => editTemplate(kind, (x) => (x.invert = e.target.checked)) }), msg('map.invert')]),
        ]),
      ]),
    );
  }
  return rows;
}

function numberBox(value, onChange, name) {
  const input = el('input', { type: 'text', class: 'num', value: String(value), size: 6, 'aria-label': name });
  listen(input, 'change', (e) => {
    const field = e.currentTarget;
    const n = Number(field.value.trim());
    if (field.value.trim() !== '' && Number.isFinite(n)) onChange(n);
    else field.value = String(value);
  });
  return input;
}

function templatesSection(body) {
  const o = oscConfig();
  const prefix = configPrefix(store.config);
  const on = (store.mapping.template ?? []).filter((t) => TEMPLATE_KINDS.includes(t.kind) && t.enabled !== false).length;
  body.append(el('p', { class: 'section-summary muted', text: `${msg('osc.tpl.on', { n: on })} · ${prefix || msg('osc.prefix.none')}` }));
  const prefixField = validatedText(o.prefix ?? '/korven', (text) => editOsc((c) => (c.prefix = text.trim())), {
    maxLength: 32,
    placeholder: msg('osc.prefix.none'),
    validate: prefixProblem,
  });
  body.append(field(msg('osc.prefix'), [prefixField, el('span', { class: 'muted', text: msg('osc.prefix.example', { prefix }) })]));
  const table = el('table', { class: 'osc-templates' }, [
    el('thead', {}, [el('tr', {}, [msg('osc.tpl.event'), msg('map.address'), msg('osc.tpl.arg'), msg('map.target')].map((h) => el('th', { text: h })))]),
    el('tbody', {}, TEMPLATE_KINDS.flatMap(templateRows)),
  ]);
  body.append(table, el('p', { class: 'hint', text: msg('osc.tpl.placeholders') }));
}

function outputSection(body) {
  const out = store.mapping.output ?? {};
  const bits = [`${out.rate_hz ?? 60} Hz`];
  if (out.bundle) bits.push(msg('osc.bundle.on'));
  if (out.send_release === false) bits.push(msg('osc.noRelease'));
  body.append(el('p', { class: 'section-summary muted', text: bits.join(', ') }));
  const edit = (change) => queueMappingEdit((m) => change(m.output));
  body.append(
    field(msg('osc.rate'), [unitField(out.rate_hz ?? 60, 1, 200, msg('osc.hz'), (v) => edit((o) => (o.rate_hz = v)))]),
    field(msg('osc.bundle'), [onOffSwitch(Boolean(out.bundle), (on) => edit((o) => (o.bundle = on)))]),
    field(msg('osc.sendRelease'), [onOffSwitch(out.send_release !== false, (on) => edit((o) => (o.send_release = on)))]),
  );
}

function sendCategory(pane) {
  if (isDesktop()) {
    const s = store.osc ?? {};
    pane.append(
      field(msg('osc.enabled'), [
        onOffSwitch(oscOn(), (on) => editOsc((c) => (c.enabled = on))),
        el('span', { class: 'osc-status', 'data-osc-status': '', text: statusText() }),
      ]),
    );
    if (s.error) pane.append(el('p', { class: 'field-error', text: s.error }));
  } else {
    pane.append(el('p', { class: 'hint', text: msg('osc.web') }));
  }
  pane.append(section('destinations', msg('osc.destinations'), destinationsSection));
  pane.append(section('templates', msg('osc.templates'), templatesSection));
  pane.append(section('output', msg('osc.everyMessage'), outputSection));
}

// --- Messages ---------------------------------------------------------------------------------------

function sourceOrder(source) {
  const p = parseSource(source);
  if (!p) return 9999;
  if (p.kind === 'fader') return p.n;
  if (p.kind === 'pot') return 100 + p.n;
  if (p.kind === 'key') return 200 + keyNumber(p.id);
  return 300 + p.n;
}

function openControl(source) {
  const p = parseSource(source);
  if (!p || p.kind === 'softkey') return;
  showPage('edit');
  select(p.kind, p.id);
}

function messagesCategory(pane) {
  const bindings = (store.mapping.binding ?? []).map((b, index) => ({ b, index }));
  if (isDesktop() && !oscOn() && bindings.some(({ b }) => b.enabled !== false)) {
    pane.append(actionButton(msg('oscActions.turnOn'), () => editOsc((c) => (c.enabled = true)), { primary: true }));
  }
  if (bindings.length === 0) {
    pane.append(el('p', { class: 'muted', text: msg('map.none') }));
    return;
  }
  const groups = new Map();
  for (const item of bindings) {
    const p = item.b.preset ?? 0;
    if (!groups.has(p)) groups.set(p, []);
    groups.get(p).push(item);
  }
  const keysOrder = [...groups.keys()].sort((a, b) => a - b);
  const heading = keysOrder.length > 1 || keysOrder[0] !== 0;
  for (const p of keysOrder) {
    const list = groups.get(p).sort((x, y) => sourceOrder(x.b.source) - sourceOrder(y.b.source) || x.index - y.index);
    if (heading) {
      const presetName = p > 0 ? store.config?.preset?.[p - 1]?.name : null;
      const title = p === 0 ? msg('map.group.all') : presetName ? msg('osc.group.presetNamed', { n: p, name: presetName }) : msg('map.group.preset', { n: p });
      pane.append(el('h3', { class: 'binding-group', text: title }));
    }
    pane.append(el('div', { class: 'binding-list' }, list.map(({ b, index }) => bindingRow(b, index))));
  }
}

function bindingRow(b, index) {
  const p = parseSource(b.source);
  const canOpen = p && p.kind !== 'softkey';
  return el('div', { class: 'binding-row', 'data-binding': String(index) }, [
    el('div', { class: 'row' }, [
      onOffSwitch(b.enabled !== false, (on) => {
        queueMappingEdit((m) => (m.binding[index].enabled = on));
        if (on && isDesktop() && !oscOn()) editOsc((c) => (c.enabled = true));
      }, undefined, [sourceName(b.source), b.name || b.address].filter(Boolean).join(' ')),
      canOpen ? el('button', { type: 'button', class: 'text-button', text: sourceName(b.source), onClick: () => openControl(b.source) }) : el('span', { text: sourceName(b.source) }),
      el('code', { class: b.address ? 'address' : 'address muted', text: b.address || msg('oscActions.noAddress') }),
      b.name ? el('span', { class: 'muted', text: b.name }) : null,
      el('span', { class: 'muted', text: destinationText(b.target, store.mapping.target) }),
      removeButton(msg('map.delete'), () => queueMappingEdit((m) => m.binding.splice(index, 1))),
    ]),
    problemsAs(`binding[${index}]`, 'binding-problem'),
  ]);
}

// --- Receive ------------------------------------------------------------------------------------

async function loadListenAddresses() {
  if (page.listenAddresses !== undefined) return;
  page.listenAddresses = null;
  try {
    page.listenAddresses = (await backend.oscListenAddresses()) ?? null;
  } catch {
    page.listenAddresses = null;
  }
  requestRender();
}

function listenChoices(current) {
  const out = [
    ['all', msg('osc.listen.all')],
    ['localhost', msg('osc.listen.localhost')],
  ];
  for (const a of page.listenAddresses ?? []) out.push([a.address, `${a.address}  ${a.interface}`]);
  if (current && !out.some(([v]) => v === current)) out.push([current, msg('osc.listen.missing', { address: current })]);
  return out;
}

function receiveCategory(pane) {
  const o = oscConfig();
  const r = store.mapping.receive ?? {};
  const s = store.osc ?? {};
  const prefix = configPrefix(store.config);
  if (isDesktop()) {
    loadListenAddresses();
    pane.append(
      field(msg('osc.recvPort'), [
        intField(o.recv_port ?? 8000, 1, 65535, (v) => {
          if (v === o.send_port) {
            showNotice('error', msg('valid.sameRecvPort'));
            requestRender();
            return;
          }
          editOsc((c) => (c.recv_port = v));
        }),
      ]),
    );
    if (s.receive_blocked) pane.append(el('p', { class: 'field-error', 'data-receive-state': '', text: msg('osc.portInUse', { port: s.receive_blocked }) }));
    else if (s.receive_error) pane.append(el('p', { class: 'field-error', 'data-receive-state': '', text: msg('osc.receiveError', { error: s.receive_error }) }));
    const listen = r.listen ?? 'all';
    pane.append(field(msg('osc.listen'), [selectMenu(listen, listenChoices(listen), (v) => queueMappingEdit((m) => (m.receive.listen = v)), false)]));
    const remote = [o.host, ...(store.mapping.target ?? []).map((t) => t.host)].find((h) => h && !isLocalHost(h));
    if (listen === 'localhost' && remote) pane.append(el('p', { class: 'hint', text: msg('osc.listen.needsAll', { host: remote }) }));
    else pane.append(el('p', { class: 'hint', text: msg('osc.listen.open') }));
    for (const u of s.mismatched ?? []) {
      if (u.recv_port !== s.port) pane.append(el('p', { class: 'hint', text: msg('osc.mismatchPort', { unit: u.unit, port: u.recv_port, current: s.port }) }));
      else if (u.prefix !== prefix) pane.append(el('p', { class: 'hint', text: msg('osc.mismatchPrefix', { unit: u.unit, prefix: u.prefix, current: prefix }) }));
    }
  }
  pane.append(
    field(msg('osc.fixedMap'), [onOffSwitch(r.fixed_map !== false, (on) => queueMappingEdit((m) => (m.receive.fixed_map = on)))], ['/led', '/oled', '/preset', '/brightness'].map((p) => prefix + p).join('  ')),
  );
  const timeout = r.frame_timeout_ms ?? 1000;
  pane.append(
    field(
      msg('osc.frameTimeout'),
      [
        onOffSwitch(timeout > 0, (on) => queueMappingEdit((m) => (m.receive.frame_timeout_ms = on ? 1000 : 0))),
        timeout > 0 ? unitField(timeout, 100, 60000, msg('osc.ms'), (v) => queueMappingEdit((m) => (m.receive.frame_timeout_ms = v))) : null,
      ],
      `${prefix}/led/frame`,
    ),
  );
  pane.append(section('feedback', msg('osc.rules'), feedbackSection));
}

const ACTIONS = ['led', 'oled_line', 'oled_softkey'];

function feedbackRule(f, index) {
  const edit = (change) => queueMappingEdit((m) => change(m.feedback[index]));
  const learning = page.learning === index;
  const parts = [
    field(msg('map.address'), [
      validatedText(f.address, (text) => edit((x) => (x.address = text.trim())), { mono: true, maxLength: 255 }),
      actionButton(learning ? msg('learn.cancel') : msg('learn.start'), () => {
        page.learning = learning ? null : index;
        requestRender();
      }),
      onOffSwitch(f.enabled !== false, (on) => edit((x) => (x.enabled = on))),
    ]),
    field(msg('map.action'), [
      selectMenu(f.action ?? 'led', ACTIONS.map((a) => [a, msg(`osc.feedback.action.${a}`)]), (v) =>
        edit((x) => {
          x.action = v;
          if (v === 'led') {
            x.key = x.key ?? 'pad:1:1';
            x.line = null;
          } else {
            x.line = v === 'oled_line' ? 0 : 1;
          }
        }), false),
    ]),
  ];
  if ((f.action ?? 'led') === 'led') {
    parts.push(
      field(msg('map.key'), [selectMenu(f.key ?? 'pad:1:1', keyIds.map((k) => [k, keyName(k)]), (v) => edit((x) => (x.key = v)), false)]),
      field(msg('map.on'), [colorField(f.color ?? '#00FF60', (c) => edit((x) => (x.color = c)), { label: msg('map.on') })]),
      field(msg('map.off'), [colorField(f.off_color ?? '#000000', (c) => edit((x) => (x.off_color = c)), { label: msg('map.off') })]),
    );
  } else {
    const label = f.action === 'oled_line' ? msg('map.line') : msg('map.softkey');
    parts.push(field(label, [intField(f.line ?? (f.action === 'oled_line' ? 0 : 1), 0, 7, (v) => edit((x) => (x.line = v)))]));
  }
  parts.push(removeButton(msg('map.delete'), () => queueMappingEdit((m) => m.feedback.splice(index, 1))), problems(`feedback[${index}]`));
  return el('div', { class: 'feedback-rule', 'data-feedback': String(index) }, parts);
}

function feedbackSection(body) {
  (store.mapping.feedback ?? []).forEach((f, i) => body.append(feedbackRule(f, i)));
  body.append(
    actionButton(msg('map.add'), () =>
      queueMappingEdit((m) => {
        m.feedback = m.feedback ?? [];
        m.feedback.push({ enabled: true, address: '/', action: 'led', key: 'pad:1:1', color: '#00FF60', off_color: '#001008', line: null });
      }),
    ),
  );
}

// --- Monitor -----------------------------------------------------------------------------------------

async function readStats() {
  if (!document.querySelector('.osc-stats')) {
    stopStatsPoll();
    return;
  }
  try {
    page.stats = await backend.oscStats();
  } catch {
    return;
  }
  const box = document.querySelector('.osc-stats');
  if (box) box.replaceWith(statsTable());
  else stopStatsPoll();
}

const STAT_COLUMNS = ['per_second', 'messages', 'frames', 'shown', 'coalesced', 'failed', 'discarded', 'timeouts'];
const STAT_HEADS = ['osc.stats.rate', 'osc.stats.messages', 'osc.stats.frames', 'osc.stats.shown', 'osc.stats.coalesced', 'osc.stats.failed', 'osc.stats.discarded', 'osc.stats.timeouts'];

function statsTable() {
  const units = page.stats?.units ?? [];
  const rows = units.map((u) =>
    el('tr', {}, [
      el('td', { text: u.key === '?' ? msg('osc.stats.unknown', { name: u.label }) : u.label }),
      ...STAT_COLUMNS.map((c) => el('td', { class: 'num', text: c === 'per_second' ? String(Math.round(Number(u[c] ?? 0) * 10) / 10) : String(u[c] ?? 0) })),
    ]),
  );
  return el('div', { class: 'osc-stats' }, [
    el('table', {}, [
      el('thead', {}, [el('tr', {}, [el('th', { text: msg('osc.stats.unit') }), ...STAT_HEADS.map((k) => el('th', { text: msg(k) }))])]),
      el('tbody', {}, rows.length ? rows : [el('tr', {}, [el('td', { class: 'empty', colspan: String(STAT_HEADS.length + 1), text: msg('osc.stats.none') })])]),
    ]),
    page.stats && page.stats.rebinds > 0 ? el('p', { class: 'hint', text: msg('osc.stats.rebinds', { n: page.stats.rebinds }) }) : null,
    actionButton(msg('osc.stats.reset'), async () => {
      try {
        await backend.oscStatsReset();
      } catch (error) {
        showNotice('error', errorText(error));
      }
      await readStats();
    }),
  ]);
}

function monitorCategory(pane) {
  pane.append(section('stats', msg('osc.stats'), (body) => body.append(statsTable())));
  if (polls.stats === null) {
    polls.stats = setInterval(readStats, STATS_MS);
    setTimeout(readStats, 0);
  }
  const list = el('div', { class: 'monitor-lines', role: 'log' }, monitorRows());
  pane.append(
    section('monitor', msg('osc.monitor'), (body) =>
      body.append(
        el('div', { class: 'row monitor-actions' }, [
          actionButton(page.paused ? msg('osc.resume') : msg('osc.pause'), () => {
            page.paused = !page.paused;
            requestRender();
          }),
          actionButton(msg('osc.clear'), () => {
            page.monitor = [];
            redrawMonitor();
          }),
        ]),
        list,
      ),
    ),
  );
  // The list in the page: a render may keep it and throw this one away.
  requestAnimationFrame(() => {
    const shown = document.querySelector('.monitor-lines');
    if (shown) shown.scrollTop = shown.scrollHeight;
  });
}

// --- Mapping file ---------------------------------------------------------------------------------

function fileCategory(pane) {
  if (isDesktop() && store.mappingPath) {
    pane.append(
      field(msg('map.savePath'), [
        el('code', { class: 'path', text: shownPath(store.mappingPath) }),
        actionButton(msg('map.reveal'), () => backend.revealPath(store.mappingPath).catch((e) => showNotice('error', errorText(e)))),
      ]),
    );
  }
  pane.append(
    el('div', { class: 'row' }, [
      actionButton(msg('map.load'), () =>
        runBusy(async () => {
          const path = await backend.filePickOpen(msg('map.dialog.load'));
          if (!path) return;
          const answer = await backend.mappingLoadFile(path);
          if (!takeMappingDraft(answer)) store.notice = { tone: 'info', text: msg('map.loaded', { path: shownPath(path) }) };
        }),
      ),
      actionButton(msg('map.saveAs'), () =>
        runBusy(async () => {
          const path = await backend.filePickSave(msg('map.dialog.save'), 'osc-mapping.toml');
          if (!path) return;
          const answer = await backend.mappingSaveFile(path);
          if (answer && answer.mapping) takeMappingDraft(answer);
          store.notice = { tone: 'info', text: msg('map.saved', { path: shownPath(path) }) };
        }),
      ),
    ]),
  );
}

// --- the page ---------------------------------------------------------------------------------------

export function oscPageView(container) {
  startPolls();
  const mapping = store.mapping;
  container.append(el('h1', { class: 'page-title', text: msg('osc.bridge') }));
  const errors = store.mappingReport?.errors ?? [];
  if (errors.length) {
    container.append(el('ul', { class: 'osc-issues' }, errors.map((i) => el('li', { class: 'field-error', text: `${issueWhere(String(i.path ?? ''), mapping)}: ${i.message}` }))));
  }
  const categories = [
    { id: 'bridge', label: msg('osc.send'), build: sendCategory },
    { id: 'messages', label: msg('osc.messages'), build: messagesCategory },
    { id: 'receive', label: msg('map.receive'), build: receiveCategory },
  ];
  if (isDesktop()) categories.push({ id: 'monitor', label: msg('osc.monitor'), build: monitorCategory });
  categories.push({ id: 'file', label: msg('map.file'), build: fileCategory });
  container.append(categoryTabs('osc', categories, () => requestRender()));
  if (!container.querySelector('.osc-stats')) stopStatsPoll();
}

export function openOscCategory(id) {
  saveCategory('osc', id);
  showPage('osc');
}
