import { el, listen } from './dom.js';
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

// The last number given to a field's id.
const fieldIds = { last: 0 };

// Each control of a field's row reads as the plain text just before it in the row ("Channel",
// "Velocity"; one that goes on from the label, "to", after the label), else as the field's label;
// a select adds the choice it shows.
function nameControls(row, labelId) {
  const unnamed = (node) => !node.hasAttribute('aria-label') && !node.hasAttribute('aria-labelledby');
  let inline = null;
  let n = 0;
  for (const node of row.querySelectorAll('*')) {
    if (node.tagName === 'SPAN' && !node.hasAttribute('class') && node.children.length === 0 && node.textContent.trim() !== '') {
      inline = node;
      continue;
    }
    // A check box in its own label is named by that label.
    const input = node.matches('input, textarea') && !node.closest('label');
    const choice = node.matches('.layer-switch, .select-trigger');
    // A bare check mark says only "toggle", which its own name keeps for those who ask.
    const mark = node.matches('button.toggle.mark');
    if (!input && !choice && !mark) continue;
    let by = labelId;
    if (inline) {
      inline.id ||= `${labelId}-part-${++n}`;
      // a text that goes on from the label ("to") is read with it: "Range to"
      by = /^\p{Ll}/u.test(inline.textContent.trim()) ? `${labelId} ${inline.id}` : inline.id;
    }
    inline = null;
    if (mark) {
      if (!node.hasAttribute('aria-labelledby')) node.setAttribute('aria-labelledby', by);
    } else if (!unnamed(node)) {
      continue;
    } else if (node.matches('.select-trigger')) {
      const value = node.querySelector('.select-value');
      if (value) node.setAttribute('aria-labelledby', `${by} ${(value.id ||= `${labelId}-value-${++n}`)}`);
    } else {
      node.setAttribute('aria-labelledby', by);
    }
  }
}

export function field(label, controls, hintText) {
  const labelled = label !== '' && label !== null && label !== undefined;
  const id = labelled ? `field-${++fieldIds.last}` : null;
  const row = el('div', { class: 'row' }, controls);
  if (labelled) {
    row.setAttribute('role', 'group');
    row.setAttribute('aria-labelledby', id);
    nameControls(row, id);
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

// Listeners reach their input through the event: a render may keep the input in the
// page and hand it this render's listeners.
export function intFieldMixed(value, min, max, onChange, placeholder) {
  const mixed = value === MIXED;
  const input = numberInput(mixed ? '' : value, mixed ? placeholder : null);
  makeNumeric(input, { negative: min < 0 });
  let remembered = input.value;
  const commit = (field, n) => {
    const clamped = Math.min(max, Math.max(min, n));
    field.value = String(clamped);
    remembered = field.value;
    markRefused(field, null);
    onChange(clamped);
  };
  listen(input, 'focus', (e) => {
    if (e.currentTarget.getAttribute('aria-invalid') !== 'true') remembered = e.currentTarget.value;
  });
  listen(input, 'change', (e) => {
    const field = e.currentTarget;
    const text = field.value.trim();
    if (!INTEGER.test(text)) {
      field.value = remembered;
      markRefused(field, null);
      return;
    }
    const n = parseInt(text, 10);
    if (n < min || n > max) {
      markRefused(field, rangeText(min, max));
      return;
    }
    commit(field, n);
  });
  listen(input, 'keydown', (e) => {
    const field = e.currentTarget;
    if (revertOnEscape(field, e, remembered)) return;
    if ((e.key !== 'ArrowUp' && e.key !== 'ArrowDown') || e.metaKey || e.ctrlKey || e.altKey) return;
    e.preventDefault();
    const up = e.key === 'ArrowUp';
    const step = e.shiftKey ? 10 : 1;
    const text = field.value.trim();
    const start = INTEGER.test(text) ? parseInt(text, 10) : up ? min - 1 : max + 1;
    commit(field, up ? start + step : start - step);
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
  listen(wrap, 'mousedown', (e) => {
    const field = e.currentTarget.querySelector('input');
    if (e.target === field) return;
    e.preventDefault();
    field.focus();
  });
  return wrap;
}

const DECIMAL = /^-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)$/;

export function decimalField(value, onChange, placeholder = '') {
  const mixed = value === MIXED;
  const input = numberInput(mixed ? '' : value, placeholder || null);
  makeNumeric(input, { negative: true, decimal: true });
  let remembered = input.value;
  listen(input, 'focus', (e) => {
    remembered = e.currentTarget.value;
  });
  listen(input, 'keydown', (e) => {
    revertOnEscape(e.currentTarget, e, remembered);
  });
  listen(input, 'change', (e) => {
    const field = e.currentTarget;
    const text = field.value.trim();
    if (!DECIMAL.test(text) || !Number.isFinite(Number(text))) {
      field.value = remembered;
      return;
    }
    remembered = field.value;
    onChange(Number(text));
  });
  return input;
}

export function textField(value, onChange, extra = {}) {
  const input = el('input', { type: 'text', value: value ?? '', ...extra });
  listen(input, 'change', (e) => onChange(e.currentTarget.value));
  return input;
}

const CUT = Symbol('cut');

export function validatedText(value, onCommit, options = {}) {
  const { validate = () => null, counter, mono, placeholder, maxLength, size, limitNote } = options;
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
  const box = el('span', { class: 'validated' }, [input, count, error]);
  const check = (field) => {
    const problem = validate(field.value);
    const shown = field.parentNode.querySelector(':scope > .field-error');
    const note = problem || (field[CUT] ? limitNote : null);
    shown.textContent = note || '';
    shown.hidden = !note;
    field.setAttribute('aria-invalid', problem ? 'true' : 'false');
    const left = field.parentNode.querySelector(':scope > .field-counter');
    if (left) left.textContent = msg('keys.left', { n: Math.max(0, counter - field.value.length) });
    return problem;
  };
  // Keys past the limit are not dropped without a word: the field says why they were.
  if (maxLength && limitNote) {
    listen(input, 'beforeinput', (e) => {
      const field = e.currentTarget;
      field[CUT] = false;
      if (!e.inputType.startsWith('insert')) return;
      const text = e.data ?? e.dataTransfer?.getData('text/plain') ?? '';
      const left = maxLength - field.value.length + (field.selectionEnd - field.selectionStart);
      field[CUT] = text.length > left;
      // Nothing at all goes in: no input event follows, so this is the field's one.
      if (field[CUT] && left === 0) field.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  listen(input, 'input', (e) => check(e.currentTarget));
  listen(input, 'change', (e) => {
    if (check(e.currentTarget) === null) onCommit(e.currentTarget.value);
  });
  check(input);
  return box;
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
  const other = (node, cls) => node.parentNode.querySelector(`:scope > ${cls}`);
  listen(code, 'input', (e) => {
    const text = e.currentTarget.value;
    const bad = text.trim() !== '' && normaliseColour(text) === null;
    e.currentTarget.setAttribute('aria-invalid', bad ? 'true' : 'false');
  });
  listen(code, 'change', (e) => {
    const c = normaliseColour(e.currentTarget.value);
    if (c === null) return;
    e.currentTarget.value = c;
    other(e.currentTarget, 'input[type=color]').value = c.toLowerCase();
    onChange(c);
  });
  listen(picker, 'input', (e) => {
    const c = e.currentTarget.value.toUpperCase();
    const text = other(e.currentTarget, '.color-code');
    text.value = c;
    text.setAttribute('aria-invalid', 'false');
    if (onPick) onPick(c);
  });
  listen(picker, 'change', (e) => {
    const c = e.currentTarget.value.toUpperCase();
    other(e.currentTarget, '.color-code').value = c;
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

// `name` names the switch where no field label does (a table row's).
export function layerSwitch(current, options, onChange, name = null) {
  const group = el(
    'div',
    { class: 'layer-switch', role: 'group', 'aria-label': name },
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

export function onOffSwitch(on, onChange, labels = [msg('light.off'), msg('light.on')], name = null) {
  const current = on === MIXED ? MIXED : on ? 'on' : 'off';
  return layerSwitch(
    current,
    [
      ['off', labels[0]],
      ['on', labels[1]],
    ],
    (v) => onChange(v === 'on'),
    name,
  );
}

export function removeButton(title, onClick) {
  return el('button', { type: 'button', class: 'action icon remove-row', title, 'aria-label': title, onClick }, [icon('x')]);
}
