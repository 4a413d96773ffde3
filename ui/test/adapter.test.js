import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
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

// method, command, keys in parameter order (the app reads exactly these).
const ROWS = `connect connect target|hidList hid_list|revealPath reveal_path path|openManual open_manual|openCommunity open_community|openProduct open_product|openDownload open_download|devicesList devices_list|deviceWatch device_watch|deviceSelect device_select id|deviceRename device_rename serial,name|presetApplyAll preset_apply_all n|commitAll commit_all|midiOutPorts midi_out_ports|midiOutSelect midi_out_select port|midiOutState midi_out_state|connectionGet connection_get|disconnect disconnect id|quitConfirmed quit_confirmed|quitCancelled quit_cancelled|deviceRescan device_rescan|filePickOpen file_pick_open title|filePickSave file_pick_save title,name|deviceUnplugged device_unplugged id|editPending edit_pending pending|deviceStatus device_status|pollEvents poll_events|reboot reboot bootsel|configGet config_get|configSet config_set config|previewPush preview_push preset|previewStop preview_stop|configSetToml config_set_toml toml|configReload config_reload|configFollowStored config_follow_stored|configCommit config_commit|configCommitSlot config_commit_slot n|configReadSlot config_read_slot n|presetSaveFile preset_save_file n,path,withOsc|presetLibraryList preset_library_list|presetLibraryLoad preset_library_load n,id|presetLoadFile preset_load_file n,path|presetSaveText preset_save_text n,withOsc|presetLoadText preset_load_text n,text,name|textFileRead text_file_read path|textFileWrite text_file_write path,text|userDataGet user_data_get key|userDataSet user_data_set key,value|presetsSaveFile presets_save_file path,withDevice,withOsc|presetsLoadFile presets_load_file path|configFactoryDefault config_factory_default|configSaveFile config_save_file path|configLoadFile config_load_file path|configLoadText config_load_text toml|calibrationStart calibration_start target,mask|calibrationPoll calibration_poll|adcCapture adc_capture count|calibrationStop calibration_stop save|ledSet led_set leds|ledRelease led_release|oledText oled_text line,col,flags,text|oledSoftkey oled_softkey index,text|oledBitmap oled_bitmap frame|oledRelease oled_release|deviceDisplay device_display|ledBudget led_budget_get|midiPorts midi_ports|midiOpen midi_open port|midiClose midi_close port|midiOpened midi_opened|midiPoll midi_poll|midiSendPorts midi_out_ports|midiSend midi_send port,bytes|oscState osc_state|oscTestTarget osc_test_target name|oscPoll osc_poll|oscStats osc_stats|oscStatsReset osc_stats_reset|oscListenAddresses osc_listen_addresses|mappingGet mapping_get|mappingSet mapping_set mapping|mappingSetToml mapping_set_toml toml|mappingLoadFile mapping_load_file path|mappingSaveFile mapping_save_file path|bridgeLog bridge_log|simulateControl simulate_control kind,index,value|firmwareStart firmware_start path,method|firmwareStartImage firmware_start_image name,image,method|firmwareStatus firmware_status|inspectBegin inspect_begin|inspectEnd inspect_end saveCalibration|inspectKeys inspect_keys|inspectControlsOpen inspect_controls_open target,mask|inspectControlsPoll inspect_controls_poll|inspectControlsMark inspect_controls_mark point|inspectControlsClose inspect_controls_close save|inspectPlace inspect_place target,index,raw|inspectSave inspect_save record|inspectDirGet inspect_dir_get|inspectHistory inspect_history serial`
  .split('|')
  .map((row) => {
    const [method, command, keys] = row.split(' ');
    return { method, command, keys: keys ? keys.split(',') : [] };
  });

test('each of the 100 methods sends its command with its keys in parameter order', async () => {
  assert.equal(ROWS.length, 100);
  assert.deepEqual(Object.keys(desktopBackend), ROWS.map((r) => r.method));
  for (const { method, command, keys } of ROWS) {
    const values = keys.map((k, i) => (method === 'firmwareStartImage' && k === 'image' ? [1, 2] : `${k}-${i}`));
    const answer = await desktopBackend[method](...values);
    const call = bridge.calls.at(-1);
    assert.equal(call.cmd, command, method);
    assert.deepEqual(Object.keys(call.args), keys, method);
    keys.forEach((k, i) => assert.deepEqual(call.args[k], values[i], `${method}.${k}`));
    assert.deepEqual(answer, { cmd: command, args: call.args }, 'answers what the command answers');
  }
  assert.equal(new Set(ROWS.map((r) => r.command)).size, 99);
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
