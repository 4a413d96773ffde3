// korven_web_core.wasm against the same web core built for the host: one script of requests over the
// shared fixtures, every reply compared byte for byte.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const wasmPath = process.env.KORVEN_WEB_CORE_WASM;
const hostPath = process.env.KORVEN_WEB_CORE_HOST;
const fixture = (name) => readFileSync(new URL(`fixtures/${name}`, import.meta.url), 'utf8');

async function instantiate() {
  const { instance, module } = await WebAssembly.instantiate(readFileSync(wasmPath), {});
  instance.exports._initialize?.();
  return { x: instance.exports, module };
}

function caller(x) {
  const enc = new TextEncoder();
  const dec = new TextDecoder();
  return (text) => {
    const bytes = enc.encode(text);
    const p = x.kw_alloc(bytes.length);
    new Uint8Array(x.memory.buffer, p, bytes.length).set(bytes);
    const n = x.kw_call(p, bytes.length);
    x.kw_free(p, bytes.length);
    return dec.decode(new Uint8Array(x.memory.buffer, x.kw_out(), n));
  };
}

const limits = { adc_max: 4095, faders: 4, pots: 4, presets: 8, config_max_bytes: 131072 };

function script() {
  const factory = fixture('factory.toml');
  const small = fixture('small.toml');
  const shift = fixture('shift.toml');
  const r = [];
  const push = (cmd, args = {}) => r.push(JSON.stringify({ cmd, ...args }));
  push('frobnicate');
  push('config_get');
  push('mapping_get');
  push('mapping_init', { toml: fixture('mapping.toml') });
  push('mapping_get');
  push('mapping_set_toml', { toml: 'schema_version = 1\n[output\n' });
  push('mapping_init', { toml: null });
  push('mapping_toml');
  push('preset_library_list');
  push('select', { id: 'virtual' });
  push('loaded', { unit: 'virtual', toml: factory, limits });
  push('loaded', { unit: 'virtual', toml: 'schema_version = 9\n', limits });
  push('select', { id: 'usb:hid-1' });
  push('loaded', { unit: 'usb:hid-1', toml: small, limits: { ...limits, config_max_bytes: 600 } });
  push('config_set_toml', { toml: shift });
  push('summaries');
  push('select', { id: 'virtual' });
  push('config_factory_default');
  push('preview_text', { unit: 'virtual', preset: 3 });
  push('preview_text', { unit: 'virtual', preset: null });
  push('follow_playing', { unit: 'virtual', preset: 4 });
  push('commit_text', { unit: 'virtual' });
  push('committed', { unit: 'virtual' });
  push('commit_text', { unit: 'usb:hid-1' });
  push('commit_slot_text', { unit: 'virtual', n: 2 });
  push('stored', { unit: 'virtual', toml: small });
  push('read_slot', { unit: 'virtual', n: 1, toml: factory });
  push('committed_slot', { unit: 'virtual', n: 1, toml: factory });
  push('committed_led_budget');
  push('rename', { from: 'usb:hid-1', to: 'stale:usb:hid-1' });
  push('adopt', { from: 'stale:usb:hid-1' });
  push('summaries');
  push('config_get');
  push('read_slot', { unit: 'virtual', n: 300, toml: factory });
  push('preset_save_text', { n: 2, withOsc: true });
  push('presets_save_text', { withDevice: false, withOsc: true });
  push('config_save_text');
  push('preset_load_text', { n: 6, text: shift, name: 'shift.toml' });
  push('presets_load_text', { text: small, name: 'small.toml' });
  push('config_load_text', { toml: factory });
  push('preset_apply_all', { n: 6 });
  push('forget', { id: 'virtual' });
  push('summaries');
  return r;
}

test('the module imports nothing and exports the four calls', async () => {
  const { module } = await instantiate();
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  const names = WebAssembly.Module.exports(module).map((e) => e.name);
  for (const name of ['kw_alloc', 'kw_call', 'kw_free', 'kw_out']) assert.ok(names.includes(name), name);
});

test('every reply equals the host build of the web core', async () => {
  const requests = script();
  const expected = execFileSync(hostPath, { input: `${requests.join('\n')}\n`, maxBuffer: 64 << 20 })
    .toString('utf8')
    .split('\n')
    .slice(0, -1);
  assert.equal(expected.length, requests.length);
  const call = caller((await instantiate()).x);
  const oks = expected.filter((line) => line.startsWith('{"ok"')).length;
  assert.ok(oks >= 25, `${oks} answers, the rest refusals`);
  requests.forEach((request, i) => assert.equal(call(request), expected[i], request.slice(0, 80)));
  assert.equal(JSON.parse(expected[0]).err, 'unknown command `frobnicate`');
});
