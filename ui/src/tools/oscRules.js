// The OSC screens' rules over the configuration's `osc` section and the mapping
// document: what a typed host, prefix or address may be, how built-in addresses
// and messages read for one control, and the edits that keep names and per-control
// exceptions consistent. No DOM here: the screens and the tests share it.

import { msg } from '../messages/index.js';
import { keyNumber } from '../widgets/geometry.js';

export const DEFAULT_PREFIX = '/korven';
export const TEMPLATE_KINDS = Object.freeze(['fader', 'fader_raw', 'pot', 'pad', 'ch', 'fn', 'preset']);
// Each built-in address as the app makes it: what an emptied address field stands for.
export const BUILTIN_ADDRESSES = Object.freeze({
  fader: '{prefix}/fader/{n}',
  fader_raw: '{prefix}/fader/{n}/raw',
  pot: '{prefix}/pot/{n}',
  pad: '{prefix}/pad/{n}',
  ch: '{prefix}/chpad/{n}',
  fn: '{prefix}/fn/{n}',
  softkey: '{prefix}/softkey/{n}',
  preset: '{prefix}/preset',
});
export const TEMPLATE_PLACEHOLDERS = Object.freeze(['{prefix}', '{device}', '{n}', '{row}', '{col}']);
export const BINDING_PLACEHOLDERS = Object.freeze(['{prefix}', '{device}', '{value}', '{norm}', '{raw}', '{ch}', '{index}', '{name}', '{preset}']);

// --- typed text -------------------------------------------------------------------

// Input methods type full-width digits and punctuation; read them as ASCII.
export function asciiDigits(text) {
  let out = '';
  for (const c of String(text ?? '')) {
    const code = c.codePointAt(0);
    if (code >= 0xff10 && code <= 0xff19) out += String.fromCharCode(code - 0xff10 + 48);
    else if (c === '\uFF0E' || c === '\u3002') out += '.';
    else if (c === '\uFF1A') out += ':';
    else out += c;
  }
  return out;
}

// A destination's host as typed: { host, port (or null), error (or null) }.
export function readHost(text) {
  let t = asciiDigits(text).trim();
  t = t.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, '');
  const slash = t.indexOf('/');
  if (slash >= 0) t = t.slice(0, slash);
  const fail = (key) => ({ host: t, port: null, error: msg(key) });
  if (t === '') return fail('osc.host.needed');
  if (t.startsWith('[') || t.split(':').length > 2) return fail('osc.host.ipv4');
  let host = t;
  let port = null;
  const colon = t.indexOf(':');
  if (colon >= 0) {
    host = t.slice(0, colon);
    const p = t.slice(colon + 1);
    if (!/^[0-9]{1,5}$/.test(p) || Number(p) < 1 || Number(p) > 65535) return { host, port: null, error: msg('osc.host.port') };
    port = Number(p);
  }
  if (host === '' || /\s/.test(host)) return { host, port, error: msg('osc.host.needed') };
  if (/^[0-9.]+$/.test(host)) {
    const parts = host.split('.');
    if (parts.length !== 4 || parts.some((p) => p === '' || p.length > 3 || Number(p) > 255)) return { host, port, error: msg('osc.host.notIp') };
    return { host, port, error: null };
  }
  if (!/^[A-Za-z0-9.-]+$/.test(host)) return { host, port, error: msg('osc.host.needed') };
  return { host, port, error: null };
}

export function isLocalHost(host) {
  const h = String(host ?? '').trim();
  return h === 'localhost' || h === '::1' || h.startsWith('127.');
}

export function prefixProblem(text) {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  if (!t.startsWith('/')) return msg('valid.slash');
  if (t.endsWith('/')) return msg('osc.prefix.trailing');
  if (!/^[A-Za-z0-9/_-]+$/.test(t)) return msg('osc.prefix.chars');
  return null;
}

// Empty or four digits; full-width digits count.
export function readPasscode(text) {
  const t = asciiDigits(text).trim();
  if (t === '' || /^[0-9]{4}$/.test(t)) return { passcode: t, error: null };
  return { passcode: t, error: msg('valid.passcode') };
}

export function destinationNameProblem(name, targets, index) {
  const t = String(name ?? '').trim();
  if (t === '') return msg('valid.targetName');
  if ((targets ?? []).some((d, i) => i !== index && d.name === t)) return msg('valid.targetNameTaken');
  return null;
}

function unknownPlaceholder(text, allowed) {
  for (const m of String(text).matchAll(/\{[^}]*\}/g)) {
    if (!allowed.includes(m[0])) return msg('valid.placeholder', { token: m[0] });
  }
  return null;
}

function addressWordProblem(word, startKey, prefixParams) {
  if (!(word.startsWith('/') || word.startsWith('{prefix}'))) return msg(startKey, prefixParams);
  // eslint-disable-next-line no-control-regex
  if (/[^\x00-\x7F]/.test(word)) return msg('valid.ascii');
  if (/\s/.test(word)) return msg('valid.noSpace');
  if (/[#,]/.test(word)) return msg('osc.address.hashComma');
  if (word.includes('//')) return msg('osc.address.doubleSlash');
  return null;
}

// A built-in address on the OSC page.
export function templateAddressProblem(text) {
  const t = String(text ?? '');
  return addressWordProblem(t, 'valid.slashOrPrefix', { prefix: '{prefix}' }) ?? unknownPlaceholder(t, TEMPLATE_PLACEHOLDERS);
}

// A message's address: the OSC address, then literal argument words. Empty is allowed.
export function bindingAddressProblem(text) {
  const t = String(text ?? '');
  if (t === '') return null;
  // eslint-disable-next-line no-control-regex
  if (/[^\x00-\x7F]/.test(t)) return msg('valid.ascii');
  if (/[^\S ]/.test(t)) return msg('valid.noSpace');
  const [first, ...rest] = t.split(' ');
  const problem = addressWordProblem(first, 'valid.slash');
  if (problem) return problem;
  for (const word of rest) {
    if (word === '') continue;
    if (word.startsWith('/') || (word.includes('/') && !word.includes('{'))) return msg('valid.noSpace');
  }
  return unknownPlaceholder(t, BINDING_PLACEHOLDERS);
}

// --- sources -------------------------------------------------------------------------

// "fader:2", "pot:1", "key:pad:1:3", "key:fn:2", "softkey:1" -> its parts.
export function parseSource(source) {
  const s = String(source ?? '');
  let m = /^(fader|pot|softkey):([0-9]+)$/.exec(s);
  if (m) return { kind: m[1], n: Number(m[2]), id: m[2] };
  m = /^key:pad:([0-9]+):([0-9]+)$/.exec(s);
  if (m) return { kind: 'key', key: 'pad', row: Number(m[1]), col: Number(m[2]), id: s.slice(4), n: keyNumber(s.slice(4)) };
  m = /^key:(fn|ch):([0-9]+)$/.exec(s);
  if (m) return { kind: 'key', key: m[1], n: Number(m[2]), id: s.slice(4) };
  return null;
}

export function sourceOf(kind, id) {
  return kind === 'key' ? `key:${id}` : `${kind}:${id}`;
}

export function templateKindsOf(source) {
  const p = parseSource(source);
  if (!p) return [];
  if (p.kind === 'fader') return ['fader', 'fader_raw'];
  if (p.kind === 'pot') return ['pot'];
  if (p.kind === 'key') return [p.key];
  return [];
}

// Every source a template kind speaks for.
export function sourcesOfKind(kind, { faders = 4, pots = 4 } = {}) {
  const range = (n) => Array.from({ length: n }, (_, i) => i + 1);
  if (kind === 'fader' || kind === 'fader_raw') return range(faders).map((n) => `fader:${n}`);
  if (kind === 'pot') return range(pots).map((n) => `pot:${n}`);
  if (kind === 'pad') return range(4).flatMap((r) => range(4).map((c) => `key:pad:${r}:${c}`));
  if (kind === 'fn' || kind === 'ch') return range(4).map((n) => `key:${kind}:${n}`);
  return [];
}

function replaceFirst(text, token, value) {
  const at = text.indexOf(token);
  return at < 0 ? text : text.slice(0, at) + value + text.slice(at + token.length);
}

export function configPrefix(config) {
  const p = config && config.osc ? config.osc.prefix : undefined;
  return p === undefined || p === null ? DEFAULT_PREFIX : String(p);
}

export function renderTemplateAddress(address, source, prefix = DEFAULT_PREFIX) {
  const p = parseSource(source);
  let out = String(address ?? '');
  out = replaceFirst(out, '{prefix}', prefix);
  out = replaceFirst(out, '{device}', '1');
  out = replaceFirst(out, '{n}', p ? String(p.n) : '');
  out = replaceFirst(out, '{row}', p && p.key === 'pad' ? String(p.row) : '');
  out = replaceFirst(out, '{col}', p && p.key === 'pad' ? String(p.col) : '');
  return out;
}

// --- templates ------------------------------------------------------------------------

export function templateOf(mapping, kind) {
  return (mapping?.template ?? []).find((t) => t.kind === kind) ?? null;
}

export function templateSends(template, source, oscOn) {
  if (!oscOn || !template || template.enabled === false) return false;
  return !(template.addresses && template.addresses[source] === '');
}

export function ownAddress(template, source) {
  const a = template && template.addresses ? template.addresses[source] : undefined;
  return a === undefined || a === '' ? null : a;
}

// The built-in templates that send for a source.
export function templatesOf(mapping, source, oscOn) {
  return templateKindsOf(source)
    .map((k) => templateOf(mapping, k))
    .filter((t) => templateSends(t, source, oscOn));
}

// The addresses the enabled templates of a source's kinds send to, whether OSC is on or not.
export function templateAddressesOf(mapping, source, prefix = DEFAULT_PREFIX) {
  return templatesOf(mapping, source, true).map((t) => ownAddress(t, source) ?? renderTemplateAddress(t.address, source, prefix));
}

function tidyAddresses(template) {
  if (template.addresses && Object.keys(template.addresses).length === 0) delete template.addresses;
}

// Switching a disabled template on for some controls leaves the others off.
export function enableTemplateFor(template, sources, counts) {
  if (template.enabled === false) {
    template.addresses = { ...(template.addresses ?? {}) };
    for (const s of sourcesOfKind(template.kind, counts)) if (!sources.includes(s)) template.addresses[s] = '';
    template.enabled = true;
  }
  if (template.addresses) {
    for (const s of sources) if (template.addresses[s] === '') delete template.addresses[s];
  }
  tidyAddresses(template);
}

export function disableTemplateFor(template, sources) {
  template.addresses = { ...(template.addresses ?? {}) };
  for (const s of sources) template.addresses[s] = '';
}

// Typing the rendered built-in address (or nothing) drops the exception.
export function setOwnAddress(template, source, text, prefix) {
  const t = String(text ?? '').trim();
  const rendered = renderTemplateAddress(template.address, source, prefix);
  template.addresses = { ...(template.addresses ?? {}) };
  if (t === '' || t === rendered || t === template.address) delete template.addresses[source];
  else template.addresses[source] = t;
  tidyAddresses(template);
}

export function firstValueArg(args) {
  const a = (args ?? [])[0];
  return a && typeof a === 'object' && 'value' in a ? a.value : null;
}

export function numberText(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  if (Number.isInteger(n)) return String(n);
  return String(Math.round(n * 1000) / 1000);
}

// "float 0–1", "int 0–127", ...
export function valueSummary(template) {
  const kind = firstValueArg(template.args);
  const type = ['int', 'int7', 'raw14', 'raw'].includes(kind) ? 'int' : kind === 'bool' || kind === 'string' ? kind : 'float';
  let range;
  if (kind === 'int7') range = '0–127';
  else if (kind === 'raw14') range = '0–16383';
  else if (kind === 'raw') range = '0–127 / 0–16383';
  else range = `${numberText(template.min ?? 0)}–${numberText(template.max ?? 1)}`;
  return `${type} ${range}`;
}

// Before a template edit the document-wide value format moves into the templates.
export function foldValueFormat(mapping) {
  const format = mapping.output ? mapping.output.value_format : 'float';
  if (!format || format === 'float') return;
  for (const t of mapping.template ?? []) {
    const first = (t.args ?? [])[0];
    if (first && typeof first === 'object' && 'value' in first && first.value === 'float') first.value = format;
  }
  mapping.output.value_format = 'float';
}

// --- destinations ----------------------------------------------------------------------

export function renameDestination(mapping, from, to) {
  const target = (mapping.target ?? []).find((t) => t.name === from);
  if (target) target.name = to;
  for (const b of mapping.binding ?? []) if (b.target === from) b.target = to;
  for (const t of mapping.template ?? []) if (t.target === from) t.target = to;
}

export function messagesUsing(mapping, name) {
  return (mapping.binding ?? []).filter((b) => b.target === name).length;
}

export function deleteQuestion(count, name) {
  if (count === 0) return null;
  return count === 1 ? msg('osc.target.usedOne', { name }) : msg('osc.target.usedMany', { n: count, name });
}

export function newDestination(mapping) {
  const n = (mapping.target ?? []).length + 1;
  return { name: `target ${n}`, host: '127.0.0.1', port: 7000, bundle: false };
}

export function looksLikeQlab(target) {
  return /qlab/i.test(target.name ?? '') || Number(target.port) === 53000 || Boolean(target.passcode);
}

export function destinationText(name, targets) {
  if (!name) return msg('osc.group');
  return (targets ?? []).some((t) => t.name === name) ? name : msg('osc.target.missing', { name });
}

// --- bindings --------------------------------------------------------------------------

export function newBinding() {
  return {
    name: null,
    enabled: true,
    source: 'key:pad:1:1',
    trigger: 'press',
    target: '',
    address: '/',
    args: [],
    min: 0,
    max: 1,
    invert: false,
    deadband: 0,
    rate_hz: 60,
    value_type: 'float32',
    curve: 'linear',
    exponent: 1,
    quantize: 0,
    press_value: 1,
    release_value: 0,
    send_release: true,
    bipolar: false,
    detent_deadband: 0,
    settle_ms: 250,
    threshold_low: 0,
    threshold_high: 1,
  };
}

export function bindingApplies(binding, preset, serial) {
  const p = binding.preset;
  const d = binding.device;
  return (p === undefined || p === null || p === preset) && (d === undefined || d === null || d === '' || d === serial);
}

export function bindingsOf(mapping, source, preset, serial) {
  return (mapping?.binding ?? []).map((b, index) => ({ b, index })).filter(({ b }) => b.source === source && bindingApplies(b, preset, serial));
}

// A message added for one control: not sent until it has an address.
export function addedBinding(source, { preset, toggleKey = false, bipolar = false } = {}) {
  const p = parseSource(source);
  const isKey = p && p.kind === 'key';
  return {
    ...newBinding(),
    source,
    preset,
    trigger: isKey ? (toggleKey ? 'toggle' : 'press') : 'change',
    address: '',
    args: isKey && !toggleKey ? [] : [{ value: 'float' }],
    bipolar: Boolean(bipolar),
    detent_deadband: bipolar ? 0.02 : 0,
  };
}

// "Edit details": the built-in address becomes the control's own message, for every preset.
export function bindingFromTemplate(template, source, address, { toggleKey = false, bipolarKnob = false } = {}) {
  const p = parseSource(source);
  const isKey = p && p.kind === 'key';
  const b = {
    ...newBinding(),
    source,
    preset: null,
    address,
    args: structuredClone(template.args ?? []),
    min: template.min ?? 0,
    max: template.max ?? 1,
    invert: Boolean(template.invert),
    target: template.target ?? '',
    trigger: isKey ? (toggleKey ? 'toggle' : 'press_release') : 'change',
    bipolar: false,
  };
  if (bipolarKnob) b.detent_deadband = 0;
  return b;
}

const TYPE_WORD = { float32: 'float', int32: 'int', bool: 'bool', string: 'string' };

export function bindingSummary(b, isKey) {
  const type = TYPE_WORD[b.value_type] ?? 'float';
  const trigger = String(b.trigger ?? '').toLowerCase();
  if (isKey) {
    if (trigger === 'press_release' || trigger === 'toggle') return `${trigger} ${type} ${numberText(b.press_value)}/${numberText(b.release_value)}`;
    if (trigger === 'hold') return `hold ${numberText(b.rate_hz)} Hz`;
    return trigger;
  }
  const parts = [];
  parts.push(b.bipolar ? `${type} ${numberText(b.min)}…0…${numberText(b.max)}` : `${type} ${numberText(b.min)}–${numberText(b.max)}`);
  const curve = b.curve === 'custom' ? `x^${numberText(b.exponent)}` : String(b.curve ?? 'linear').toLowerCase();
  parts.push(b.invert ? `${curve} inv` : curve);
  if (Number(b.quantize) > 1) parts.push(`${b.quantize} steps`);
  if (trigger === 'throttle') parts.push(`throttle ${numberText(b.rate_hz)} Hz`);
  else if (trigger === 'settle') parts.push(`settle ${numberText(b.settle_ms)} ms`);
  else if (trigger === 'threshold') parts.push(`threshold ${numberText(b.threshold_low)}/${numberText(b.threshold_high)}`);
  else parts.push(trigger);
  return parts.join(', ');
}

// --- the preview line ---------------------------------------------------------------------

function renderBindingText(text, ctx, inAddress) {
  let out = String(text ?? '');
  const name = inAddress ? String(ctx.presetName ?? '').replace(/[\s#,]/g, '_') : String(ctx.presetName ?? '');
  const values = {
    '{prefix}': ctx.prefix ?? DEFAULT_PREFIX,
    '{device}': '1',
    '{value}': numberText(ctx.sample),
    '{norm}': numberText(ctx.sample),
    '{raw}': '127',
    '{ch}': String(ctx.channel ?? 1),
    '{index}': ctx.index ?? '',
    '{name}': name,
    '{preset}': String(ctx.preset ?? 1),
  };
  for (const [token, value] of Object.entries(values)) out = replaceFirst(out, token, value);
  return out;
}

function typed(valueType, v) {
  if (valueType === 'int32') return `i ${Math.round(Number(v))}`;
  if (valueType === 'bool') return Number(v) !== 0 ? 'T' : 'F';
  if (valueType === 'string') return `s "${numberText(v)}"`;
  return `f ${numberText(v)}`;
}

// A literal word after the address: integer, float or string.
export function literalWord(word) {
  if (/^[+-]?[0-9]+$/.test(word) && Math.abs(Number(word)) <= 2147483647) return `i ${Number(word)}`;
  if (/[0-9]/.test(word) && /^[0-9.+\-eE]+$/.test(word) && Number.isFinite(Number(word))) return `f ${numberText(Number(word))}`;
  return `s "${word}"`;
}

function argText(arg, b, ctx) {
  if ('const_int' in arg) return `i ${arg.const_int}`;
  if ('const_float' in arg) return `f ${numberText(arg.const_float)}`;
  if ('const_string' in arg) return `s "${renderBindingText(arg.const_string, ctx, false)}"`;
  if ('const_bool' in arg) return arg.const_bool ? 'T' : 'F';
  if ('expr' in arg) {
    const text = renderBindingText(arg.expr, ctx, false);
    const n = Number(text);
    return text.trim() !== '' && Number.isFinite(n) ? typed(b.value_type, n) : `s "${text}"`;
  }
  const kind = arg.value;
  const v = ctx.sample;
  if (kind === 'int') return `i ${Math.round(Number(v))}`;
  if (kind === 'bool') return Number(v) !== 0 ? 'T' : 'F';
  if (kind === 'string') return `s "${numberText(v)}"`;
  if (kind === 'int7' || kind === 'raw') return 'i 127';
  if (kind === 'raw14') return 'i 16383';
  return typed(b.value_type, v);
}

// "/korven/x  f 1  i 3": what one message would send, with a sample value.
export function previewLine(b, ctx) {
  const p = parseSource(b.source);
  const isKey = p && p.kind === 'key';
  const full = {
    ...ctx,
    sample: isKey ? b.press_value ?? 1 : b.max ?? 1,
    index: p ? (p.key === 'pad' ? `${p.row}:${p.col}` : String(p.n)) : '',
  };
  const [first, ...rest] = String(b.address ?? '').split(' ').filter((w, i) => i === 0 || w !== '');
  const parts = [renderBindingText(first, full, true)];
  for (const arg of b.args ?? []) parts.push(argText(arg, b, full));
  for (const word of rest) parts.push(literalWord(renderBindingText(word, full, false)));
  return parts.join('  ');
}
