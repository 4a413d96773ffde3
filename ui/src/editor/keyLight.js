// The colour row of the key editor and its sections "Light" and "Lit by incoming MIDI".

import { msg } from '../messages/index.js';
import { store, selectMany } from '../store/index.js';
import { saveCategory } from '../widgets/categories.js';
import { el } from '../widgets/dom.js';
import { MIXED, colorField, field, layerSwitch, actionButton, controlRow } from '../widgets/fields.js';
import { selectMixed } from '../widgets/popup.js';
import { clearSelection } from '../store/store.js';
import { KEY_DEFAULTS, endPick, pickPreview, previewState, setPreviewState } from '../panel/keyPreview.js';
import { feedbackOf } from './defaults.js';
import { hexToRgb } from './colour.js';
import { channelField, common, editDocument, editEach, mixedText, noteName, numberField, programField } from './parts.js';

export function colourClass(colour) {
  const rgb = hexToRgb(colour);
  if (!rgb) return null;
  const top = Math.max(...rgb);
  return top === 0 ? 'off' : top < 48 ? 'dim' : null;
}

export function setKeyColour(led, state, colour) {
  return { ...(led ?? {}), [state]: colour };
}

const STATES = [
  ['idle', 'leds.preview.idle'],
  ['pressed', 'leds.preview.pressed'],
  ['host', 'leds.lit'],
];

export function colourLabel(label, colour) {
  const cls = colourClass(colour);
  return cls ? msg('leds.withState', { label, state: msg(`leds.state.${cls}`) }) : label;
}

export function keyColourRow(container, ids, keys) {
  const swatches = STATES.map(([state, key]) => {
    const values = keys.map((k) => k.led?.[state] ?? KEY_DEFAULTS[state]);
    const c = common(values, (v) => v);
    const shown = c === MIXED ? values[0] : c;
    const label = c === MIXED ? msg(key) : colourLabel(msg(key), c);
    const input = colorField(shown, (colour) => editEach('key', ids, (k) => (k.led = setKeyColour(k.led, state, colour))), {
      label: msg(key),
      onPick: (colour) => pickPreview(ids, state, colour),
      onPickEnd: () => endPick(),
    });
    if (c === MIXED) {
      const code = input.querySelector('.color-code');
      code.value = '';
      code.placeholder = mixedText();
    }
    input.title = c === MIXED ? mixedText() : String(c).toUpperCase();
    return el('div', { class: 'swatch', 'data-state': state }, [el('small', { class: 'swatch-label', text: label }), input]);
  });
  container.append(field(msg('element.color'), swatches));
}

const PRESS = ['none', 'ripple', 'cross', 'afterglow'];

function lightSection(body, ids, keys) {
  const press = common(keys, (k) => k.led?.press ?? 'preset');
  body.append(field(msg('effect.kind'), [
    layerSwitch(press, [
      ['preset', msg('keys.light.sameAsAll')],
      ...PRESS.map((p) => [p, msg(`effect.kind.${p}`)]),
    ], (v) => editEach('key', ids, (k) => {
      const led = { ...(k.led ?? {}) };
      if (v === 'preset') delete led.press;
      else led.press = v;
      k.led = led;
    })),
    el('button', {
      type: 'button', class: 'text-button', text: msg('element.presetLight.edit'),
      onClick: () => {
        saveCategory('preset', 'light');
        clearSelection();
      },
    }),
  ]));
  const current = previewState();
  body.append(field(msg('leds.preview'), [
    layerSwitch(current, [
      ['idle', msg('leds.preview.idle')],
      ['pressed', msg('leds.preview.pressed')],
      ['host', msg('leds.host')],
    ], (v) => setPreviewState(v)),
  ]));
}

const SOURCES = ['auto', 'note', 'cc', 'program', 'none'];

function ownType(k) {
  const mode = k.mode ?? 'note';
  return mode === 'cc' ? 'cc' : mode === 'program' ? 'program' : 'note';
}

function feedbackSection(body, ids, keys) {
  const edit = (fn) => editEach('key', ids, (k) => {
    const fb = feedbackOf(k);
    fn(fb, k);
    k.feedback = fb;
  });
  if (store.config?.led?.midi_feedback === false) {
    body.append(el('div', { class: 'row' }, [actionButton(msg('element.feedback.turnOn'), () => editDocument((config) => {
      if (!config.led) config.led = {};
      config.led.midi_feedback = true;
    }))]));
  }
  const fbs = keys.map(feedbackOf);
  const source = common(fbs, (f) => f.source);
  body.append(field(msg('element.feedback.source'), [
    selectMixed(source, SOURCES.map((s) => [s, msg(`element.feedback.source.${s}`)]), (v) => edit((f) => (f.source = v)), mixedText()),
  ]));
  const listening = source !== MIXED && source !== 'none';
  const explicit = listening && source !== 'auto';
  const omni = common(fbs, (f) => Boolean(f.omni));
  body.append(field(msg('element.feedback.channel'), [
    controlRow(!explicit,
      layerSwitch(omni === MIXED ? MIXED : omni ? 'any' : 'one', [['one', msg('element.feedback.channel.one')], ['any', msg('element.feedback.omni')]], (v) => edit((f) => (f.omni = v === 'any'))),
      explicit
        ? controlRow(omni !== false, channelField(common(fbs, (f) => f.channel ?? 0), (v) => edit((f) => (f.channel = v))))
        : channelField(common(keys, (k) => k.channel ?? 0), () => {}),
    ),
  ]));
  const type = explicit ? source : common(keys, ownType);
  if (type !== MIXED) {
    const numberOf = (k, f) => (explicit ? f[type] : type === 'note' ? k.note : type === 'cc' ? k.cc : k.program) ?? (type === 'note' ? 36 : type === 'cc' ? 64 : 0);
    const value = common(keys.map((k, i) => numberOf(k, fbs[i])), (v) => v);
    const apply = (v) => edit((f) => (f[type] = v));
    let control;
    if (type === 'program') control = programField(value, apply);
    else control = el('span', { class: 'row' }, [numberField(value, 0, 127, apply), type === 'note' && value !== MIXED ? el('span', { class: 'muted', text: noteName(value) }) : null]);
    body.append(field(msg(`element.feedback.${type}`), [controlRow(!explicit, control)]));
  }
  const map = common(fbs, (f) => f.map ?? 'fixed');
  body.append(field(msg('element.feedback.map'), [
    controlRow(!listening, layerSwitch(map, ['fixed', 'brightness', 'palette'].map((m) => [m, msg(`element.feedback.map.${m}`)]), (v) => edit((f) => (f.map = v)))),
  ]));
  body.append(field(msg('element.feedback.threshold'), [
    controlRow(!listening || map !== 'fixed', numberField(common(fbs, (f) => f.threshold ?? 1), 1, 127, (v) => edit((f) => (f.threshold = v)))),
  ]));
  const own = common(fbs, (f) => f.color !== undefined && f.color !== null);
  const colour = common(keys.map((k, i) => fbs[i].color ?? k.led?.host ?? KEY_DEFAULTS.host), (v) => v);
  body.append(field(msg('element.feedback.color'), [
    controlRow(!listening || map === 'palette',
      layerSwitch(own === MIXED ? MIXED : own ? 'own' : 'host', [['host', msg('element.feedback.color.host')], ['own', msg('element.feedback.color.own')]], (v) =>
        edit((f, k) => {
          if (v === 'own') f.color = f.color ?? k.led?.host ?? KEY_DEFAULTS.host;
          else delete f.color;
        }),
      ),
      controlRow(own !== true, colorField(colour === MIXED ? null : colour, (c) => edit((f) => (f.color = c)), { mixed: mixedText(), label: msg('element.feedback.color') })),
    ),
  ]));
}

export function keyLightSection(body, ids, keys) {
  lightSection(body, ids, keys);
  const fb = el('div', { class: 'feedback-block', 'data-section': 'feedback' }, [el('h3', { text: msg('leds.feedback') })]);
  feedbackSection(fb, ids, keys);
  body.append(fb);
}

export { selectMany };
