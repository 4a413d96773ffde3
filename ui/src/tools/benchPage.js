// The test bench: walks a tester through one unit in six steps, drives its LEDs
// and display for the checks by eye, reads the app's verdicts and saves the record.

import { backend } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, onLive, requestRender, showNotice, errorText, faderCount, potCount, takeDraftKeepingCalibration } from '../store/index.js';
import { el, listen } from '../widgets/dom.js';
import { actionButton } from '../widgets/fields.js';
import { keyIds } from '../widgets/geometry.js';
import { drawPanel } from '../panel/draw.js';
import { pressOnUnit } from '../panel/presses.js';
import { places } from '../frame/places.js';
import { noticeLine } from '../frame/render.js';
import { keepInPlace } from '../frame/focus.js';
import {
  LED_PHASES,
  MARK_POINT,
  STAGES,
  STEPS,
  autoPlacements,
  capabilityText,
  closeOutcome,
  currentStep,
  keyColour,
  newRun,
  noteControls,
  recordDraft,
  restart,
  back,
  revisionText,
  settle,
  verdict,
  warningText,
} from './benchRules.js';

export const INSPECT_POLL_MS = 50;
const LED_COUNT = 24;

const bench = {
  run: null,
  start: null, // the app's answer to inspect_begin
  tally: null,
  poll: null,
  measuring: false,
  generation: 0,
  timer: null,
  polling: false,
  saved: null,
  auto: false,
  busy: false,
  panel: null, // the drawing's box and the drawing, kept across renders
  drawing: null,
  // Presses and clicks made while the page waits on the unit, taken in order once it answers.
  waiting: [],
};

function now() {
  return Date.now();
}

function step() {
  return bench.run ? currentStep(bench.run) : null;
}

function countOf(id) {
  const caps = bench.start?.capabilities;
  if (id === 'faders') return Number(caps?.faders) || faderCount();
  return Number(caps?.pots) || potCount();
}

function adcMax() {
  return Number(bench.start?.limits?.adc_max) || 4095;
}

function serial() {
  return bench.start?.version?.serial ?? store.connection?.version?.serial ?? '';
}

// --- polling -----------------------------------------------------------------------------------

export function stopInspectionPoll() {
  if (bench.timer !== null) clearInterval(bench.timer);
  bench.timer = null;
}

function startPoll() {
  if (bench.timer === null) bench.timer = setInterval(pollOnce, INSPECT_POLL_MS);
}

async function pollOnce() {
  if (bench.polling || !bench.run || store.page !== 'inspect' || bench.auto) return;
  const s = step();
  if (!s) return;
  const at = bench.generation;
  bench.polling = true;
  try {
    if (s.id === 'keys') {
      const tally = await backend.inspectKeys();
      if (at !== bench.generation) return;
      const changed = JSON.stringify(tally) !== JSON.stringify(bench.tally);
      bench.tally = tally;
      if (tally.complete) {
        pass(msg('inspect.keys.allAnswered', { count: (tally.done ?? []).length }));
        return;
      }
      // Redrawn only on news: a redraw every 50 ms would pull buttons from under the pointer.
      if (changed) requestRender();
    } else if ((s.id === 'faders' || s.id === 'pots') && bench.measuring) {
      const poll = await backend.inspectControlsPoll();
      if (at !== bench.generation) return;
      const changed = JSON.stringify(poll) !== JSON.stringify(bench.poll);
      bench.poll = poll;
      if (poll.travelled && STAGES[s.id][bench.run.stage] === 'sweep') bench.run.stage += 1;
      else if (!changed) return;
      requestRender();
    }
  } catch (error) {
    if (at === bench.generation) {
      stopInspectionPoll();
      showNotice('error', errorText(error));
      requestRender();
    }
  } finally {
    bench.polling = false;
  }
}

// --- steps -------------------------------------------------------------------------------------------

async function enterStep() {
  bench.generation += 1;
  bench.tally = null;
  bench.poll = null;
  bench.measuring = false;
  const s = step();
  if (!s) {
    stopInspectionPoll();
    // The session holds the findings the save reads: it ends with "Next device" or "Abandon". The unit gets
    // its lights and display back now.
    await backend.ledRelease().catch(() => {});
    await backend.oledRelease().catch(() => {});
    requestRender();
    return;
  }
  if (s.id === 'leds') await showLedPhase();
  else if (s.id === 'display') await sendPattern();
  else if (s.id === 'faders' || s.id === 'pots') {
    const count = countOf(s.id);
    try {
      await backend.inspectControlsOpen(s.id === 'faders' ? 0 : 1, (1 << count) - 1);
      bench.measuring = true;
    } catch (error) {
      showNotice('error', msg('inspect.controls.openFailed', { error: errorText(error) }));
    }
  }
  startPoll();
  requestRender();
}

function pass(detail) {
  settle(bench.run, 'pass', detail, now());
  return enterStep();
}

async function showLedPhase() {
  const run = bench.run;
  const phase = LED_PHASES[run.ledPhase];
  const leds = [];
  for (let i = 0; i < LED_COUNT; i++) {
    const on = phase.name !== 'walk' || i === run.walk % LED_COUNT;
    const [r, g, b] = on ? phase.rgb : [0, 0, 0];
    leds.push({ index: i, r, g, b });
  }
  await backend.ledSet(leds).catch((error) => showNotice('error', errorText(error)));
}

async function sendPattern() {
  const lines = ['KORVEN inspection', serial(), '0123456789 ABCXYZ', 'abcxyz .,:;!?-+*/'];
  try {
    for (let i = 0; i < 4; i++) await backend.oledText(i, 0, i === 3 ? 2 : 0, lines[i]);
    await backend.oledSoftkey(0, 'OK');
    await backend.oledSoftkey(1, 'NG');
  } catch (error) {
    showNotice('error', errorText(error));
  }
}

async function closeControlStep(id) {
  bench.measuring = false;
  const controls = (bench.poll?.controls ?? []).filter((c) => c.kind === (id === 'faders' ? 0 : 1));
  const { good, count } = noteControls(bench.run, id, controls);
  let refused = 0;
  try {
    refused = Number(await backend.inspectControlsClose(true)) || 0;
  } catch (error) {
    const text = errorText(error);
    showNotice('error', msg('inspect.controls.closeFailed', { error: text }));
    settle(bench.run, 'fail', msg('inspect.controls.notSaved', { error: text }), now());
    await enterStep();
    return;
  }
  // The app took the stored rows into the draft beside the user's unwritten edits: fetch that draft, never
  // the unit's document in place of it.
  try {
    takeDraftKeepingCalibration(await backend.configGet());
  } catch {
    // the draft keeps what it had
  }
  const outcome = closeOutcome(good, count || countOf(id), refused);
  settle(bench.run, outcome.pass ? 'pass' : 'fail', msg(outcome.detail.key, outcome.detail.params), now());
  await enterStep();
}

async function goodNext() {
  const run = bench.run;
  if (!run) return;
  if (run.finished) {
    if (bench.saved) await nextUnit();
    else await save();
    return;
  }
  const s = step();
  if (s.id === 'leds') {
    if (run.ledPhase < LED_PHASES.length - 1) {
      run.ledPhase += 1;
      await showLedPhase();
      requestRender();
      return;
    }
    await backend.ledRelease().catch(() => {});
    await pass(msg('inspect.leds.confirmed'));
    return;
  }
  if (s.id === 'faders' || s.id === 'pots') {
    const stage = STAGES[s.id][run.stage];
    if (stage in MARK_POINT) {
      try {
        await backend.inspectControlsMark(MARK_POINT[stage]);
      } catch (error) {
        showNotice('error', errorText(error));
      }
    }
    run.stage += 1;
    if (run.stage >= STAGES[s.id].length) await closeControlStep(s.id);
    else requestRender();
    return;
  }
  if (s.id === 'keys' && bench.tally) {
    await pass(`${(bench.tally.done ?? []).length} / ${(bench.tally.expected ?? []).length}`);
    return;
  }
  await pass('');
}

async function mark(outcome, detail) {
  if (!bench.run || bench.run.finished) return;
  if (bench.measuring) {
    bench.measuring = false;
    await backend.inspectControlsClose(false).catch(() => {});
  }
  settle(bench.run, outcome, detail, now());
  await enterStep();
}

async function restartStep() {
  if (!bench.run || bench.run.finished) return;
  restart(bench.run, now());
  await enterStep();
}

async function goBack() {
  if (!bench.run || bench.run.finished) return;
  back(bench.run, now());
  await enterStep();
}

function once(task) {
  return async () => {
    if (bench.busy) {
      bench.waiting.push(task);
      return;
    }
    bench.busy = true;
    try {
      for (let next = task; next; next = bench.waiting.shift()) {
        try {
          await next();
        } catch (error) {
          console.error(error);
        }
        if (!bench.run) bench.waiting.length = 0;
      }
    } finally {
      bench.busy = false;
      requestRender();
    }
  };
}

// --- start, save, end -------------------------------------------------------------------------------

async function begin() {
  try {
    bench.start = await backend.inspectBegin();
  } catch (error) {
    showNotice('error', errorText(error));
    return;
  }
  bench.run = newRun(now());
  bench.saved = null;
  await enterStep();
}

async function save() {
  const run = bench.run;
  const shown = verdict(run);
  let answer;
  try {
    answer = await backend.inspectSave(recordDraft(run, now()));
  } catch (error) {
    showNotice('error', errorText(error));
    return;
  }
  bench.saved = answer;
  const text = msg(`inspect.verdict.${answer.verdict}`);
  if (answer.verdict !== shown || answer.mismatch) store.notice = { tone: 'error', text: msg('inspect.saved.mismatch', { verdict: answer.verdict }) };
  else store.notice = { tone: 'info', text: msg('inspect.saved', { verdict: text }) };
}

async function nextUnit() {
  store.notice = null;
  stopInspectionPoll();
  await backend.inspectEnd(false).catch(() => {});
  bench.run = null;
  bench.saved = null;
  await begin();
}

export function inspectionRunning() {
  return Boolean(bench.run);
}

export function abandonInspection() {
  stopInspectionPoll();
  bench.generation += 1;
  const had = bench.run;
  bench.run = null;
  bench.saved = null;
  bench.measuring = false;
  bench.waiting.length = 0;
  if (had) backend.inspectEnd(false).catch(() => {});
}

// --- the automatic run (simulated units) ----------------------------------------------------------

async function autoStep() {
  const s = step();
  if (!s) return;
  if (s.id === 'keys') {
    for (const key of bench.start?.keys ?? []) {
      const index = key.startsWith('softkey:') ? 23 + Number(key.split(':')[1]) : keyIds.indexOf(key);
      if (index < 0) continue;
      await backend.simulateControl(key.startsWith('softkey:') ? 3 : 2, key.startsWith('softkey:') ? Number(key.split(':')[1]) - 1 : index, 1);
      bench.tally = await backend.inspectKeys();
      await backend.simulateControl(key.startsWith('softkey:') ? 3 : 2, key.startsWith('softkey:') ? Number(key.split(':')[1]) - 1 : index, 0);
      bench.tally = await backend.inspectKeys();
    }
    bench.tally = await backend.inspectKeys();
    if (bench.tally.complete) await pass(msg('inspect.keys.allAnswered', { count: (bench.tally.done ?? []).length }));
    else await goodNext();
    return;
  }
  if ((s.id === 'faders' || s.id === 'pots') && bench.measuring) {
    const target = s.id === 'faders' ? 0 : 1;
    const stage = STAGES[s.id][bench.run.stage];
    for (const raw of autoPlacements(stage, adcMax())) {
      for (let i = 1; i <= countOf(s.id); i++) await backend.inspectPlace(target, i, raw);
      bench.poll = await backend.inspectControlsPoll();
      requestRender();
    }
  }
  await goodNext();
}

async function runAutomatically() {
  bench.auto = true;
  try {
    while (bench.run && !bench.run.finished && store.page === 'inspect') {
      const before = bench.run.index;
      const stage = bench.run.stage;
      const phase = bench.run.ledPhase;
      await autoStep();
      if (bench.run && !bench.run.finished && bench.run.index === before && bench.run.stage === stage && bench.run.ledPhase === phase) break;
    }
  } catch (error) {
    showNotice('error', errorText(error));
  } finally {
    bench.auto = false;
    requestRender();
  }
}

// --- keyboard ---------------------------------------------------------------------------------------

export function inspectionKeys(e) {
  if (store.page !== 'inspect' || !bench.run) return false;
  const t = e.target;
  if (t && t.closest && t.closest('textarea, input')) return false;
  const k = e.key;
  // A held key counts once.
  if (e.repeat && [' ', 'Enter', 'f', 'F', 's', 'S', 'r', 'R', 'ArrowRight', 'ArrowLeft'].includes(k)) {
    e.preventDefault();
    return true;
  }
  if (k === ' ' || k === 'Enter') once(goodNext)();
  else if (k === 'f' || k === 'F') once(() => mark('fail', msg('inspect.failedByHand')))();
  else if (k === 's' || k === 'S') once(() => mark('skip', msg('inspect.skippedByHand')))();
  else if (k === 'r' || k === 'R') once(restartStep)();
  else if (k === 'ArrowRight') once(() => mark('pass', msg('inspect.passedByHand')))();
  else if (k === 'ArrowLeft') once(goBack)();
  else return false;
  e.preventDefault();
  return true;
}

// --- drawing -----------------------------------------------------------------------------------------

function stepName(id) {
  return msg(`inspect.step.${id}`);
}

function stepList() {
  const run = bench.run;
  return el(
    'ol',
    { class: 'inspect-steps' },
    run.steps.map((s, i) => {
      const state = !run.finished && i === run.index ? 'here' : s.skipped ? 'skipped' : s.pass === true ? 'pass' : s.pass === false ? 'fail' : '';
      const spent = s.pass !== null || s.skipped ? `${s.seconds}s` : '';
      return el('li', { class: `inspect-step ${state}`, 'data-step': s.id, 'data-state': state }, [el('span', { text: stepName(s.id) }), el('span', { class: 'muted', text: spent })]);
    }),
  );
}

function prompt(s) {
  const run = bench.run;
  if (s.id === 'leds') {
    const phase = LED_PHASES[run.ledPhase];
    return phase.name === 'walk' ? msg('inspect.prompt.leds.walk', { n: (run.walk % LED_COUNT) + 1 }) : msg('inspect.prompt.leds.flood', { colour: msg(`inspect.colour.${phase.name}`) });
  }
  if (s.id === 'faders' || s.id === 'pots') {
    const stage = STAGES[s.id][Math.min(run.stage, STAGES[s.id].length - 1)];
    return msg(`inspect.prompt.${s.id === 'faders' ? 'fader' : 'pot'}.${stage}`, { count: countOf(s.id) });
  }
  return msg(`inspect.prompt.${s.id}`);
}

function identityFacts() {
  const a = bench.start ?? {};
  const v = a.version ?? {};
  const c = a.capabilities ?? {};
  const d = a.description ?? {};
  const b = a.led_budget;
  const rows = [
    ['inspect.fact.serial', v.serial ?? ''],
    ['device.firmware', `${v.firmware ?? ''} (protocol ${v.protocol_version ?? ''})`],
    ['inspect.fact.hardware', revisionText(v.hardware_revision ?? 0)],
    ['inspect.fact.transport', d.transport ?? ''],
    ['inspect.fact.layout', msg('device.layout.value', { faders: c.faders ?? 4, pots: c.pots ?? 4, keys: c.keys ?? 24, presets: c.presets ?? 8 })],
    ['inspect.capabilities', capabilityText(c.flags ?? 0)],
    ['inspect.fact.budget', b ? msg('inspect.budget.value', { effective: b.effective_ma, supply: b.supply_ma }) : '—'],
    ['inspect.events', a.control_events ? msg('inspect.events.on') : msg('inspect.events.off')],
    ['inspect.previous', a.previous > 0 ? msg('inspect.previous.some', { n: a.previous }) : msg('inspect.previous.none')],
    ['inspect.folder', a.dir ?? ''],
  ];
  return el('dl', { class: 'facts' }, rows.flatMap(([k, v]) => [el('dt', { text: msg(k) }), el('dd', { text: String(v) })]));
}

function keyLabel(id) {
  return id.startsWith('softkey:') ? msg('source.softkey', { n: id.split(':')[1] }) : id;
}

function keysView() {
  const t = bench.tally;
  if (!t) return el('p', { class: 'muted', text: '…' });
  return el('div', { class: 'inspect-keys' }, [
    el('p', { class: 'inspect-count', text: `${(t.done ?? []).length} / ${(t.expected ?? []).length}` }),
    el('p', { class: 'legend' }, [
      el('span', { class: 'swatch detected', text: msg('inspect.keys.legend.done') }),
      el('span', { class: 'swatch held', text: msg('inspect.keys.legend.held') }),
      el('span', { class: 'swatch bouncing', text: msg('inspect.keys.legend.chatter') }),
    ]),
    (t.missing ?? []).length ? el('p', { text: msg('inspect.keys.missing', { list: t.missing.map(keyLabel).join(', ') }) }) : null,
    (t.chatter ?? []).length ? el('p', { class: 'field-error', text: msg('inspect.keys.chatter', { list: t.chatter.map(keyLabel).join(', ') }) }) : null,
  ]);
}

function controlsView(id) {
  const kind = id === 'faders' ? 0 : 1;
  const controls = (bench.poll?.controls ?? []).filter((c) => c.kind === kind);
  const raw = bench.poll?.snapshot?.raw ?? [];
  const max = adcMax();
  const passing = controls.filter((c) => c.verdict?.pass).length;
  const rows = [];
  for (let i = 1; i <= countOf(id); i++) {
    const c = controls.find((x) => x.index === i);
    const v = c?.verdict;
    const now = raw[i - 1];
    const bar = el('div', { class: 'bar' });
    if (v) {
      bar.append(el('span', { class: 'bar-span', style: `left:${(100 * v.min) / max}%;width:${(100 * v.span) / max}%` }));
    }
    if (typeof now === 'number') bar.append(el('span', { class: 'bar-now', style: `left:${(100 * now) / max}%` }));
    rows.push(
      el('tr', { 'data-control': String(i) }, [
        el('td', { text: String(i) }),
        el('td', { class: 'num', text: typeof now === 'number' ? String(now) : '' }),
        el('td', {}, [bar]),
        el('td', { text: v ? [`${v.raw_min}–${v.raw_max}`, ...(v.warnings ?? []).map(warningText)].join(' · ') : '' }),
      ]),
    );
  }
  return el('div', { class: 'inspect-controls' }, [el('p', { class: 'inspect-count', text: `${passing} / ${countOf(id)}` }), el('table', {}, [el('tbody', {}, rows)])]);
}

function stepView() {
  const s = step();
  const position = bench.run.index + 1;
  const expected = STEPS[bench.run.index].seconds;
  const parts = [
    el('h2', {}, [stepName(s.id), ' ', el('span', { class: 'muted', text: `${position} / 6` }), ' ', el('span', { class: 'muted', text: `${expected}s` })]),
    el('p', { class: 'inspect-prompt', text: prompt(s) }),
  ];
  if (s.id === 'identity') parts.push(identityFacts());
  else if (s.id === 'keys') parts.push(keysView());
  else if (s.id === 'leds') {
    parts.push(el('p', { class: 'muted', text: `${bench.run.ledPhase + 1} / 5` }));
    if (LED_PHASES[bench.run.ledPhase].name === 'walk') {
      parts.push(
        actionButton(msg('inspect.leds.walkNext'), once(async () => {
          bench.run.walk += 1;
          await showLedPhase();
        })),
      );
    }
  } else if (s.id === 'faders' || s.id === 'pots') parts.push(controlsView(s.id));
  else if (s.id === 'display') parts.push(actionButton(msg('inspect.display.again'), once(sendPattern)));
  const simulated = Boolean(bench.start?.description?.simulated ?? store.connection?.description?.simulated);
  parts.push(
    el('div', { class: 'row inspect-actions' }, [
      actionButton(msg('inspect.next'), once(goodNext), { primary: true }),
      actionButton(msg('inspect.fail'), once(() => mark('fail', msg('inspect.failedByHand')))),
      actionButton(msg('inspect.skip'), once(() => mark('skip', msg('inspect.skippedByHand')))),
      actionButton(msg('inspect.again'), once(restartStep)),
      simulated ? actionButton(msg('inspect.auto'), once(runAutomatically)) : null,
      actionButton(msg('inspect.abandon'), () => {
        abandonInspection();
        requestRender();
      }),
    ]),
    el('p', { class: 'hint', text: [msg('inspect.key.good'), msg('inspect.key.fault'), msg('inspect.key.skip'), msg('inspect.key.restart'), msg('inspect.key.back')].join(' · ') }),
  );
  return el('div', { class: 'inspect-step-view', 'data-step': s.id }, parts);
}

function summaryView() {
  const run = bench.run;
  const v = verdict(run);
  const warnings = [...run.warnings.faders, ...run.warnings.pots];
  const faulty = new Set([...run.faults.faders, ...run.faults.pots]);
  const ofFaulty = warnings.filter((w) => faulty.has(w.split(':')[0]));
  const others = warnings.filter((w) => !faulty.has(w.split(':')[0]));
  const title = v === 'pass' ? (warnings.length ? msg('inspect.pass.warned', { n: warnings.length }) : msg('inspect.pass')) : v === 'incomplete' ? msg('inspect.verdict.incomplete') : msg('inspect.verdict.fail');
  const total = Math.round((now() - run.startedAt) / 1000);
  const failed = run.steps.filter((s) => s.pass === false && !s.skipped).map((s) => stepName(s.id));
  const skipped = run.steps.filter((s) => s.skipped).map((s) => stepName(s.id));
  const notes = el('textarea', { class: 'inspect-notes', maxlength: 200, rows: 3 });
  notes.value = run.notes;
  listen(notes, 'input', (e) => (run.notes = e.currentTarget.value.slice(0, 200)));
  return el('div', { class: `inspect-summary verdict-${v === 'pass' && warnings.length ? 'warned' : v}`, 'data-verdict': v }, [
    el('h2', { text: title }),
    v === 'incomplete' ? el('p', { class: 'hint', text: msg('inspect.incomplete.why') }) : null,
    el('p', { class: 'muted', text: `${serial()} · ${total}s` }),
    failed.length ? el('p', { class: 'field-error', text: msg('inspect.failedSteps', { list: failed.join(', ') }) }) : null,
    skipped.length ? el('p', { text: msg('inspect.skippedSteps', { list: skipped.join(', ') }) }) : null,
    ofFaulty.length ? el('ul', { class: 'inspect-faults' }, ofFaulty.map((w) => el('li', { text: w }))) : null,
    others.length ? el('details', { class: 'inspect-warnings' }, [el('summary', { text: msg('inspect.warnings', { n: others.length }) }), el('ul', {}, others.map((w) => el('li', { text: w })))]) : null,
    el(
      'ol',
      { class: 'inspect-outcomes' },
      run.steps.map((s) => {
        const word = s.skipped ? msg('inspect.skippedByHand') : s.pass ? msg('inspect.verdict.pass') : msg('inspect.verdict.fail');
        // A detail that only repeats the outcome ("skipped") is said once.
        const detail = s.detail && s.detail !== word ? ` · ${s.detail}` : '';
        return el('li', { class: `inspect-outcome ${s.skipped ? 'skipped' : s.pass ? 'pass' : 'fail'}`, 'data-step': s.id }, [
          el('strong', { text: stepName(s.id) }),
          ' ',
          el('span', { text: word }),
          ' ',
          el('span', { class: 'muted', text: `${s.seconds}s${detail}` }),
        ]);
      }),
    ),
    el('label', { class: 'field' }, [el('span', { text: msg('inspect.notes') }), notes]),
    el('div', { class: 'row' }, [
      actionButton(bench.saved ? msg('inspect.nextUnit') : msg('inspect.save'), once(goodNext), { primary: true }),
      bench.saved ? actionButton(msg('inspect.reveal'), () => backend.revealPath(bench.saved.csv_path).catch((e) => showNotice('error', errorText(e)))) : null,
      actionButton(msg('inspect.abandon'), () => {
        abandonInspection();
        requestRender();
      }),
    ]),
    bench.saved ? el('p', { class: 'muted path', 'data-json-path': '', text: bench.saved.json_path }) : null,
  ]);
}

function panelFor() {
  const s = step();
  const ledColors = {};
  const labels = {};
  const softkeyColors = {};
  if (s && s.id === 'keys') {
    // Every key and both configuration buttons show their state, from the first drawing on.
    const t = bench.tally ?? {};
    const done = new Set(t.done ?? []);
    const held = new Set(t.held ?? []);
    const chatter = new Set(t.chatter ?? []);
    const colour = (id) => keyColour({ chatter: chatter.has(id), held: held.has(id), detected: done.has(id) });
    for (const id of keyIds) ledColors[id] = colour(id);
    for (const n of [1, 2]) softkeyColors[String(n)] = colour(`softkey:${n}`);
  } else if (s && s.id === 'leds') {
    const phase = LED_PHASES[bench.run.ledPhase];
    keyIds.forEach((id, i) => {
      const lit = phase.name !== 'walk' || i === bench.run.walk % LED_COUNT;
      ledColors[id] = lit ? `#${phase.rgb.map((c) => c.toString(16).padStart(2, '0')).join('').toUpperCase()}` : '#1E1E1E';
      if (phase.name === 'walk' && lit) labels[`key:${id}`] = String(i + 1);
    });
  }
  const raw = bench.poll?.snapshot?.raw ?? [];
  const max = adcMax();
  const positions = raw.map((r) => Math.min(1, Math.max(0, r / max)));
  const target = s && s.id === 'pots' ? 'pot' : 'fader';
  raw.forEach((r, i) => (labels[`${target}:${i + 1}`] = String(r)));
  const simulated = Boolean(bench.start?.description?.simulated);
  const props = {
    ledColors,
    softkeyColors,
    exactColors: true,
    labels,
    faderPositions: target === 'fader' ? positions : undefined,
    potPositions: target === 'pot' ? positions : undefined,
    oledFrame: places.oledFrameOf(store.live.display),
    performing: simulated,
    onControl: simulated ? controlOnPanel : undefined,
  };
  // One drawing for the run, changed in place: the unit's OLED picture reaches it between renders.
  if (!bench.panel) bench.panel = el('div', { class: 'device inspect-panel' });
  return keepInPlace(bench.panel, () => {
    if (!bench.drawing || !bench.drawing.update(props)) bench.drawing = drawPanel(props);
    if (bench.panel.firstChild !== bench.drawing.root) bench.panel.replaceChildren(bench.drawing.root);
  });
}

// The unit's OLED picture as the display poll brings it.
onLive(() => {
  if (store.page !== 'inspect' || !bench.drawing || !bench.drawing.root.isConnected) return;
  bench.drawing.setLive({ oledFrame: places.oledFrameOf(store.live.display) });
});

// The drawing's controls drive a simulated unit: keys and buttons pressed, faders and knobs placed.
function controlOnPanel(kind, index, value) {
  if (kind === 2 || kind === 3) pressOnUnit(kind, index, Boolean(value));
  else backend.inspectPlace(kind, index + 1, Math.round(Number(value) * adcMax())).catch(() => {});
}

export function renderInspection() {
  const box = el('div', { class: 'inspect-page' });
  box.append(el('h1', { class: 'page-title', text: msg('inspect.title') }));
  if (!store.connection) {
    box.append(el('p', { class: 'muted', text: msg('gate.desktop') }));
    return box;
  }
  if (!bench.run) {
    box.append(actionButton(msg('inspect.begin'), once(begin), { primary: true }));
    const notice = noticeLine(store.notice);
    if (notice) box.append(notice);
    return box;
  }
  box.append(el('div', { class: 'inspect-layout' }, [panelFor(), stepList(), bench.run.finished ? summaryView() : stepView()]));
  // The bench page has no message column of the frame's: its notices stand here.
  const notice = noticeLine(store.notice);
  if (notice) box.append(notice);
  return box;
}
