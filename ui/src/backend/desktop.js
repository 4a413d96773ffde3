import { msg, hasMessage } from '../messages/index.js';

export class CommandError extends Error {
  constructor(message, code, detail) {
    super(message);
    this.name = 'CommandError';
    this.code = code ?? 'failed';
    this.detail = detail ?? null;
  }
}

function host() {
  return globalThis.korvenHost;
}

export function isDesktop() {
  return Boolean(host());
}

export function errorViewText(code, params = {}, fallback) {
  const key = `error.${code}`;
  return hasMessage(key) ? msg(key, params || {}) : fallback;
}

// The bridge as this page sees it: who hears of a selection moved by the app, whether the
// app has ended, and who hears of that.
const bridge = { selectionMoved: () => {}, ended: false, endedListeners: [] };

export function onSelectionMoved(callback) {
  bridge.selectionMoved = callback;
}

function isErrorView(v) {
  return v !== null && typeof v === 'object' && typeof v.code === 'string' && typeof v.message === 'string';
}

// Served over the loopback bridge, the page outlives the app: once the bridge refuses a
// request or its event stream ends, the page asks for nothing more.
export function appEnded() {
  return bridge.ended;
}

export function onAppEnded(callback) {
  bridge.endedListeners.push(callback);
}

export function noteAppEnded() {
  if (bridge.ended) return;
  bridge.ended = true;
  for (const callback of bridge.endedListeners) {
    try {
      callback();
    } catch (error) {
      console.error(error);
    }
  }
}

const overBridge = () => /^https?:$/.test(globalThis.location?.protocol ?? '');

export async function invoke(command, args) {
  if (bridge.ended) throw new CommandError(msg('gate.appEnded'), 'app_ended', null);
  let result;
  try {
    result = await host().invoke(command, args ?? {});
  } catch (refusal) {
    // fetch fails with a TypeError only when nothing answers
    if (refusal instanceof TypeError && overBridge()) {
      noteAppEnded();
      throw new CommandError(msg('gate.appEnded'), 'app_ended', null);
    }
    if (isErrorView(refusal)) {
      if (refusal.code === 'selection_moved') bridge.selectionMoved();
      throw new CommandError(errorViewText(refusal.code, refusal.params, refusal.message), refusal.code, refusal.detail ?? null);
    }
    const text = typeof refusal === 'string' ? refusal : String(refusal);
    if (text.startsWith('Another device was selected')) bridge.selectionMoved();
    throw new CommandError(text, 'failed', null);
  }
  return result;
}

// One row per backend operation: method, command, argument keys in parameter order.
const TABLE = [
  ['connect', 'connect', ['target']],
  ['hidList', 'hid_list', []],
  ['revealPath', 'reveal_path', ['path']],
  ['openManual', 'open_manual', []],
  ['openCommunity', 'open_community', []],
  ['openProduct', 'open_product', []],
  ['openDownload', 'open_download', []],
  ['devicesList', 'devices_list', []],
  ['deviceWatch', 'device_watch', []],
  ['deviceSelect', 'device_select', ['id']],
  ['deviceRename', 'device_rename', ['serial', 'name']],
  ['presetApplyAll', 'preset_apply_all', ['n']],
  ['commitAll', 'commit_all', []],
  ['midiOutPorts', 'midi_out_ports', []],
  ['midiOutSelect', 'midi_out_select', ['port']],
  ['midiOutState', 'midi_out_state', []],
  ['connectionGet', 'connection_get', []],
  ['disconnect', 'disconnect', ['id']],
  ['quitConfirmed', 'quit_confirmed', []],
  ['quitCancelled', 'quit_cancelled', []],
  ['deviceRescan', 'device_rescan', []],
  ['filePickOpen', 'file_pick_open', ['title']],
  ['filePickSave', 'file_pick_save', ['title', 'name']],
  ['deviceUnplugged', 'device_unplugged', ['id']],
  ['editPending', 'edit_pending', ['pending']],
  ['deviceStatus', 'device_status', []],
  ['pollEvents', 'poll_events', []],
  ['reboot', 'reboot', ['bootsel']],
  ['configGet', 'config_get', []],
  ['configSet', 'config_set', ['config']],
  ['previewPush', 'preview_push', ['preset']],
  ['previewStop', 'preview_stop', []],
  ['configSetToml', 'config_set_toml', ['toml']],
  ['configReload', 'config_reload', []],
  ['configFollowStored', 'config_follow_stored', []],
  ['configCommit', 'config_commit', []],
  ['configCommitSlot', 'config_commit_slot', ['n']],
  ['configReadSlot', 'config_read_slot', ['n']],
  ['presetSaveFile', 'preset_save_file', ['n', 'path', 'withOsc']],
  ['presetLibraryList', 'preset_library_list', []],
  ['presetLibraryLoad', 'preset_library_load', ['n', 'id']],
  ['presetLoadFile', 'preset_load_file', ['n', 'path']],
  ['presetSaveText', 'preset_save_text', ['n', 'withOsc']],
  ['presetLoadText', 'preset_load_text', ['n', 'text', 'name']],
  ['textFileRead', 'text_file_read', ['path']],
  ['textFileWrite', 'text_file_write', ['path', 'text']],
  ['userDataGet', 'user_data_get', ['key']],
  ['userDataSet', 'user_data_set', ['key', 'value']],
  ['presetsSaveFile', 'presets_save_file', ['path', 'withDevice', 'withOsc']],
  ['presetsLoadFile', 'presets_load_file', ['path']],
  ['configFactoryDefault', 'config_factory_default', []],
  ['configSaveFile', 'config_save_file', ['path']],
  ['configLoadFile', 'config_load_file', ['path']],
  ['configLoadText', 'config_load_text', ['toml']],
  ['calibrationStart', 'calibration_start', ['target', 'mask']],
  ['calibrationPoll', 'calibration_poll', []],
  ['adcCapture', 'adc_capture', ['count']],
  ['calibrationStop', 'calibration_stop', ['save']],
  ['ledSet', 'led_set', ['leds']],
  ['ledRelease', 'led_release', []],
  ['oledText', 'oled_text', ['line', 'col', 'flags', 'text']],
  ['oledSoftkey', 'oled_softkey', ['index', 'text']],
  ['oledBitmap', 'oled_bitmap', ['frame']],
  ['oledRelease', 'oled_release', []],
  ['deviceDisplay', 'device_display', []],
  ['ledBudget', 'led_budget_get', []],
  ['midiPorts', 'midi_ports', []],
  ['midiOpen', 'midi_open', ['port']],
  ['midiClose', 'midi_close', ['port']],
  ['midiOpened', 'midi_opened', []],
  ['midiPoll', 'midi_poll', []],
  ['midiSendPorts', 'midi_out_ports', []],
  ['midiSend', 'midi_send', ['port', 'bytes']],
  ['oscState', 'osc_state', []],
  ['oscTestTarget', 'osc_test_target', ['name']],
  ['oscPoll', 'osc_poll', []],
  ['oscStats', 'osc_stats', []],
  ['oscStatsReset', 'osc_stats_reset', []],
  ['oscListenAddresses', 'osc_listen_addresses', []],
  ['mappingGet', 'mapping_get', []],
  ['mappingSet', 'mapping_set', ['mapping']],
  ['mappingSetToml', 'mapping_set_toml', ['toml']],
  ['mappingLoadFile', 'mapping_load_file', ['path']],
  ['mappingSaveFile', 'mapping_save_file', ['path']],
  ['bridgeLog', 'bridge_log', []],
  ['simulateControl', 'simulate_control', ['kind', 'index', 'value']],
  ['firmwareStart', 'firmware_start', ['path', 'method']],
  ['firmwareStartImage', 'firmware_start_image', ['name', 'image', 'method']],
  ['firmwareStatus', 'firmware_status', []],
  ['inspectBegin', 'inspect_begin', []],
  ['inspectEnd', 'inspect_end', ['saveCalibration']],
  ['inspectKeys', 'inspect_keys', []],
  ['inspectControlsOpen', 'inspect_controls_open', ['target', 'mask']],
  ['inspectControlsPoll', 'inspect_controls_poll', []],
  ['inspectControlsMark', 'inspect_controls_mark', ['point']],
  ['inspectControlsClose', 'inspect_controls_close', ['save']],
  ['inspectPlace', 'inspect_place', ['target', 'index', 'raw']],
  ['inspectSave', 'inspect_save', ['record']],
  ['inspectDirGet', 'inspect_dir_get', []],
  ['inspectHistory', 'inspect_history', ['serial']],
];

export const DESKTOP_METHODS = Object.freeze(TABLE.map(([method, command, keys]) => Object.freeze({ method, command, keys })));

// Optional keys the app reads as null when the page leaves them out.
const NULL_WHEN_ABSENT = new Set(['disconnect.id', 'midiClose.port', 'inspectHistory.serial']);

function method(name, command, keys) {
  return (...values) => {
    const args = {};
    keys.forEach((key, i) => {
      let v = values[i];
      if (v === undefined && NULL_WHEN_ABSENT.has(`${name}.${key}`)) v = null;
      // Typed arrays would travel as objects keyed by index.
      if (name === 'firmwareStartImage' && key === 'image' && v != null) v = Array.from(v);
      args[key] = v;
    });
    return invoke(command, args);
  };
}

export const desktopBackend = Object.freeze(Object.fromEntries(TABLE.map(([name, command, keys]) => [name, method(name, command, keys)])));

function channelFor(callback) {
  const h = host();
  return typeof h.channel === 'function' ? h.channel(callback) : callback;
}

// Plug-in calls go to the bridge directly: their refusals are not error views.
export const releasePlugin = Object.freeze({
  state: () => host().invoke('plugin:korven-release|state', {}),
  firmwareTrusted: (version, file, sha256, signature) =>
    host().invoke('plugin:korven-release|firmware_trusted', { version, file, sha256, signature }),
  updateInstall: (version, onProgress) =>
    host().invoke('plugin:korven-release|update_install', { version, onProgress: channelFor(onProgress) }),
  restart: () => host().invoke('plugin:korven-release|restart', {}),
});

// The firmware screen's own file choice, answered with a path or null.
export async function pickFirmwareFile(title) {
  const answer = await host().invoke('plugin:dialog|open', {
    options: { title, multiple: false, directory: false, filters: [{ name: 'UF2', extensions: ['uf2'] }] },
  });
  return typeof answer === 'string' ? answer : null;
}
