// The OSC section of the fader, knob and key editors: which built-in addresses send
// for the selected controls, their own addresses, and the extra messages that
// belong to them. Every change is one edit of the mapping queue.

import { backend, isDesktop } from '../backend/index.js';
import { msg } from '../messages/index.js';
import { store, requestRender, faderCount, potCount } from '../store/index.js';
import { el, listen } from '../widgets/dom.js';
import { MIXED, actionButton, commonValue, field, intFieldMixed, onOffSwitch, textField, toggleMixed, validatedText } from '../widgets/fields.js';
import { selectMenu, selectMixed } from '../widgets/popup.js';
import { queueConfigEdit, queueMappingEdit } from '../frame/queue.js';
import { saveCategory } from '../widgets/categories.js';
import { showPage } from '../store/index.js';
import {
  addedBinding,
  bindingAddressProblem,
  bindingFromTemplate,
  bindingSummary,
  bindingsOf,
  configPrefix,
  destinationText,
  disableTemplateFor,
  enableTemplateFor,
  foldValueFormat,
  newDestination,
  ownAddress,
  parseSource,
  previewLine,
  renderTemplateAddress,
  setOwnAddress,
  sourceOf,
  templateKindsOf,
  templateOf,
  templateSends,
  valueSummary,
} from './oscRules.js';

function oscOn() {
  return !isDesktop() || Boolean(store.config?.osc?.enabled);
}

function counts() {
  return { faders: faderCount(), pots: potCount() };
}

function serial() {
  return store.connection?.version?.serial ?? null;
}

function presetRecord() {
  return store.config?.preset?.[store.editingPreset - 1] ?? null;
}

function keyRecord(id) {
  return (presetRecord()?.key ?? []).find((k) => k.id === id) ?? null;
}

function isToggleKey(source) {
  const p = parseSource(source);
  return Boolean(p && p.kind === 'key' && keyRecord(p.id)?.behavior === 'toggle');
}

function isBipolarKnob(source) {
  const p = parseSource(source);
  if (!p || p.kind !== 'pot') return false;
  const pot = (presetRecord()?.pot ?? []).find((r, i) => (r.index ?? i + 1) === p.n);
  return Boolean(pot && pot.mode === 'split');
}

function turnOscOn() {
  if (isDesktop() && !store.config?.osc?.enabled) {
    queueConfigEdit((c) => {
      c.osc = c.osc ?? {};
      c.osc.enabled = true;
    });
  }
}

// The editors hand one id, or the ids of every selected control.
function selectedSources(kind, id) {
  if (Array.isArray(id)) return id.map((i) => sourceOf(kind, String(i)));
  const s = store.selection;
  if (s && s.kind === kind && s.ids.includes(String(id))) return s.ids.map((i) => sourceOf(kind, i));
  return [sourceOf(kind, id)];
}

function renderContext() {
  const p = presetRecord();
  return {
    prefix: configPrefix(store.config),
    channel: store.config?.device?.midi_channel ?? 1,
    presetName: p?.name ?? '',
    preset: store.editingPreset,
  };
}

// --- templates ------------------------------------------------------------------------------

function editTemplate(kind, change) {
  queueMappingEdit((m) => {
    foldValueFormat(m);
    const t = templateOf(m, kind);
    if (t) change(t, m);
  });
}

function templateRow(kind, sources) {
  const t = templateOf(store.mapping, kind);
  if (!t) return null;
  const prefix = configPrefix(store.config);
  const on = sources.every((s) => templateSends(t, s, oscOn()));
  const destination = el('span', { class: 'muted', text: destinationText(t.target, store.mapping.target) });
  const setOn = (v) => {
    if (v) {
      turnOscOn();
      editTemplate(kind, (x) => enableTemplateFor(x, sources, counts()));
    } else {
      editTemplate(kind, (x) => disableTemplateFor(x, sources));
    }
  };
  const kindName = msg(`osc.tpl.kind.${kind}`);
  if (sources.length > 1) {
    return el('div', { class: 'osc-row', 'data-template': kind }, [
      onOffSwitch(on, setOn, undefined, kindName),
      el('code', { text: t.address }),
      el('span', { class: 'osc-chip', text: msg('osc.builtin') }),
      el('span', { class: 'muted', text: valueSummary(t) }),
      destination,
    ]);
  }
  const source = sources[0];
  const own = ownAddress(t, source);
  const rendered = renderTemplateAddress(t.address, source, prefix);
  const address = validatedText(own ?? rendered, (text) => editTemplate(kind, (x) => setOwnAddress(x, source, text, prefix)), {
    mono: true,
    maxLength: 255,
    placeholder: rendered,
    validate: (text) => (text.trim() === '' ? null : bindingAddressProblem(text.trim())),
  });
  address.querySelector('input').setAttribute('aria-label', msg('name.of', { control: kindName, part: msg('map.address') }));
  const details = on
    ? actionButton(msg('oscActions.editDetails'), () => {
        queueMappingEdit((m) => {
          const x = templateOf(m, kind);
          if (!x) return;
          const made = bindingFromTemplate(x, source, own ?? rendered, { toggleKey: isToggleKey(source), bipolarKnob: isBipolarKnob(source) });
          disableTemplateFor(x, [source]);
          m.binding = m.binding ?? [];
          m.binding.push(made);
        });
      })
    : null;
  return el('div', { class: 'osc-row', 'data-template': kind }, [
    onOffSwitch(on, setOn, undefined, kindName),
    address,
    el('span', { class: 'osc-chip', text: own ? msg('oscActions.ownAddress') : msg('osc.builtin') }),
    el('span', { class: 'muted', text: valueSummary(t) }),
    destination,
    details,
  ]);
}

// --- bindings -------------------------------------------------------------------------------

const KEY_TRIGGERS = ['press', 'press_release', 'release', 'hold', 'toggle'];
const MOVE_TRIGGERS = ['change', 'throttle', 'settle', 'threshold'];
const VALUE_TYPES = [
  ['float32', 'float'],
  ['int32', 'int'],
  ['bool', 'bool'],
  ['string', 'string'],
];
const CURVES = ['linear', 'log', 'exp', 'custom'];
const ARG_KINDS = ['value', 'const_float', 'const_int', 'const_string', 'const_bool', 'expr'];
const NEW_ARG = { const_int: 1, const_float: 1, const_string: '', const_bool: true, expr: '{value}', value: 'float' };

function argKind(arg) {
  return ARG_KINDS.find((k) => k in arg) ?? 'value';
}

// `name` names a box that shares its field's label with another.
function numberInput(value, onChange, { min = -Infinity, max = Infinity, name = null } = {}) {
  const shown = value === MIXED ? '' : String(value);
  const input = el('input', { type: 'text', class: 'num', value: shown, size: 6, placeholder: value === MIXED ? msg('element.mixed') : null, 'aria-label': name });
  listen(input, 'change', (e) => {
    const input = e.currentTarget;
    const n = Number(input.value.trim());
    if (input.value.trim() === '' || !Number.isFinite(n)) {
      input.value = shown;
      return;
    }
    onChange(Math.min(max, Math.max(min, n)));
  });
  return input;
}

function argsEditor(b, edit) {
  const rows = (b.args ?? []).map((arg, i) => {
    const kind = argKind(arg);
    let valueField;
    if (kind === 'value') valueField = selectMenu(arg.value, ['float', 'int', 'bool', 'string'].map((v) => [v, v]), (v) => edit((x) => (x.args[i] = { value: v })), false);
    else if (kind === 'const_bool') valueField = onOffSwitch(Boolean(arg.const_bool), (v) => edit((x) => (x.args[i] = { const_bool: v })));
    else if (kind === 'const_int') valueField = numberInput(arg.const_int, (v) => edit((x) => (x.args[i] = { const_int: Math.round(v) })), { min: -2147483648, max: 2147483647 });
    else if (kind === 'const_float') valueField = numberInput(arg.const_float, (v) => edit((x) => (x.args[i] = { const_float: v })));
    else valueField = textField(arg[kind], (v) => edit((x) => (x.args[i] = { [kind]: v })));
    return el('div', { class: 'row osc-arg' }, [
      selectMenu(kind, ARG_KINDS.map((k) => [k, msg(`arg.${k}`)]), (k) => edit((x) => (x.args[i] = { [k]: NEW_ARG[k] })), false),
      valueField,
      actionButton(msg('map.delete'), () => edit((x) => x.args.splice(i, 1))),
    ]);
  });
  return field(msg('map.args'), [
    ...rows,
    actionButton(msg('map.args.add'), () =>
      edit((x) => {
        x.args = x.args ?? [];
        x.args.push({ value: 'float' });
      }),
    ),
  ]);
}

function bindingEditor(items, isKey) {
  const bs = items.map((i) => i.b);
  const indices = items.map((i) => i.index);
  const edit = (change) =>
    queueMappingEdit((m) => {
      for (const i of indices) change(m.binding[i]);
    });
  const common = (name) => commonValue(bs.map((b) => b[name]));
  const enabled = common('enabled');
  const address = common('address');
  const one = bs.length === 1;
  const head = el('div', { class: 'row osc-action-head' }, [
    onOffSwitch(enabled === MIXED ? MIXED : enabled !== false, (on) => {
      if (on) turnOscOn();
      edit((x) => (x.enabled = on));
    }),
    validatedText(address === MIXED ? '' : address, (text) => edit((x) => (x.address = text.trim())), {
      mono: true,
      maxLength: 255,
      placeholder: address === MIXED ? msg('element.mixed') : msg('oscActions.addressExample'),
      validate: (text) => bindingAddressProblem(text.trim()),
    }),
    selectMixed(
      common('target') ?? '',
      [['', msg('osc.group')], ...(store.mapping.target ?? []).map((t) => [t.name, t.name]), ...(common('target') && common('target') !== MIXED && !(store.mapping.target ?? []).some((t) => t.name === common('target')) ? [[common('target'), msg('osc.target.missing', { name: common('target') })]] : [])],
      (v) => edit((x) => (x.target = v)),
      msg('element.mixed'),
      false,
    ),
    selectMixed(
      (() => {
        const p = commonValue(bs.map((b) => (b.preset === null || b.preset === undefined ? 'all' : 'preset')));
        return p;
      })(),
      [
        ['preset', msg('oscActions.scope.preset')],
        ['all', msg('oscActions.scope.all')],
      ],
      (v) => edit((x) => (x.preset = v === 'all' ? null : store.editingPreset)),
      msg('element.mixed'),
      false,
    ),
    actionButton(msg('map.delete'), () =>
      queueMappingEdit((m) => {
        for (const i of [...indices].sort((a, b) => b - a)) m.binding.splice(i, 1);
      }),
    ),
  ]);
  const parts = [head];
  if (one) {
    const b = bs[0];
    const key = indices[0];
    if (b.address === '' || b.address === undefined) {
      if (!(store.oscAdded?.rows ?? []).includes(key)) parts.push(el('p', { class: 'muted', text: msg('oscActions.noAddress') }));
    } else if (bindingAddressProblem(b.address) === null) {
      parts.push(el('p', { class: 'osc-preview', 'data-preview': '', text: previewLine(b, renderContext()) }));
    }
  }
  const summaries = commonValue(bs.map((b) => bindingSummary(b, isKey)));
  const details = el('details', { class: 'binding-details' }, [el('summary', {}, [msg('oscActions.trigger'), ' ', el('span', { class: 'muted', text: summaries === MIXED ? msg('element.mixed') : summaries })])]);
  const trigger = common('trigger');
  const triggers = isKey ? KEY_TRIGGERS : MOVE_TRIGGERS;
  details.append(field(msg('oscActions.trigger'), [selectMixed(trigger, triggers.map((t) => [t, msg(`trigger.${t}`)]), (v) => edit((x) => (x.trigger = v)), msg('element.mixed'), false)]));
  if (['hold', 'throttle', 'change'].includes(trigger)) details.append(field(msg('osc.rate'), [intFieldMixed(common('rate_hz'), 1, 200, (v) => edit((x) => (x.rate_hz = v)), msg('element.mixed'))]));
  if (trigger === 'settle') details.append(field(msg('trigger.settleTime'), [intFieldMixed(common('settle_ms'), 10, 10000, (v) => edit((x) => (x.settle_ms = v)), msg('element.mixed'))]));
  if (trigger === 'threshold') {
    details.append(
      field(msg('trigger.levels'), [
        numberInput(common('threshold_low'), (v) => edit((x) => (x.threshold_low = v)), { name: msg('name.from', { label: msg('trigger.levels') }) }),
        ' – ',
        numberInput(common('threshold_high'), (v) => edit((x) => (x.threshold_high = v)), { name: msg('name.to', { label: msg('trigger.levels') }) }),
      ]),
      field(msg('trigger.upAddress'), [validatedText(common('up_address') === MIXED ? '' : common('up_address') ?? '', (t) => edit((x) => (x.up_address = t.trim())), { mono: true, placeholder: '/scene/next', validate: (t) => bindingAddressProblem(t.trim()) })]),
      field(msg('trigger.downAddress'), [validatedText(common('down_address') === MIXED ? '' : common('down_address') ?? '', (t) => edit((x) => (x.down_address = t.trim())), { mono: true, placeholder: '/scene/prev', validate: (t) => bindingAddressProblem(t.trim()) })]),
    );
  }
  const hasValue = bs.some((b) => (b.args ?? []).some((a) => 'value' in a));
  if (hasValue) {
    if (trigger === 'press_release' || trigger === 'toggle') {
      details.append(field(msg('trigger.values'), [
        numberInput(common('press_value'), (v) => edit((x) => (x.press_value = v)), { name: msg('trigger.onPress') }),
        ' / ',
        numberInput(common('release_value'), (v) => edit((x) => (x.release_value = v)), { name: msg('trigger.onRelease') }),
      ]));
    }
    if (trigger === 'press_release' && bs.some((b) => b.send_release === false)) {
      details.append(field(msg('osc.sendRelease'), [toggleMixed('', common('send_release'), (v) => edit((x) => (x.send_release = v)))]));
    }
    details.append(field(msg('oscActions.type'), [selectMixed(common('value_type'), VALUE_TYPES, (v) => edit((x) => (x.value_type = v)), msg('element.mixed'), false)]));
    if (!isKey) {
      details.append(
        field(msg('map.range'), [
          numberInput(common('min'), (v) => edit((x) => (x.min = v)), { name: msg('name.from', { label: msg('map.range') }) }),
          ' – ',
          numberInput(common('max'), (v) => edit((x) => (x.max = v)), { name: msg('name.to', { label: msg('map.range') }) }),
          toggleMixed(msg('map.invert'), common('invert'), (v) => edit((x) => (x.invert = v))),
        ]),
        field(msg('faders.curve'), [
          selectMixed(common('curve'), CURVES.map((c) => [c, msg(`curve.${c}`)]), (v) => edit((x) => (x.curve = v)), msg('element.mixed'), false),
          common('curve') === 'custom' ? numberInput(common('exponent'), (v) => edit((x) => (x.exponent = v)), { min: 0.01, max: 100, name: msg('name.of', { control: msg('faders.curve'), part: msg('curve.exponent') }) }) : null,
        ]),
        field(msg('oscActions.quantize'), [intFieldMixed(common('quantize'), 0, 1024, (v) => edit((x) => (x.quantize = v)), msg('element.mixed')), msg('oscActions.steps')]),
      );
      if (items.every((i) => isBipolarKnob(i.b.source))) {
        details.append(
          field(msg('oscActions.bipolar'), [
            toggleMixed('', common('bipolar'), (v) =>
              edit((x) => {
                x.bipolar = v;
                if (v && !(x.detent_deadband > 0)) x.detent_deadband = 0.02;
              }),
            ),
            numberInput(common('detent_deadband'), (v) => edit((x) => (x.detent_deadband = v)), { min: 0, max: 1, name: msg('oscActions.detent') }),
          ]),
        );
      }
      details.append(field(msg('map.deadband'), [numberInput(common('deadband'), (v) => edit((x) => (x.deadband = v)), { min: 0, max: 1 })]));
    }
  }
  parts.push(details);
  if (one) {
    parts.push(argsEditor(bs[0], edit));
    parts.push(
      field(msg('map.name'), [
        textField(bs[0].name ?? '', (v) => edit((x) => (x.name = v.trim() === '' ? null : v.slice(0, 64))), { maxlength: 64 }),
      ]),
    );
  } else {
    parts.push(el('p', { class: 'muted', text: msg('oscActions.single') }));
  }
  return el('div', { class: 'osc-action', 'data-binding': indices.join(',') }, parts);
}

// --- the section ------------------------------------------------------------------------------

function gates(sources, box) {
  if (!isDesktop()) {
    box.append(el('p', { class: 'hint osc-app-only' }, [msg('oscActions.appOnly'), ' ', el('a', { href: '#', text: msg('oscActions.getApp'), onClick: (e) => {
          e.preventDefault();
          Promise.resolve(backend.openProduct()).catch(() => {});
        } })]));
    return;
  }
  const on = Boolean(store.config?.osc?.enabled);
  if (!on) {
    const wouldSend =
      sources.some((s) => templateKindsOf(s).some((k) => templateSends(templateOf(store.mapping, k), s, true))) ||
      sources.some((s) => bindingsOf(store.mapping, s, store.editingPreset, serial()).some(({ b }) => b.enabled !== false));
    if (wouldSend) box.append(actionButton(msg('oscActions.turnOn'), turnOscOn, { primary: true }));
  } else if ((store.mapping.target ?? []).length === 0 && !store.config?.osc?.host) {
    box.append(
      actionButton(msg('oscActions.toTargets'), () => {
        const made = newDestination(store.mapping);
        queueMappingEdit((m) => {
          m.target = m.target ?? [];
          m.target.push(made);
        });
        saveCategory('osc', 'bridge');
        showPage('osc');
      }),
    );
  }
}

export function controlOscSection(container, kind, id) {
  if (kind === 'softkey') return;
  const sources = selectedSources(kind, id);
  const isKey = kind === 'key';
  const box = el('div', { class: 'osc-section', 'data-osc-section': sources.join(' ') });
  gates(sources, box);
  for (const k of templateKindsOf(sources[0])) {
    const row = templateRow(k, sources);
    if (row) box.append(row);
  }
  const lists = sources.map((s) => bindingsOf(store.mapping, s, store.editingPreset, serial()));
  const most = Math.max(0, ...lists.map((l) => l.length));
  const least = Math.min(...lists.map((l) => l.length));
  for (let n = 0; n < least; n++) box.append(bindingEditor(lists.map((l) => l[n]), isKey));
  if (most > least) box.append(el('p', { class: 'muted', text: msg('oscActions.someMore', { n: most - least }) }));
  box.append(
    actionButton(msg('oscActions.add'), () => {
      const start = (store.mapping.binding ?? []).length;
      store.oscAdded = { rows: sources.map((_, i) => start + i), focus: true };
      queueMappingEdit((m) => {
        m.binding = m.binding ?? [];
        for (const s of sources) m.binding.push(addedBinding(s, { preset: store.editingPreset, toggleKey: isToggleKey(s), bipolar: isBipolarKnob(s) }));
      }).then(() => requestRender());
    }),
  );
  container.append(box);
  // The new message's address takes the focus once the message is drawn, right after
  // the render that draws it: keys typed at once go to it, not to another message.
  const justAdded = store.oscAdded;
  const added = justAdded?.focus ? [...box.querySelectorAll('.osc-action[data-binding]')].find((a) => a.getAttribute('data-binding').split(',').some((i) => justAdded.rows.includes(Number(i)))) : null;
  if (added) {
    store.oscAdded = { ...justAdded, focus: false };
    const binding = added.getAttribute('data-binding');
    queueMicrotask(() => {
      const address = document.querySelector(`.osc-section .osc-action[data-binding="${binding}"] .osc-action-head input[type="text"]`);
      if (address) address.focus();
    });
  }
}

