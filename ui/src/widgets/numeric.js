import { msg } from '../messages/index.js';
import { listen } from './dom.js';

const FULLWIDTH_MINUS = new Set(['\uFF0D', '\u2212', '\u30FC', '\u2010']);
const FULLWIDTH_POINT = new Set(['\uFF0E', '\u3002']);

// Japanese and other input methods type full-width digits and signs; take them as ASCII.
export function numericText(text, { negative = false, decimal = false } = {}) {
  let out = '';
  let point = false;
  for (const raw of String(text)) {
    let c = raw;
    const code = c.codePointAt(0);
    if (code >= 0xff10 && code <= 0xff19) c = String.fromCharCode(code - 0xff10 + 48);
    else if (FULLWIDTH_MINUS.has(c)) c = '-';
    else if (FULLWIDTH_POINT.has(c)) c = '.';
    if (c >= '0' && c <= '9') out += c;
    else if (c === '-' && negative && out === '') out += c;
    else if (c === '.' && decimal && !point) {
      out += c;
      point = true;
    }
  }
  return out;
}

export function makeNumeric(input, options = {}) {
  input.setAttribute('data-numeric', '');
  input.inputMode = options.decimal ? 'decimal' : options.negative ? 'text' : 'numeric';
  input.autocomplete = 'off';
  input.spellcheck = false;
  const normalise = (e) => {
    const input = e.currentTarget;
    const before = input.value;
    const after = numericText(before, options);
    if (after === before) return;
    const caret = input.selectionStart ?? before.length;
    const kept = numericText(before.slice(0, caret), options).length;
    input.value = after;
    try {
      input.setSelectionRange(kept, kept);
    } catch {
      // inputs of some types have no caret
    }
  };
  listen(input, 'input', (e) => {
    if (!e.isComposing) normalise(e);
  });
  listen(input, 'compositionend', normalise);
  return input;
}

// The refusal note sits after the input, or after its unit wrapper.
export function markRefused(input, message) {
  input.setAttribute('aria-invalid', message ? 'true' : 'false');
  const host = input.parentElement && input.parentElement.classList.contains('unit-field') ? input.parentElement : input;
  const next = host.nextElementSibling;
  const existing = next && next.classList.contains('number-refused') ? next : null;
  if (!message) {
    if (existing) existing.remove();
    return;
  }
  if (existing) {
    existing.textContent = message;
    return;
  }
  const note = document.createElement('span');
  note.className = 'field-error number-refused';
  note.setAttribute('role', 'alert');
  note.textContent = message;
  host.after(note);
}

// Escape puts back the last good text; the change event the blur fires is swallowed.
export function revertOnEscape(input, event, remembered) {
  if (event.key !== 'Escape' || event.isComposing) return false;
  event.preventDefault();
  input.value = remembered;
  markRefused(input, null);
  const swallow = (e) => {
    e.stopImmediatePropagation();
  };
  input.addEventListener('change', swallow, { capture: true });
  input.blur();
  input.removeEventListener('change', swallow, { capture: true });
  return true;
}

export function rangeText(min, max) {
  return msg('valid.range', { min, max });
}
