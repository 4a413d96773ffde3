// The preset's light, shown with nothing selected: background light (ambient),
// the key-press effect, scene steps of a sequence and the light formula.

import { msg } from '../messages/index.js';
import { store, selectMany } from '../store/index.js';
import { el, listen } from '../widgets/dom.js';
import { actionButton, colorField, controlRow, field, layerSwitch, onOffSwitch, unitField, validatedText } from '../widgets/fields.js';
import { selectMenu } from '../widgets/popup.js';
import { previewCode } from '../panel/lightLoop.js';
import { AMBIENT_LIMITS, EFFECT_LIMITS, SCENE_LIMITS, SHOWCASE_SCENES } from './lightPreview.js';
import { FORMULA_EXAMPLES, MAX_TEXT, formulaProblem } from './formula.js';
import { KEY_IDS } from './keys.js';
import { editDocument, editedPreset } from './parts.js';

const memory = { ambient: 'rainbow', effect: 'ripple' };
const OFFERED = ['breathe', 'wave', 'scan', 'sparkle', 'comet', 'code', 'cycle', 'rainbow'];
const STEP_KINDS = ['solid', 'breathe', 'wave', 'scan', 'sparkle', 'comet', 'code', 'cycle', 'rainbow'];
const CLOCKED = new Set(['breathe', 'cycle', 'rainbow', 'wave', 'scan', 'comet']);
const DIRECTED = new Set(['rainbow', 'wave', 'scan']);
const TWO_COLOURS = new Set(['breathe', 'wave', 'scan', 'sparkle', 'comet']);

export const MAX_STEPS = SCENE_LIMITS.count.max;

function onlyKind(record) {
  return Object.entries(record).every(([k, v]) => k === 'kind' || v === null || v === undefined);
}

// An ambient or effect that is off and holds nothing else is removed.
function store_(preset, field, record) {
  if (record.kind === 'none' && onlyKind(record)) delete preset[field];
  else preset[field] = record;
}

function editAmbient(fn) {
  editDocument((_config, preset) => {
    const a = { ...(preset.ambient ?? { kind: 'none' }) };
    fn(a);
    store_(preset, 'ambient', a);
  });
}

function editEffect(fn) {
  editDocument((_config, preset) => {
    const e = { ...(preset.effect ?? { kind: 'none' }) };
    fn(e);
    store_(preset, 'effect', e);
  });
}

export function midiClockRow(value, apply) {
  const on = value !== undefined && value !== null;
  return field(msg('ambient.clock'), [
    onOffSwitch(on, (v) => apply(v ? 4 : null)),
    controlRow(!on, unitField(on ? value : AMBIENT_LIMITS.period_beats.default, 1, 64, msg('ambient.beats'), (n) => apply(n))),
  ]);
}

function kindName(kind) {
  return msg(`ambient.kind.${kind}`);
}

function patternRows(box, record, kind, set, { step = false } = {}) {
  const noColour = kind === 'cycle' || kind === 'rainbow';
  if (!noColour) box.append(field(msg('effect.color'), [colorField(record.color ?? '#FFFFFF', (c) => set((r) => (r.color = c)), { label: msg('effect.color') })]));
  if (TWO_COLOURS.has(kind) || (!step && kind === 'code')) {
    const label = kind === 'sparkle' ? msg('ambient.color2') : msg('ambient.color');
    box.append(field(label, [colorField(record.color2 ?? '#000000', (c) => set((r) => (r.color2 = c)), { label })]));
  }
  if (!(step && (kind === 'solid' || kind === 'code')) && kind !== 'solid') {
    const lim = AMBIENT_LIMITS.period_ms;
    box.append(field(kind === 'showcase' ? msg('ambient.period.showcase') : msg('ambient.period'), [
      unitField(record.period_ms ?? lim.default, lim.min, lim.max, 'ms', (v) => set((r) => (r.period_ms = v))),
    ]));
  }
  if (CLOCKED.has(kind)) box.append(midiClockRow(record.period_beats, (v) => set((r) => (r.period_beats = v))));
  if (DIRECTED.has(kind)) {
    const dirs = ['up', 'down', 'left', 'right', ...(kind === 'scan' ? [] : ['out', 'in'])];
    box.append(field(msg('ambient.direction'), [layerSwitch(record.direction ?? 'up', dirs.map((d) => [d, msg(`ambient.direction.${d}`)]), (v) => set((r) => (r.direction = v)))]));
  }
  const lengthLabel = { rainbow: 'ambient.width', wave: 'ambient.width', scan: 'effect.width', comet: 'ambient.tail' }[kind];
  if (lengthLabel) {
    const lim = AMBIENT_LIMITS.length;
    box.append(field(msg(lengthLabel), [unitField(record.length ?? lim.default, lim.min, lim.max, 'mm', (v) => set((r) => (r.length = v)))]));
  }
}

/** The formula row: a valid typed text previews on the panel at once. */
export function formulaField(box, code, commit) {
  const input = validatedText(code ?? '', (t) => {
    previewCode(null);
    commit(t.trim() === '' ? null : t);
  }, { validate: formulaProblem, mono: true, size: 44, maxLength: MAX_TEXT, placeholder: FORMULA_EXAMPLES[0]?.formula ?? FORMULA_EXAMPLES[0]?.code ?? '' });
  const text = input.querySelector('input');
  text.setAttribute('aria-label', msg('code.formula'));
  listen(text, 'input', (e) => {
    const typed = e.currentTarget.value;
    previewCode(formulaProblem(typed) === null && typed.trim() !== '' ? typed : null);
  });
  box.append(field(msg('code.formula'), [input]));
  box.append(field(msg('code.examples'), FORMULA_EXAMPLES.map((ex) => actionButton(ex.name ?? ex.label ?? '', () => commit(ex.formula ?? ex.code)))));
  box.append(field(msg('code.names'), [el('span', { class: 'muted', text: msg('code.names.list') })]));
}

function setCode(code) {
  editDocument((_config, preset) => {
    const a = { ...(preset.ambient ?? { kind: 'code' }) };
    if (code === null) delete a.code;
    else a.code = code;
    preset.ambient = a;
  });
}

function ambientSection(body, preset) {
  const a = preset.ambient ?? { kind: 'none' };
  const on = (a.kind ?? 'none') !== 'none';
  body.append(field(msg('light.title'), [onOffSwitch(on, (v) => {
    if (!v) memory.ambient = a.kind ?? memory.ambient;
    editAmbient((r) => (r.kind = v ? memory.ambient : 'none'));
  })]));
  const kind = on ? a.kind : memory.ambient;
  const rows = el('div', { class: on ? 'ambient-rows' : 'ambient-rows fields-off', inert: on ? null : true });
  const offered = OFFERED.includes(kind) ? OFFERED : [...OFFERED, kind];
  rows.append(field(msg('ambient.kind'), [selectMenu(kind, offered.map((k) => [k, kindName(k)]), (v) => {
    memory.ambient = v;
    editAmbient((r) => (r.kind = v));
  })]));
  if (kind === 'sequence') sceneSteps(rows, preset);
  else {
    patternRows(rows, a, kind, editAmbient);
    if (kind === 'code') formulaField(rows, a.code, setCode);
  }
  body.append(rows);
}

function effectSection(body, preset) {
  const e = preset.effect ?? { kind: 'none' };
  const on = (e.kind ?? 'none') !== 'none';
  body.append(field(msg('effect.spread'), [onOffSwitch(on, (v) => {
    if (!v) memory.effect = e.kind ?? memory.effect;
    editEffect((r) => (r.kind = v ? memory.effect : 'none'));
  })]));
  const kind = on ? e.kind : memory.effect;
  const rows = el('div', { class: on ? 'effect-rows' : 'effect-rows fields-off', inert: on ? null : true });
  rows.append(field(msg('effect.title'), [layerSwitch(kind, ['ripple', 'cross', 'afterglow'].map((k) => [k, msg(`effect.kind.${k}`)]), (v) => {
    memory.effect = v;
    editEffect((r) => (r.kind = v));
  })]));
  const own = e.color !== undefined && e.color !== null;
  rows.append(field(msg('effect.color'), [
    layerSwitch(own ? 'custom' : 'key', [['key', msg('effect.color.key')], ['custom', msg('effect.color.custom')]], (v) =>
      editEffect((r) => {
        if (v === 'key') delete r.color;
        else r.color = r.color ?? '#FFFFFF';
      }),
    ),
    controlRow(!own, colorField(e.color ?? '#FFFFFF', (c) => editEffect((r) => (r.color = c)), { label: msg('effect.color') })),
  ]));
  const glow = kind === 'afterglow';
  const tail = e.color2 !== undefined && e.color2 !== null;
  rows.append(field(msg('effect.color2'), [controlRow(glow,
    layerSwitch(tail ? 'custom' : 'same', [['same', msg('effect.color2.same')], ['custom', msg('effect.color.custom')]], (v) =>
      editEffect((r) => {
        if (v === 'same') delete r.color2;
        else r.color2 = r.color2 ?? '#4020FF';
      }),
    ),
    controlRow(!tail, colorField(e.color2 ?? '#4020FF', (c) => editEffect((r) => (r.color2 = c)), { label: msg('effect.color2') })),
  )]));
  const num = (f, label, unit) => {
    const lim = EFFECT_LIMITS[f];
    return field(msg(label), [unitField(e[f] ?? lim.default, lim.min, lim.max, unit, (v) => editEffect((r) => (r[f] = v)))]);
  };
  // Each number on its own line: an inline row would run "300 mm/s" into the next label.
  const dimmed = (off, node) => el('div', { class: off ? 'fields-off' : null, inert: off ? true : null }, [node]);
  rows.append(dimmed(glow, num('speed', 'effect.speed', 'mm/s')), dimmed(glow, num('width', 'effect.width', 'mm')), num('decay_ms', 'effect.decay', 'ms'));
  body.append(rows);
}

function editScenes(fn) {
  editDocument((_config, preset) => {
    const list = structuredClone(preset.scene ?? []);
    fn(list);
    if (list.length === 0) delete preset.scene;
    else preset.scene = list;
  });
}

const FIRST_STEP = { kind: 'wave', color: '#7C40FF', color2: '#06021A', period_ms: 5000, length: 150, direction: 'up' };

export function showcaseSteps() {
  return SHOWCASE_SCENES.slice(0, MAX_STEPS).map((s) => ({ ...s, time_ms: 10000, blend_ms: 3000 }));
}

export function sceneSteps(box, preset) {
  const steps = preset.scene ?? [];
  steps.forEach((s, i) => {
    const kind = s.kind ?? 'wave';
    const set = (fn) => editScenes((list) => fn(list[i]));
    const block = el('div', { class: 'scene-step', 'data-step': String(i + 1) }, [
      el('div', { class: 'row' }, [
        el('strong', { text: msg('scene.step', { n: i + 1 }) }),
        actionButton(msg('scene.up'), () => editScenes((l) => ([l[i - 1], l[i]] = [l[i], l[i - 1]])), { disabled: i === 0 }),
        actionButton(msg('scene.down'), () => editScenes((l) => ([l[i + 1], l[i]] = [l[i], l[i + 1]])), { disabled: i === steps.length - 1 }),
        actionButton(msg('scene.remove'), () => editScenes((l) => l.splice(i, 1))),
      ]),
      field(msg('ambient.kind'), [selectMenu(kind, STEP_KINDS.map((k) => [k, kindName(k)]), (v) => set((r) => (r.kind = v)))]),
    ]);
    patternRows(block, s, kind, set, { step: true });
    const t = SCENE_LIMITS.time_ms;
    const b = SCENE_LIMITS.blend_ms;
    block.append(field(msg('scene.time'), [unitField(s.time_ms ?? t.default, t.min, t.max, 'ms', (v) => set((r) => (r.time_ms = v)))]));
    block.append(field(msg('scene.blend'), [unitField(s.blend_ms ?? b.default, b.min, b.max, 'ms', (v) => set((r) => (r.blend_ms = v)))]));
    box.append(block);
  });
  const buttons = [
    actionButton(msg('scene.add'), () => editScenes((l) => {
      if (l.length < MAX_STEPS) l.push(l.length ? structuredClone(l[l.length - 1]) : { ...FIRST_STEP });
    }), { disabled: steps.length >= MAX_STEPS }),
  ];
  if (steps.length === 0) buttons.push(actionButton(msg('scene.fromShowcase'), () => editScenes((l) => l.push(...showcaseSteps()))));
  box.append(el('div', { class: 'row scene-buttons' }, buttons));
  if (steps.some((s) => s.kind === 'code')) formulaField(box, preset.ambient?.code, setCode);
}

function summary(record) {
  const kind = record?.kind ?? 'none';
  return kind === 'none' ? msg('light.off') : kindName(kind);
}

export function presetLightTab(container) {
  const preset = editedPreset();
  const section = (id, title, sum, build) => {
    const body = el('div', { class: 'section-body' });
    build(body);
    return el('section', { class: 'section', 'data-section': id }, [
      el('h2', { class: 'section-head' }, [el('span', { class: 'section-title', text: title }), el('span', { class: 'muted section-summary', text: sum })]),
      body,
    ]);
  };
  container.append(section('ambient', msg('ambient.title'), summary(preset.ambient), (b) => ambientSection(b, preset)));
  container.append(section('effect', msg('effect.kind'), preset.effect?.kind === 'none' || !preset.effect ? msg('light.off') : msg(`effect.kind.${preset.effect.kind}`), (b) => effectSection(b, preset)));
  const pads = KEY_IDS.filter((id) => id.startsWith('pad:'));
  container.append(field(msg('light.keys'), [
    actionButton(msg('light.keys.all'), () => selectMany('key', [...KEY_IDS])),
    actionButton(msg('light.keys.pads'), () => selectMany('key', pads)),
    actionButton(msg('light.keys.fn'), () => selectMany('key', KEY_IDS.filter((id) => id.startsWith('fn:')))),
    actionButton(msg('light.keys.ch'), () => selectMany('key', KEY_IDS.filter((id) => id.startsWith('ch:')))),
  ]));
}
