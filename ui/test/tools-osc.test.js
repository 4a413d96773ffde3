// The OSC screens' rules: typed hosts, prefixes and addresses, the preview line and
// the mapping edits that per-control switches and destination renames make.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  addedBinding,
  bindingAddressProblem,
  bindingFromTemplate,
  bindingSummary,
  deleteQuestion,
  enableTemplateFor,
  foldValueFormat,
  literalWord,
  messagesUsing,
  prefixProblem,
  previewLine,
  readHost,
  readPasscode,
  renameDestination,
  renderTemplateAddress,
  setOwnAddress,
  templateAddressProblem,
  templateSends,
  valueSummary,
  newBinding,
} from '../src/tools/oscRules.js';

test('a typed host reads as host, port and the reason it is refused', () => {
  const cases = [
    ['192.168.1.20', '192.168.1.20', null, null],
    ['  osc://mixer.local:9000/path ', 'mixer.local', 9000, null],
    ['１２７．０．０．１：９０００', '127.0.0.1', 9000, null],
    ['127。0。0。1', '127.0.0.1', null, null],
    ['', '', null, 'Host name or IP'],
    ['::1', '::1', null, 'Use an IPv4 address'],
    ['[::1]:9000', '[::1]:9000', null, 'Use an IPv4 address'],
    ['10.0.0.1:0', '10.0.0.1', null, '1 to 65535'],
    ['10.0.0.1:70000', '10.0.0.1', null, '1 to 65535'],
    ['10.0.0.1:x', '10.0.0.1', null, '1 to 65535'],
    ['my host', 'my host', null, 'Host name or IP'],
    ['256.1.1.1', '256.1.1.1', null, 'Not an IP address'],
    ['10.1.1', '10.1.1', null, 'Not an IP address'],
    ['host_name', 'host_name', null, 'Host name or IP'],
    [':9000', '', 9000, 'Host name or IP'],
  ];
  for (const [text, host, port, error] of cases) assert.deepEqual(readHost(text), { host, port, error }, text);
});

test('prefixes and passcodes', () => {
  const prefixes = [
    ['', null],
    ['/korven', null],
    ['/studio/a_b-1', null],
    ['korven', 'Starts with /'],
    ['/korven/', 'Leave off the / at the end'],
    ['/kor ven', 'Letters, digits, / _ -'],
    ['/kör', 'Letters, digits, / _ -'],
  ];
  for (const [text, want] of prefixes) assert.equal(prefixProblem(text), want, text);
  assert.deepEqual(readPasscode('１２３４'), { passcode: '1234', error: null });
  assert.deepEqual(readPasscode(''), { passcode: '', error: null });
  assert.equal(readPasscode('123').error, '4 digits');
  assert.equal(readPasscode('12a4').error, '4 digits');
});

test('addresses of built-in templates and of messages', () => {
  const templates = [
    ['{prefix}/fader/{n}', null],
    ['/pad/{row}/{col}', null],
    ['fader/1', 'Starts with / or {prefix}'],
    ['/fäder', 'ASCII only'],
    ['/a b', 'No spaces'],
    ['/a#b', 'No # or , in an address'],
    ['/a,b', 'No # or , in an address'],
    ['/a//b', 'No // in an address'],
    ['/x/{value}', '{value} is not a placeholder'],
  ];
  for (const [text, want] of templates) assert.equal(templateAddressProblem(text), want, text);
  const bindings = [
    ['', null],
    ['/scene/go', null],
    ['{prefix}/x/{index} 1 2.5 word', null],
    ['/cue {name}', null],
    ['scene', 'Starts with /'],
    ['/a /b', 'No spaces'],
    ['/a b/c', 'No spaces'],
    ['/a {x}/c', '{x} is not a placeholder'],
    ['/a\tb', 'No spaces'],
    ['/x/{foo}', '{foo} is not a placeholder'],
    ['/a//b', 'No // in an address'],
    ['/é', 'ASCII only'],
  ];
  for (const [text, want] of bindings) assert.equal(bindingAddressProblem(text), want, text);
});

test('the preview line renders the address, the arguments and the literal words', () => {
  const ctx = { prefix: '/korven', channel: 5, presetName: 'Live set, #2', preset: 3 };
  const b = (fields) => ({ ...newBinding(), ...fields });
  const cases = [
    [b({ source: 'fader:2', address: '{prefix}/f/{index}', args: [{ value: 'float' }], max: 0.5 }), '/korven/f/2  f 0.5'],
    [b({ source: 'key:pad:2:3', address: '/p/{index}/{ch}', args: [{ value: 'int' }], press_value: 1 }), '/p/2:3/5  i 1'],
    [b({ source: 'key:fn:1', address: '/n/{name} {preset} 1.5e2 x', args: [{ const_string: '{name}' }, { const_bool: false }] }), '/n/Live_set___2  s "Live set, #2"  F  i 3  f 150  s "x"'],
    [b({ source: 'pot:1', address: '/raw', args: [{ value: 'raw14' }, { value: 'int7' }, { const_int: -4 }, { const_float: 0.25 }] }), '/raw  i 16383  i 127  i -4  f 0.25'],
    [b({ source: 'pot:1', address: '/e', args: [{ expr: '{value}' }, { expr: 'go {preset}' }], value_type: 'int32', max: 2.6 }), '/e  i 3  s "go 3"'],
    [b({ source: 'fader:1', address: '/t', args: [{ value: 'float' }], value_type: 'bool', max: 0 }), '/t  F'],
  ];
  for (const [binding, want] of cases) assert.equal(previewLine(binding, ctx), want, binding.address);
  assert.deepEqual(['12', '-2147483648', '2147483647', '1.', '+3e2', 'e', '1e999', '0x1'].map(literalWord), ['i 12', 'f -2147483648', 'i 2147483647', 'f 1', 'f 300', 's "e"', 's "1e999"', 's "0x1"']);
});

test('summaries of a built-in value and of a message', () => {
  assert.equal(valueSummary({ args: [{ value: 'float' }], min: 0, max: 1 }), 'float 0–1');
  assert.equal(valueSummary({ args: [{ value: 'int7' }] }), 'int 0–127');
  assert.equal(valueSummary({ args: [{ value: 'raw' }] }), 'int 0–127 / 0–16383');
  assert.equal(valueSummary({ args: [{ value: 'raw14' }] }), 'int 0–16383');
  const b = (fields) => ({ ...newBinding(), ...fields });
  assert.equal(bindingSummary(b({ trigger: 'press_release', value_type: 'int32', press_value: 1, release_value: 0 }), true), 'press_release int 1/0');
  assert.equal(bindingSummary(b({ trigger: 'hold', rate_hz: 20 }), true), 'hold 20 Hz');
  assert.equal(bindingSummary(b({ trigger: 'throttle', rate_hz: 30, min: -1, max: 1.23456, invert: true, curve: 'custom', exponent: 2, quantize: 8 }), false), 'float -1–1.235, x^2 inv, 8 steps, throttle 30 Hz');
  assert.equal(bindingSummary(b({ trigger: 'settle', settle_ms: 300, bipolar: true, min: -1, max: 1 }), false), 'float -1…0…1, linear, settle 300 ms');
  assert.equal(bindingSummary(b({ trigger: 'threshold', threshold_low: 0.2, threshold_high: 0.8 }), false), 'float 0–1, linear, threshold 0.2/0.8');
});

test('switching a disabled template on for one fader keeps it off for the others', () => {
  const t = { kind: 'fader', enabled: false, address: '{prefix}/fader/{n}', args: [{ value: 'float' }] };
  enableTemplateFor(t, ['fader:2'], { faders: 4, pots: 4 });
  assert.equal(t.enabled, true);
  assert.deepEqual(t.addresses, { 'fader:1': '', 'fader:3': '', 'fader:4': '' });
  assert.deepEqual(['fader:1', 'fader:2'].map((s) => templateSends(t, s, true)), [false, true]);
  assert.equal(templateSends(t, 'fader:2', false), false);
  enableTemplateFor(t, ['fader:1', 'fader:3', 'fader:4'], { faders: 4 });
  assert.equal('addresses' in t, false);
});

test('an own address equal to the rendered built-in one is no own address', () => {
  const t = { kind: 'pad', enabled: true, address: '{prefix}/pad/{n}', addresses: { 'key:pad:1:1': '/mine' } };
  assert.equal(renderTemplateAddress(t.address, 'key:pad:1:1', '/korven'), '/korven/pad/13');
  assert.equal(renderTemplateAddress('/p/{row}/{col}/{device}', 'key:pad:2:4', ''), '/p/2/4/1');
  setOwnAddress(t, 'key:pad:1:2', '/other', '/korven');
  assert.equal(t.addresses['key:pad:1:2'], '/other');
  setOwnAddress(t, 'key:pad:1:1', '/korven/pad/13', '/korven');
  setOwnAddress(t, 'key:pad:1:2', '', '/korven');
  assert.equal('addresses' in t, false);
});

test('messages made from a template and added for several controls', () => {
  const t = { kind: 'pad', enabled: true, address: '{prefix}/pad/{n}', args: [{ value: 'int' }], min: 0, max: 1, target: 'QLab' };
  const toggled = bindingFromTemplate(t, 'key:pad:1:1', '/korven/pad/13', { toggleKey: true });
  assert.deepEqual([toggled.trigger, toggled.preset, toggled.address, toggled.target, toggled.args], ['toggle', null, '/korven/pad/13', 'QLab', [{ value: 'int' }]]);
  assert.equal(bindingFromTemplate(t, 'key:fn:1', '/x').trigger, 'press_release');
  assert.equal(bindingFromTemplate({ ...t, kind: 'pot' }, 'pot:1', '/x', { bipolarKnob: true }).detent_deadband, 0);
  const knobs = ['pot:1', 'pot:3'].map((s) => addedBinding(s, { preset: 2, bipolar: true }));
  assert.deepEqual(
    knobs.map((b) => [b.source, b.preset, b.trigger, b.address, b.args, b.bipolar, b.detent_deadband]),
    [
      ['pot:1', 2, 'change', '', [{ value: 'float' }], true, 0.02],
      ['pot:3', 2, 'change', '', [{ value: 'float' }], true, 0.02],
    ],
  );
  assert.deepEqual(addedBinding('key:pad:1:1', { preset: 1 }).args, []);
  assert.equal(addedBinding('key:pad:1:1', { preset: 1, toggleKey: true }).trigger, 'toggle');
});

test('renaming a destination follows every message and template; deleting one asks with the count', () => {
  const mapping = {
    target: [{ name: 'qlab' }, { name: 'other' }],
    template: [{ kind: 'fader', target: 'qlab' }, { kind: 'pot', target: '' }],
    binding: [{ target: 'qlab' }, { target: 'other' }, { target: 'qlab' }, { target: 'qlab' }],
  };
  assert.equal(deleteQuestion(messagesUsing(mapping, 'qlab'), 'qlab'), '3 messages send to qlab. They stop sending if qlab is deleted.');
  assert.equal(deleteQuestion(messagesUsing(mapping, 'other'), 'other'), '1 message sends to other. It stops sending if other is deleted.');
  assert.equal(deleteQuestion(0, 'x'), null);
  renameDestination(mapping, 'qlab', 'show');
  assert.deepEqual(mapping.target.map((t) => t.name), ['show', 'other']);
  assert.deepEqual(mapping.binding.map((b) => b.target), ['show', 'other', 'show', 'show']);
  assert.deepEqual(mapping.template.map((t) => t.target), ['show', '']);
});

test('the document-wide value format moves into the templates before a template edit', () => {
  const mapping = {
    output: { value_format: 'int7' },
    template: [
      { kind: 'fader', args: [{ value: 'float' }] },
      { kind: 'pad', args: [{ value: 'int' }] },
      { kind: 'preset', args: [{ const_int: 1 }] },
    ],
  };
  foldValueFormat(mapping);
  assert.equal(mapping.output.value_format, 'float');
  assert.deepEqual(mapping.template.map((t) => t.args), [[{ value: 'int7' }], [{ value: 'int' }], [{ const_int: 1 }]]);
});
