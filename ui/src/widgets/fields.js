import { el } from './dom.js';
import { icon } from './icons.js';
import { makeNumeric, markRefused, revertOnEscape, rangeText } from './numeric.js';
import { msg } from '../messages/index.js';

// The selected controls differ in this setting.
export const MIXED = Symbol('mixed');

export function commonValue(values) {
  if (values.length === 0) return MIXED;
  const first = values[0];
  return values.every((v) => v === first) ? first : MIXED;
}

let fieldCounter = 0;

export function field(label, controls, hintText) {
  const labelled = label !== '' && label !== null && label !== undefined;
  const id = labelled ? `field-${++fieldCounter}` : null;
  const row = el('div', { class: 'row' }, controls);
  if (labelled) {
    row.setAttribute('role', 'group');
    row.setAttribute('aria-labelledby', id);
    for (const input of row.querySelectorAll('input, textarea')) {
      if (!input.hasAttribute('aria-label') && !input.hasAttribute('aria-labelledby')) {
        input.setAttribute('aria-labelledby', id);
      }
    }
  }
  return el('div', { class: 'field' }, [
    el('label', { id, text: labelled ? label : '' }),
    row,
    hintText ? el('p', { class: 'hint', text: hintText }) : null,
  ]);
}

export function controlRow(off, ...controls) {
  return el('span', { class: off ? 'row fields-off' : 'row', inert: off ? true : null }, controls);
}

export function choiceHint(node, hintText) {
  if (!hintText) return node;
  return el('span', { class: 'choice' }, [node, el('span', { class: 'choice-hint', text: hintText })]);
}

const INTEGER = /^-?[0-9]+$/;

function numberInput(value, placeholder) {
  const input = el('input', {
    type: 'text',
    class: 'num',
    value: value === null || value === undefined ? '' : String(value),
    placeholder: placeholder || null,
  });
  return input;
}

export function intFieldMixed(value, min, max, onChange, placeholder) {
  const mixed = value === MIXED;
  const input = numberInput(mixed ? '' : value, mixed ? placeholder : null);
  makeNumeric(input, { negative: min < 0 });
  let remembered = input.value;
  const commit = (n) => {
    const clamped = Math.min(max, Math.max(min, n));
    input.value = String(clamped);
    remembered = input.value;
    markRefused(input, null);
    onChange(clamped);
  };
  input.addEventListener('focus', () => {
    if (input.getAttribute('aria-invalid') !== 'true') remembered = input.value;
  });
  input.addEventListener('change', () => {
    const text = input.value.trim();
    if (!INTEGER.test(text)) {
      input.value = remembered;
      markRefused(input, null);
      return;
    }
    const n = parseInt(text, 10);
    if (n < min || n > max) {
      markRefused(input, rangeText(min, max));
      return;
    }
    commit(n);
  });
  input.addEventListener('keydown', (e) => {
    if (revertOnEscape(input, e, remembered)) return;
    if ((e.key !== 'ArrowUp' && e.key !== 'ArrowDown') || e.metaKey || e.ctrlKey || e.altKey) return;
    e.preventDefault();
    const up = e.key === 'ArrowUp';
    const step = e.shiftKey ? 10 : 1;
    const text = input.value.trim();
    const start = INTEGER.test(text) ? parseInt(text, 10) : up ? min - 1 : max + 1;
    commit(up ? start + step : start - step);
  });
  return input;
}

export function intField(value, min, max, onChange) {
  return intFieldMixed(value, min, max, onChange, '');
}

export function unitField(value, min, max, unit, onChange, placeholder = '') {
  const input = intFieldMixed(value, min, max, onChange, placeholder);
  const digits = Math.max(String(min).length, String(max).length, value === MIXED ? placeholder.length : 0);
  input.style.setProperty('--digits', String(digits));
  const wrap = el('span', { class: 'unit-field' }, [input, el('span', { class: 'unit', text: unit })]);
  wrap.addEventListener('mousedown', (e) => {
    if (e.target === input) return;
    e.preventDefault();
    input.focus();
  });
  return wrap;
}

const DECIMAL = /^-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)$/;

export function decimalField(value, onChange, placeholder = '') {
  const mixed = value === MIXED;
  const input = numberInput(mixed ? '' : value, placeholder || null);
  makeNumeric(input, { negative: true, decimal: true });
  let remembered = input.value;
  input.addEventListener('focus', () => {
    remembered = input.value;
  });
  input.addEventListener('keydown', (e) => {
    revertOnEscape(input, e, remembered);
  });
  input.addEventListener('change', () => {
    const text = input.value.trim();
    if (!DECIMAL.test(text) || !Number.isFinite(Number(text))) {
      input.value = remembered;
      return;
    }
    remembered = input.value;
    onChange(Number(text));
  });
  return input;
}

export function textField(value, onChange, extra = {}) {
  const input = el('input', { type: 'text', value: value ?? '', ...extra });
  input.addEventListener('change', () => onChange(input.value));
  return input;
}

export function validatedText(value, onCommit, options = {}) {
  const { validate = () => null, counter, mono, placeholder, maxLength, size } = options;
  const input = el('input', {
    type: 'text',
    class: mono ? 'path' : null,
    value: value ?? '',
    placeholder: placeholder ?? null,
    maxlength: maxLength ?? null,
    size: size ?? null,
  });
  input.spellcheck = false;
  const error = el('span', { class: 'field-error', hidden: true });
  const count = counter ? el('span', { class: 'muted field-counter' }) : null;
  const check = () => {
    const problem = validate(input.value);
    error.textContent = problem || '';
    error.hidden = !problem;
    input.setAttribute('aria-invalid', problem ? 'true' : 'false');
    if (count) count.textContent = msg('keys.left', { n: Math.max(0, counter - input.value.length) });
    return problem;
  };
  input.addEventListener('input', check);
  input.addEventListener('change', () => {
    if (check() === null) onCommit(input.value);
  });
  check();
  return el('span', { class: 'validated' }, [input, count, error]);
}

// "#abc" and "abc" both mean #AABBCC; anything else is not a colour.
export function normaliseColour(text) {
  let t = String(text).trim();
  if (t.startsWith('#')) t = t.slice(1);
  if (/^[0-9a-fA-F]{6}$/.test(t)) return `#${t.toUpperCase()}`;
  if (/^[0-9a-fA-F]{3}$/.test(t)) {
    return `#${[...t].map((c) => c + c).join('').toUpperCase()}`;
  }
  return null;
}

export function colorField(colour, onChange, options = {}) {
  const { mixed, label = '', onPick, onPickEnd } = options;
  const isMixed = colour === MIXED || colour === null || colour === undefined;
  const shown = isMixed ? '' : String(colour).toUpperCase();
  const code = el('input', {
    type: 'text',
    class: 'color-code',
    maxlength: 7,
    size: 8,
    value: shown,
    placeholder: isMixed && mixed ? mixed : null,
    'aria-label': `${label} code`.trim(),
  });
  code.spellcheck = false;
  const picker = el('input', {
    type: 'color',
    value: isMixed ? '#000000' : shown.toLowerCase(),
    'aria-label': label || null,
  });
  code.addEventListener('input', () => {
    const bad = code.value.trim() !== '' && normaliseColour(code.value) === null;
    code.setAttribute('aria-invalid', bad ? 'true' : 'false');
  });
  code.addEventListener('change', () => {
    const c = normaliseColour(code.value);
    if (c === null) return;
    code.value = c;
    picker.value = c.toLowerCase();
    onChange(c);
  });
  picker.addEventListener('input', () => {
    const c = picker.value.toUpperCase();
    code.value = c;
    code.setAttribute('aria-invalid', 'false');
    if (onPick) onPick(c);
  });
  picker.addEventListener('change', () => {
    const c = picker.value.toUpperCase();
    code.value = c;
    if (onPickEnd) onPickEnd(c);
    onChange(c);
  });
  return el('span', { class: 'color-field' }, [picker, code]);
}

export function toggleButton(label, on, onChange) {
  const plain = label === '' || label === null || label === undefined;
  return el('button', {
    type: 'button',
    class: plain ? 'toggle mark' : 'toggle',
    'aria-pressed': on ? 'true' : 'false',
    'aria-label': plain ? 'toggle' : null,
    text: plain ? null : label,
    onClick: () => onChange(!on),
  });
}

export function toggleMixed(label, value, onChange) {
  if (value !== MIXED) return toggleButton(label, value, onChange);
  const b = toggleButton(label, false, () => onChange(true));
  b.setAttribute('aria-pressed', 'mixed');
  b.classList.add('mixed');
  return b;
}

export function actionButton(label, onClick, options = {}) {
  return el('button', {
    type: 'button',
    class: options.primary ? 'action primary' : 'action',
    disabled: options.disabled ? true : null,
    text: label,
    onClick,
  });
}

export function section(id, title, builder) {
  const body = el('div', { class: 'section-body' });
  if (builder) builder(body);
  return el('section', { class: 'section', 'data-section': id }, [
    el('h2', { class: 'section-head' }, [el('span', { class: 'section-title', text: title })]),
    body,
  ]);
}

export function partsLine(texts, cls = 'muted') {
  const kept = texts.filter((t) => t !== null && t !== undefined && t !== '');
  if (kept.length === 0) return null;
  return el(
    'span',
    { class: `parts ${cls}` },
    kept.map((t) => el('span', { text: t })),
  );
}

export function layerSwitch(current, options, onChange) {
  const group = el(
    'div',
    { class: 'layer-switch', role: 'group' },
    options.map(([value, label, h]) =>
      el('button', {
        type: 'button',
        'aria-pressed': value === current ? 'true' : 'false',
        title: h || null,
        text: label,
        onClick: () => {
          if (value !== current) onChange(value);
        },
      }),
    ),
  );
  const chosen = current === MIXED ? null : options.find(([v]) => v === current);
  return choiceHint(group, chosen ? chosen[2] : null);
}

export function onOffSwitch(on, onChange, labels = [msg('light.off'), msg('light.on')]) {
  const current = on === MIXED ? MIXED : on ? 'on' : 'off';
  return layerSwitch(
    current,
    [
      ['off', labels[0]],
      ['on', labels[1]],
    ],
    (v) => onChange(v === 'on'),
  );
}

export function removeButton(title, onClick) {
  return el('button', { type: 'button', class: 'action icon remove-row', title, 'aria-label': title, onClick }, [icon('x')]);
}
