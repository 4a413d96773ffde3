import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { desktopBackend, invoke, CommandError, onSelectionMoved, releasePlugin, pickFirmwareFile, isDesktop } from '../src/backend/desktop.js';

// A bridge that records every call and answers from a script.
function fakeBridge() {
  const calls = [];
  const bridge = {
    calls,
    answer: (cmd, args) => ({ cmd, args }),
    invoke(cmd, args) {
      calls.push({ cmd, args });
      try {
        return Promise.resolve(bridge.answer(cmd, args));
      } catch (refusal) {
        return Promise.reject(refusal);
      }
    },
  };
  return bridge;
}

let bridge;
beforeEach(() => {
  bridge = fakeBridge();
  globalThis.korvenHost = bridge;
  onSelectionMoved(() => {});
});

// The app's command table as korven_app_tests dumps it (names, argument keys in order, sync or async).
const APP_TABLE = JSON.parse(readFileSync(new URL('./fixtures/command-table.json', import.meta.url), 'utf8'));

test('every method sends a command of the app with the keys the app reads, in its order', async () => {
  const byName = new Map(APP_TABLE.map((c) => [c.name, c]));
  const reached = new Set();
  for (const method of Object.keys(desktopBackend)) {
    // No command takes more than four keys; a method uses the values it has keys for.
    const values = ['v0', method === 'firmwareStartImage' ? [1, 2] : 'v1', 'v2', 'v3'];
    const answer = await desktopBackend[method](...values);
    const call = bridge.calls.at(-1);
    const command = byName.get(call.cmd);
    assert.ok(command, `${method} sends ${call.cmd}, which the app does not have`);
    assert.deepEqual(Object.keys(call.args), command.keys, `${method} → ${call.cmd}: argument keys`);
    command.keys.forEach((k, i) => assert.deepEqual(call.args[k], values[i], `${method}.${k} carries its parameter`));
    assert.deepEqual(answer, { cmd: call.cmd, args: call.args }, 'answers what the command answers');
    reached.add(call.cmd);
  }
  const unreached = APP_TABLE.map((c) => c.name).filter((n) => !reached.has(n));
  assert.deepEqual(unreached, [], 'app commands no page method sends');
});

test('left-out optional keys go as null, and an image as a plain array', async () => {
  await desktopBackend.disconnect();
  assert.deepEqual(bridge.calls.at(-1).args, { id: null });
  await desktopBackend.inspectHistory();
  assert.deepEqual(bridge.calls.at(-1).args, { serial: null });
  await desktopBackend.midiClose();
  assert.deepEqual(bridge.calls.at(-1).args, { port: null });
  await desktopBackend.firmwareStartImage('fw.uf2', new Uint8Array([1, 2, 255]), 'hid');
  const sent = bridge.calls.at(-1).args;
  assert.ok(Array.isArray(sent.image));
  assert.equal(JSON.stringify(sent), '{"name":"fw.uf2","image":[1,2,255],"method":"hid"}');
  await desktopBackend.filePickSave('Save preset');
  assert.ok('name' in bridge.calls.at(-1).args && bridge.calls.at(-1).args.name === undefined, 'other keys stay as given');
});

test('refusals become CommandErrors with the text to show', async () => {
  const cases = [
    [{ code: 'invalid', message: 'x', params: { count: 3 }, detail: null }, 'The settings have 3 errors. Fix them before writing.', 'invalid', null],
    [{ code: 'device_busy', message: 'busy', params: {} }, 'The unit is busy with another transfer. Try again in a moment.', 'device_busy', null],
    [{ code: 'too_large', message: 'The configuration is 5000 bytes; 4096 fit.', params: {}, detail: null }, 'The configuration is 5000 bytes; 4096 fit.', 'too_large', null],
    [{ code: 'failed', message: 'Something broke', params: {} }, 'Something broke', 'failed', null],
    [{ code: 'toml_syntax', message: 'm', params: { line: 4 }, detail: 'expected =' }, 'The file has a mistake at line 4, column {column}.', 'toml_syntax', 'expected ='],
    ['invalid args `n` for command `preset_save_text`: out of range', 'invalid args `n` for command `preset_save_text`: out of range', 'failed', null],
    [{ code: 7, message: 'not a view' }, '[object Object]', 'failed', null],
  ];
  for (const [refusal, text, code, detail] of cases) {
    bridge.answer = () => {
      throw refusal;
    };
    await assert.rejects(invoke('config_commit'), (e) => {
      assert.ok(e instanceof CommandError && e instanceof Error);
      assert.deepEqual([e.message, e.code, e.detail], [text, code, detail]);
      return true;
    });
  }
});

test('a moved selection runs the callback once before the error reaches the caller', async () => {
  const seen = [];
  onSelectionMoved(() => seen.push('moved'));
  bridge.answer = () => {
    throw { code: 'selection_moved', message: 'Another device was selected; nothing was changed', params: {}, detail: null };
  };
  await assert.rejects(desktopBackend.configSet({}), (e) => {
    seen.push('thrown');
    assert.equal(e.message, 'Another device was selected; nothing was changed');
    assert.equal(e.code, 'selection_moved');
    return true;
  });
  assert.deepEqual(seen, ['moved', 'thrown']);
  bridge.answer = () => {
    throw 'Another device was selected; nothing was changed';
  };
  await assert.rejects(desktopBackend.configCommit(), { code: 'failed' });
  assert.deepEqual(seen, ['moved', 'thrown', 'moved']);
});

test('plug-in calls go to the bridge unchanged', async () => {
  await releasePlugin.firmwareTrusted('1.4.1', 'firmware/KORVEN-firmware-1.4.1.uf2', 'ab', null);
  assert.deepEqual(bridge.calls.at(-1), {
    cmd: 'plugin:korven-release|firmware_trusted',
    args: { version: '1.4.1', file: 'firmware/KORVEN-firmware-1.4.1.uf2', sha256: 'ab', signature: null },
  });
  bridge.answer = () => {
    throw 'The update list offers 1.3.0 instead of 1.2.4.';
  };
  await assert.rejects(releasePlugin.updateInstall('1.2.4', () => {}), (e) => e === 'The update list offers 1.3.0 instead of 1.2.4.');
  bridge.answer = () => '/home/me/KORVEN-firmware-1.4.1.uf2';
  assert.equal(await pickFirmwareFile('Choose firmware (.uf2)'), '/home/me/KORVEN-firmware-1.4.1.uf2');
  const open = bridge.calls.at(-1);
  assert.equal(open.cmd, 'plugin:dialog|open');
  assert.deepEqual(open.args.options.filters, [{ name: 'UF2', extensions: ['uf2'] }]);
  bridge.answer = () => null;
  assert.equal(await pickFirmwareFile('Choose firmware (.uf2)'), null);
});

test('the desktop is recognised by the bridge object', () => {
  assert.equal(isDesktop(), true);
  delete globalThis.korvenHost;
  assert.equal(isDesktop(), false);
});
