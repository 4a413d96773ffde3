// The Lights category: brightness, light from the computer with the palette, and the LED current.
import { msg } from '../messages/index.js';
import { store } from '../store/index.js';
import { el, listen, field, colorField, layerSwitch, onOffSwitch, unitField, actionButton, controlRow } from '../widgets/index.js';
import { KEY_IDS } from '../editor/keys.js';
import { keyOf, presetOrDefault } from '../editor/defaults.js';
import { DEFAULT_IDLE } from '../editor/lightPreview.js';
import { frameFromColours, limitFrame } from '../editor/ledCurrent.js';
import { queueConfigEdit } from '../frame/queue.js';
import {
  BUDGET_DEFAULT,
  BUDGET_MAX,
  BUDGET_MIN,
  changedPaletteCount,
  choosePaletteBase,
  lightDetails,
  paletteBase,
  paletteCell,
  paletteGroups,
  pickPaletteColour,
  supplyHint,
} from './rules.js';
import { summarySection } from './section.js';

const editLed = (fn) =>
  queueConfigEdit((c) => {
    c.led = c.led ?? {};
    fn(c.led);
  });

const setOrRemove = (led, key, value, absent) => {
  if (value === absent) delete led[key];
  else led[key] = value;
};

export function idleEstimate(config, preset, brightness, limit) {
  const p = presetOrDefault(config?.preset, preset);
  const colours = KEY_IDS.map((id) => keyOf(p, id).led?.idle ?? DEFAULT_IDLE);
  return limitFrame(frameFromColours(colours, brightness), limit);
}

function budgetFigures() {
  const led = store.config.led ?? {};
  const configured = led.current_budget_ma ?? BUDGET_DEFAULT;
  const budget = store.connection?.led_budget ?? null;
  const effective = budget && budget.effective_ma ? budget.effective_ma : null;
  const estimate = idleEstimate(store.config, store.editingPreset, led.brightness ?? 60, effective ?? configured);
  return { configured, budget, effective, estimate };
}

function ledsSection() {
  const led = store.config.led ?? {};
  const brightness = led.brightness ?? 60;
  const parts = [`${brightness}%`];
  if (led.demo) parts.push(msg('leds.demo.summary'));
  const channel = led.light_channel ?? 0;
  return summarySection('leds', msg('leds.section'), parts.join(', '), (body) => {
    body.append(
      field(msg('leds.brightness'), [
        unitField(brightness, 0, 100, '%', (n) =>
          editLed((l) => {
            l.brightness = n;
            l.idle_brightness = n;
          }),
        ),
      ]),
      field(msg('leds.demo'), [
        onOffSwitch(Boolean(led.demo), (on) => editLed((l) => setOrRemove(l, 'demo', on ? true : false, false)), [msg('leds.demo.off'), msg('leds.demo.on')]),
      ]),
      field(msg('leds.lightChannel'), [
        onOffSwitch(channel > 0, (on) => editLed((l) => setOrRemove(l, 'light_channel', on ? 16 : 0, 0))),
        channel > 0 ? unitField(channel, 1, 16, '', (n) => editLed((l) => (l.light_channel = n))) : null,
      ]),
    );
  });
}

function msField(value, max, on, onChange) {
  return controlRow(
    !on,
    unitField(value, 0, max, 'ms', onChange),
    value === 0 ? el('span', { class: 'muted', text: msg('leds.feedback.timeout.never') }) : null,
  );
}

function paletteEditor(led) {
  const base = paletteBase(led);
  const choices = [
    ['rgb', msg('leds.palette.rgb')],
    ['apc', msg('leds.palette.apc')],
  ];
  if (base === 'korven') choices.unshift(['korven', msg('leds.palette.korven')]);
  const box = el('div', { class: 'palette-editor' });
  box.append(field(msg('leds.palette'), [layerSwitch(base, choices, (v) => editLed((l) => choosePaletteBase(l, v)))]));
  for (const group of paletteGroups(base)) {
    const cells = group.indices.map((index) => {
      const cell = paletteCell(led, index);
      const picker = el('input', { type: 'color', value: cell.colour.toLowerCase(), title: msg('leds.palette.entry', { index }), 'aria-label': String(index) });
      listen(picker, 'change', (e) => editLed((l) => pickPaletteColour(l, index, e.currentTarget.value)));
      return el('label', { class: cell.written ? 'palette-cell written' : 'palette-cell', 'data-index': String(index) }, [
        picker,
        base === 'korven' ? el('span', { class: 'palette-number', text: String(index) }) : null,
      ]);
    });
    if (group.label) box.append(el('h3', { class: 'palette-group', text: msg(`leds.palette.${group.label}`) }));
    box.append(el('div', { class: 'palette-grid' }, cells));
  }
  if (changedPaletteCount(led) > 0) {
    box.append(actionButton(msg('leds.palette.reset'), () => editLed((l) => (l.palette = []))));
  }
  return box;
}

function computerSection() {
  const led = store.config.led ?? {};
  const { configured, effective, estimate } = budgetFigures();
  const parts = lightDetails(led).map(([key, params]) => msg(key, params));
  if (effective !== null && effective !== configured) parts.push(msg('leds.effective.value', { effective }));
  if (estimate.dimmed) parts.push(msg('leds.estimate.idle', { n: estimate.after }));
  const feedback = led.midi_feedback ?? true;
  const host = led.host_control ?? true;
  const press = led.local_press ?? 'flash';
  return summarySection('lightControl', msg('leds.control'), parts.join(', '), (body) => {
    body.append(
      el('h3', { class: 'sub-head', text: msg('leds.feedback') }),
      field(msg('leds.feedback.on'), [onOffSwitch(feedback, (on) => editLed((l) => (l.midi_feedback = on)))]),
      field(msg('leds.feedback.timeout'), [msField(led.feedback_timeout_ms ?? 0, 60000, feedback, (n) => editLed((l) => (l.feedback_timeout_ms = n)))]),
      field(msg('leds.localPress'), [
        layerSwitch(
          press,
          [
            ['flash', msg('leds.localPress.flash')],
            ['hold', msg('leds.localPress.hold')],
            ['off', msg('leds.localPress.off')],
          ],
          (v) => editLed((l) => (l.local_press = v)),
        ),
        press === 'flash' ? unitField(led.local_press_ms ?? 120, 0, 5000, 'ms', (n) => editLed((l) => (l.local_press_ms = n))) : null,
      ]),
      paletteEditor(led),
      el('h3', { class: 'sub-head', text: msg('leds.hostControl') }),
      field(msg('leds.feedback.on'), [onOffSwitch(host, (on) => editLed((l) => (l.host_control = on)))]),
      field(msg('leds.hostTimeout'), [msField(led.host_timeout_ms ?? 2000, 60000, host, (n) => editLed((l) => (l.host_timeout_ms = n)))]),
    );
  });
}

function currentSection() {
  const { configured, budget, effective, estimate } = budgetFigures();
  const hint = supplyHint(configured, budget);
  const hintText = hint ? msg(`leds.effective.supply.${hint.kind}`, { tier: hint.tier, supply: hint.supply }) : null;
  return summarySection('ledCurrent', msg('leds.power'), '', (body) => {
    body.append(
      field(msg('leds.budget'), [unitField(configured, BUDGET_MIN, BUDGET_MAX, 'mA', (n) => editLed((l) => (l.current_budget_ma = n)))]),
      field(
        msg('leds.effective'),
        [el('span', { class: 'effective-limit', text: effective !== null ? msg('leds.effective.value', { effective }) : msg('leds.effective.unknown') })],
        hintText,
      ),
      field(msg('leds.estimate'), [
        el('span', { class: 'idle-estimate', text: `${estimate.before} mA` }),
        estimate.dimmed ? el('span', { class: 'error', text: msg('leds.estimate.over', { after: estimate.after }) }) : null,
      ]),
    );
  });
}

export function buildLights(pane) {
  pane.append(ledsSection(), computerSection(), currentSection());
}
