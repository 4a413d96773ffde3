// The fader and knob editor: what the selected controls send, their resolution,
// response, extra messages and trigger zones. Edits go onto every selected record.

import { msg } from '../messages/index.js';
import { store, showNotice, faderCount, potCount } from '../store/index.js';
import { el } from '../widgets/dom.js';
import { MIXED, actionButton, field, layerSwitch, onOffSwitch, removeButton } from '../widgets/fields.js';
import { selectMixed } from '../widgets/popup.js';
import { compareVersions } from '../widgets/late.js';
import { places } from '../frame/places.js';
import { carryCc, ccMax, ccSlot, rescale, rescaleRange, valueMax, faderOf, potOf } from './defaults.js';
import { messageId, nextFreeCc, nextFreeNote, nextFreeSplitCc, usedMessages } from './messagesUsed.js';
import { setSplitCurves, leftCurveOf } from './response.js';
import {
  ccMeaningHint, channelField, common, currentDeviceChannel, editEach, editedPreset, editorHeading, editorSections,
  mixedText, numberField, recordsOf,
} from './parts.js';
import { curveSlider, deadZoneBlock, liveGuide, rangeRow, responseGraph } from './responseWidgets.js';
import { whenShiftedSection } from './shiftScreen.js';

export const MAX_EXTRA = 4;

export function firmwareAtLeast(version) {
  const firmware = store.connection?.version?.firmware;
  return !firmware || compareVersions(firmware, version) !== 'behind';
}

function defaultCc(kind, n) {
  return (kind === 'fader' ? 16 : 20) + Number(n) - 1;
}

// The CC numbers each control takes on a resolution change, worked out once
// from what is shown, so the page-wide memory is consulted once per change.
export function resolutionPlan(kind, ids, to, presetNumber = store.editingPreset) {
  const preset = editedPreset();
  const moves = [];
  const plan = ids.map((id) => {
    const r = kind === 'fader' ? faderOf(preset, Number(id)) : potOf(preset, Number(id));
    const from = r.resolution ?? '7bit';
    const out = { id, from };
    const fields = kind === 'pot' && r.mode === 'split' ? ['cc', 'cc_left'] : ['cc'];
    for (const f of fields) {
      const before = f === 'cc' ? r.cc ?? defaultCc(kind, id) : r.cc_left ?? (r.cc ?? defaultCc(kind, id)) + 1;
      const after = carryCc(ccSlot(presetNumber, kind, Number(id), f), before, from, to);
      out[f] = after;
      if (after !== before) moves.push(msg('faders.ccMoved', { from: before, to: after }));
    }
    return out;
  });
  return { plan, moves };
}

function noticeMoves(moves, to) {
  if (moves.length === 0) return;
  const list = moves.join(', ');
  showNotice('info', to === '14bit' ? msg('faders.ccMoved14', { list }) : list);
}

function changeResolution(kind, ids, to) {
  const { plan, moves } = resolutionPlan(kind, ids, to);
  editEach(kind, ids, (r, id) => {
    const p = plan.find((x) => x.id === id);
    rescaleRange(r, r.resolution ?? '7bit', to);
    r.resolution = to;
    r.cc = p.cc;
    if ('cc_left' in p) r.cc_left = p.cc_left;
  });
  noticeMoves(moves, to);
}

function numberUp(kind, ids, records, maxCc) {
  const first = records[0].cc ?? defaultCc(kind, ids[0]);
  const fits = first + ids.length - 1 <= maxCc;
  return actionButton(msg('keys.numberUp'), () => {
    if (!fits) return;
    editEach(kind, ids, (r, _id, k) => (r.cc = first + k));
  }, { disabled: !fits });
}

function modeRow(ids, records) {
  const split = common(records, (r) => r.mode === 'split');
  return field(msg('faders.mode'), [
    layerSwitch(split === MIXED ? MIXED : split ? 'split' : 'normal', [
      ['normal', msg('potmode.normal')],
      ['split', msg('potmode.split'), msg('potmode.split.hint')],
    ], (v) => {
      if (v === 'normal') {
        editEach('pot', ids, (r) => (r.mode = (r.dead_center ?? 0) > 0 ? 'bipolar' : 'absolute'));
        return;
      }
      const used = usedMessages(store.config, store.editingPreset);
      const dev = currentDeviceChannel();
      const picks = new Map();
      for (const [k, id] of ids.entries()) {
        const r = records[k];
        if (r.mode === 'split') continue;
        const w = r.channel_left || r.channel || dev;
        const cc = r.cc ?? defaultCc('pot', id);
        if (r.cc_left === undefined || r.cc_left === null || used.has(messageId('cc', w, r.cc_left))) {
          picks.set(id, nextFreeSplitCc(used, w, cc, r.resolution === '14bit'));
        }
      }
      editEach('pot', ids, (r, id) => {
        if (r.mode === 'split') return;
        r.mode = 'split';
        if (picks.has(id)) r.cc_left = picks.get(id);
      });
    }),
  ]);
}

function basicRows(container, kind, ids, records) {
  const isKnob = kind === 'pot';
  const split = isKnob && common(records, (r) => r.mode === 'split') === true;
  const maxCc = Math.min(...records.map((r) => ccMax(r.resolution)));
  if (isKnob) container.append(modeRow(ids, records));
  if (split) {
    const left = common(records, (r) => r.cc_left ?? (r.cc ?? 0) + 1);
    container.append(field(msg('faders.left'), [
      el('span', { text: msg('faders.cc') }),
      numberField(left, 0, maxCc, (v) => editEach(kind, ids, (r) => (r.cc_left = v))),
      ccMeaningHint(left),
      el('span', { text: msg('faders.channel') }),
      channelField(common(records, (r) => r.channel_left ?? 0), (v) => editEach(kind, ids, (r) => (r.channel_left = v === 0 ? null : v))),
    ]));
  }
  const cc = common(records, (r) => r.cc);
  const sends = [
    el('span', { text: msg('faders.cc') }),
    numberField(cc, 0, maxCc, (v) => editEach(kind, ids, (r) => (r.cc = v))),
    ccMeaningHint(cc),
  ];
  if (split) sends.push(el('span', { text: msg('faders.channel') }), channelField(common(records, (r) => r.channel ?? 0), (v) => editEach(kind, ids, (r) => (r.channel = v))));
  if (ids.length > 1) sends.push(numberUp(kind, ids, records, maxCc));
  else {
    const learn = places.midiLearnButton(kind, ids[0]);
    if (learn) sends.push(learn);
  }
  container.append(field(split ? msg('faders.right') : msg('faders.sends'), sends));
  if (!split) container.append(field(msg('faders.channel'), [channelField(common(records, (r) => r.channel ?? 0), (v) => editEach(kind, ids, (r) => (r.channel = v)))]));

  const resolution = common(records, (r) => r.resolution ?? '7bit');
  const anyWide = records.some((r) => r.resolution === '14bit');
  const resolutionField = field(msg('faders.resolution'), [
    layerSwitch(resolution, [
      ['7bit', msg('resolution.7bit')],
      ['14bit', msg('resolution.14bit'), msg('resolution.14bit.hint')],
    ], (to) => changeResolution(kind, ids, to)),
  ], anyWide ? msg('faders.resolution.14bitNote') : null);
  container.append(resolutionField);
  container.append(field(msg('faders.sends.cc'), [onOffSwitch(common(records, (r) => r.enabled !== false), (on) => editEach(kind, ids, (r) => (r.enabled = on)))]));

  const twoCurves = isKnob && split && (firmwareAtLeast('1.4.0') || records.some((r) => r.curve_left !== undefined && r.curve_left !== null));
  if (twoCurves) {
    container.append(field(msg('faders.left'), [curveSlider(common(records, leftCurveOf), (v) => editEach(kind, ids, (r) => setSplitCurves(r, v, r.curve ?? 0)))]));
    container.append(field(msg('faders.right'), [curveSlider(common(records, (r) => r.curve ?? 0), (v) => editEach(kind, ids, (r) => setSplitCurves(r, leftCurveOf(r), v)))]));
  } else {
    container.append(field(msg('faders.curve'), [curveSlider(common(records, (r) => r.curve ?? 0), (v) => editEach(kind, ids, (r) => (r.curve = v)))]));
  }
  const range = rangeRow(kind, ids, records);
  if (range) container.append(range);
  container.append(deadZoneBlock(kind, ids, records, isKnob));
  graphRow(container, kind, ids, records);
}

const SHARED = ['curve', 'min', 'max', 'dead_low', 'dead_high', 'invert', 'resolution'];
const KNOB_SHARED = ['mode', 'dead_center', 'curve_left'];

function graphRow(container, kind, ids, records) {
  const fields = kind === 'pot' ? [...SHARED, ...KNOB_SHARED] : SHARED;
  if (fields.some((f) => common(records, (r) => r[f] ?? null) === MIXED)) return;
  const map = records[0];
  const knob = kind === 'pot' ? { mode: map.mode ?? 'absolute' } : null;
  const graph = responseGraph(map, knob);
  const parts = [graph];
  if (ids.length === 1) parts.push(liveGuide(graph, map, knob, kind, Number(ids[0])));
  container.append(el('div', { class: 'row response-row' }, parts));
}

function responseSummary(kind, records) {
  const parts = [];
  const low = common(records, (r) => r.dead_low ?? 0);
  const high = common(records, (r) => r.dead_high ?? 0);
  if (low === MIXED || high === MIXED) parts.push(`${msg('faders.deadZones')} ${mixedText()}`);
  else if (low || high) parts.push(msg('detail.deadZones', { low, high }));
  if (kind === 'pot') {
    const centre = common(records, (r) => r.dead_center ?? 0);
    if (centre === MIXED) parts.push(`${msg('faders.deadCentre')} ${mixedText()}`);
    else if (centre) parts.push(msg('detail.centerDead', { n: centre }));
    const snap = common(records, (r) => r.detent_snap !== false);
    if (snap === MIXED) parts.push(`${msg('faders.detent')} ${mixedText()}`);
    else if (!snap) parts.push(msg('detail.centerSnapOff'));
  }
  const pickup = common(records, (r) => r.pickup ?? 'jump');
  if (pickup === MIXED) parts.push(`${msg('device.pageChange')} ${mixedText()}`);
  else if (pickup !== 'pickup') parts.push(`${msg('device.pageChange')} ${msg(`pickup.${pickup}`).toLowerCase()}`);
  return parts.join(', ');
}

const RESPONSE_FIELDS = ['curve', 'invert', 'dead_low', 'dead_high', 'min', 'max'];

function copyResponseToAll(kind, id) {
  const count = kind === 'fader' ? faderCount() : potCount();
  const source = recordsOf(kind, [id])[0];
  const all = Array.from({ length: count }, (_, i) => String(i + 1));
  editEach(kind, all, (r, other) => {
    if (other === id) return;
    for (const f of RESPONSE_FIELDS) r[f] = structuredClone(source[f] ?? null);
    for (const f of ['min', 'max']) if (r[f] !== null) r[f] = rescale(r[f], source.resolution ?? '7bit', r.resolution ?? '7bit');
    if (kind === 'pot') {
      r.dead_center = source.dead_center ?? null;
      r.curve_left = source.mode === 'split' && r.mode === 'split' ? source.curve_left ?? null : null;
    }
  });
  showNotice('info', msg('faders.responseApplied', { n: count, kind: msg(`element.kind.${kind}`) }));
}

function responseSection(body, kind, ids, records) {
  if (kind === 'pot') body.append(field(msg('faders.detent'), [onOffSwitch(common(records, (r) => r.detent_snap !== false), (on) => editEach(kind, ids, (r) => (r.detent_snap = on)))]));
  const options = ['jump', 'pickup', 'scale'].map((p) => [p, msg(`pickup.${p}`), msg(`pickup.${p}.hint`)]);
  body.append(field(msg('device.pageChange'), [selectMixed(common(records, (r) => r.pickup ?? 'jump'), options, (v) => editEach(kind, ids, (r) => (r.pickup = v)), mixedText())]));
  if (ids.length === 1) body.append(el('div', { class: 'row' }, [actionButton(msg('faders.applyResponse', { kind: msg(`element.kind.${kind}`) }), () => copyResponseToAll(kind, ids[0]))]));
}

function extraSummary(records) {
  const n = common(records, (r) => (r.extra ?? []).length);
  if (n === MIXED) return mixedText();
  return n ? msg('detail.alsoMidi', { n }) : '';
}

function editExtra(kind, id, position, fn) {
  editEach(kind, [id], (r) => {
    if (!Array.isArray(r.extra) || !r.extra[position]) return;
    fn(r.extra[position], r);
  });
}

// Fields of a row that wrap as one: a narrow editor breaks the row between them, never
// leaving a range's last field or the remove button alone on a line.
function together(parts) {
  return el('span', { class: 'row-part' }, parts);
}

function zoneRows(kind, id, e, k) {
  const set = (fn) => editExtra(kind, id, k, fn);
  const mode = e.mode ?? 'cc';
  const first = field(`${k + 1}. ${msg('zone.title')}`, [
    together([
      numberField(e.from ?? 0, 0, 99, (v) => set((x) => (x.from = v))),
      el('span', { text: '–' }),
      numberField(e.to ?? 100, 1, 100, (v) => set((x) => (x.to = v))),
      el('span', { text: '%' }),
    ]),
    together([
      layerSwitch(e.direction ?? 'either', [
        ['either', msg('zone.either')],
        ['up', msg('zone.goingUp')],
        ['down', msg('zone.goingDown')],
      ], (v) => set((x) => (x.direction = v === 'either' ? null : v))),
      removeButton(msg('map.delete'), () => editEach(kind, [id], (r) => r.extra.splice(k, 1))),
    ]),
  ]);
  const second = [
    layerSwitch(mode, [['note', msg('mode.note')], ['cc', msg('mode.cc')]], (v) =>
      set((x) => {
        x.mode = v;
        if (v === 'note' && (x.note === undefined || x.note === null)) x.note = 60;
        if (v === 'cc' && (x.cc ?? 0) === 0) x.cc = 102;
      }),
    ),
  ];
  if (mode === 'note') {
    second.push(numberField(e.note ?? 60, 0, 127, (v) => set((x) => (x.note = v))), together([el('span', { text: msg('keys.velocity') }), numberField(e.velocity ?? 127, 1, 127, (v) => set((x) => (x.velocity = v)))]));
  } else {
    second.push(numberField(e.cc ?? 0, 0, 127, (v) => set((x) => (x.cc = v))), ccMeaningHint(e.cc ?? 0));
    second.push(together([el('span', { text: msg('map.on') }), numberField(e.cc_on ?? 127, 0, 127, (v) => set((x) => (x.cc_on = v)))]));
    second.push(together([el('span', { text: msg('map.off') }), numberField(e.cc_off ?? 0, 0, 127, (v) => set((x) => (x.cc_off = v)))]));
  }
  second.push(together([el('span', { text: msg('extra.ch') }), channelField(e.channel ?? 0, (v) => set((x) => (x.channel = v)))]));
  return [first, field('', second)];
}

function followerRows(kind, id, e, k, control) {
  const set = (fn) => editExtra(kind, id, k, fn);
  const resolution = e.resolution ?? '7bit';
  const top = valueMax(resolution);
  const rows = [
    field(`${k + 1}. ${msg('faders.cc')}`, [
      numberField(e.cc ?? 0, 0, ccMax(resolution), (v) => set((x) => (x.cc = v))),
      ccMeaningHint(e.cc ?? 0),
      together([el('span', { text: msg('extra.ch') }), channelField(e.channel ?? 0, (v) => set((x) => (x.channel = v)))]),
      selectMixed(resolution, [['7bit', msg('resolution.7bit')], ['14bit', msg('resolution.14bit')]], (to) => {
        const before = e.cc ?? 0;
        const after = carryCc(ccSlot(store.editingPreset, kind, Number(id), `extra${k}`), before, resolution, to);
        set((x) => {
          rescaleRange(x, x.resolution ?? '7bit', to);
          x.resolution = to;
          x.cc = after;
        });
        if (after !== before) noticeMoves([msg('faders.ccMoved', { from: before, to: after })], to);
      }, mixedText(), false),
      together([
        numberField(e.min ?? 0, 0, top, (v) => set((x) => (x.min = v))),
        el('span', { text: '–' }),
        numberField(e.max ?? top, 0, top, (v) => set((x) => (x.max = v))),
        removeButton(msg('map.delete'), () => editEach(kind, [id], (r) => r.extra.splice(k, 1))),
      ]),
    ]),
  ];
  const own = e.curve !== undefined && e.curve !== null;
  if (firmwareAtLeast('1.2.0') || own) {
    const parts = [
      layerSwitch(own ? 'own' : 'same', [['same', msg('extra.curve.same')], ['own', msg('extra.curve.own')]], (v) =>
        set((x) => (x.curve = v === 'own' ? control.curve ?? 0 : null)),
      ),
    ];
    if (own) parts.push(curveSlider(e.curve, (v) => set((x) => (x.curve = v))));
    rows.push(field(msg('faders.curve'), parts));
  }
  const zones = (e.dead_low ?? 0) || (e.dead_high ?? 0);
  if (firmwareAtLeast('1.3.0') || zones) {
    const zero = (v) => (v === 0 ? null : v);
    rows.push(field(msg('faders.deadZones'), [
      el('span', { text: msg('faders.deadLow') }),
      numberField(e.dead_low ?? 0, 0, 100, (v) => set((x) => (x.dead_low = zero(v)))),
      el('span', { text: '%' }),
      el('span', { text: msg('faders.deadHigh') }),
      numberField(e.dead_high ?? 0, 0, 100, (v) => set((x) => (x.dead_high = zero(v)))),
      el('span', { text: '%' }),
    ]));
  }
  return rows;
}

function moreSection(body, kind, ids, records) {
  if (ids.length > 1) {
    body.append(el('p', { class: 'muted', text: msg('oscActions.single') }));
    return;
  }
  const id = ids[0];
  const control = records[0];
  const extras = control.extra ?? [];
  extras.forEach((e, k) => {
    const rows = e.kind === 'zone' ? zoneRows(kind, id, e, k) : followerRows(kind, id, e, k, control);
    body.append(el('div', { class: 'extra-message', 'data-extra': String(k) }, rows));
  });
  if (extras.length < MAX_EXTRA) {
    const add = (make) => () => {
      const used = usedMessages(store.config, store.editingPreset);
      const dev = currentDeviceChannel();
      const record = make(used, dev);
      editEach(kind, [id], (r) => {
        if (!Array.isArray(r.extra)) r.extra = [];
        if (r.extra.length < MAX_EXTRA) r.extra.push(record);
      });
    };
    body.append(el('div', { class: 'row' }, [
      actionButton(msg('extra.add'), add((used, dev) => ({ channel: 0, cc: nextFreeCc(used, dev, 40), resolution: '7bit' }))),
      actionButton(msg('zone.add'), add((used, dev) => ({
        kind: 'zone', channel: 0, cc: 0, resolution: '7bit', from: 40, to: 60, mode: 'note', note: nextFreeNote(used, dev, 60),
      }))),
    ]));
  }
}

export function controlEditor(container, kind, ids) {
  const records = recordsOf(kind, ids);
  container.append(editorHeading(kind, ids));
  const basics = el('div', { class: 'basic-rows' });
  basicRows(basics, kind, ids, records);
  container.append(basics);
  editorSections(container, kind === 'pot' ? 'control-pot' : 'control-fader', [
    { id: 'response', title: msg('faders.response'), summary: responseSummary(kind, records), has: true, build: (b) => responseSection(b, kind, ids, records) },
    { id: 'more', title: msg('element.moreMessages'), summary: extraSummary(records), has: true, build: (b) => moreSection(b, kind, ids, records) },
    { id: 'osc', title: msg('element.oscSignal'), build: (b) => (ids.length ? places.controlOscSection(b, kind, ids.length === 1 ? ids[0] : ids) : null) },
    { id: 'shift', title: msg('shift.under'), build: (b) => whenShiftedSection(b, kind, ids) },
  ]);
}
