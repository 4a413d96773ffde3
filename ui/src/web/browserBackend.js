// The page's backend in the web version: units over WebHID and the in-page virtual unit driven by the
// page client, their editing state in the web core, browser storage, picked files and downloads,
// Web MIDI for the monitor, and fixed refusals for what only the desktop app can do. Answers have the
// shapes of the desktop commands' answers, so the screens need not know which backend runs.

import { CommandError, DESKTOP_METHODS } from '../backend/desktop.js';
import { FirmwareUpdater, directoryPickerOf } from './firmwareUpdate.js';
import { PickedFiles, TEXT_TYPES } from './files.js';
import { PageClient } from './pageClient.js';
import { DEMO_SERIAL, PageUnit } from './pageUnit.js';
import { CAPABILITY } from './protocol.js';
import { utf8 } from './bytes.js';
import { WebCore } from './webCore.js';
import { WebHidTransport, grantedUnits, webHid } from './webhid.js';
import { WebMidi } from './webMidi.js';

export const OSC_TEXT = 'OSC needs the desktop app: a web page cannot send UDP.';
export const INSPECTION_TEXT = 'The inspection bench needs the desktop app.';
export const MIDI_OUT_TEXT = 'Playing the demo device through a MIDI port needs the desktop app.';
export const SOCKET_TEXT = 'The firmware simulator on a local socket needs the desktop app.';
export const NOT_CONNECTED_TEXT = 'Not connected to a device';
export const NO_USB_UNIT_TEXT = 'no KORVEN found on USB';
export const SIMULATE_TEXT = 'Controls can only be simulated on the simulator; move the real ones.';

export const KEY_NAMES = 'korven-tobrin.device-names';
export const KEY_DEMO = 'korven-tobrin.demo-config';
export const KEY_MAPPING = 'korven-tobrin.osc-mapping';
export const KEY_USER = 'korven-tobrin.user.';

const KEEP_ALIVE_MS = 1000;
const SUPPLY_MA = { 1: 500, 2: 1500, 3: 3000 };

const refuse = (text, code) => new CommandError(text, code);
const noUnit = (id) => refuse(`No device \`${id}\` is connected`);
const idleOsc = () => ({ running: false, port: null, error: null });
const ignore = () => {};

function localStorageOrNull() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const realClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export class BrowserBackend {
  constructor({
    webCore = new WebCore(),
    hid = webHid(),
    storage = localStorageOrNull(),
    clock = realClock,
    createPageUnit = (serial, flash) => PageUnit.create(serial, flash),
    openHid = (device, path) => WebHidTransport.open(device, path),
    midi = new WebMidi(),
    files = new PickedFiles(),
    closeWindow = () => globalThis.close?.(),
    directoryPicker = directoryPickerOf(),
  } = {}) {
    this.webCore = webCore;
    this.hid = hid;
    this.storage = storage;
    this.clock = clock;
    this.createPageUnit = createPageUnit;
    this.openHid = openHid;
    this.midi = midi;
    this.files = files;
    this.closeWindow = closeWindow;
    this.units = new Map();
    this.selected = null;
    this.editIsPending = false;
    this.hidPaths = new Map();
    this.hidDevices = new Map();
    this.connecting = new Map();
    this.mappingStarted = null;
    this.firmware = new FirmwareUpdater(
      {
        selected: () => (this.selected ? this.units.get(this.selected) ?? null : null),
        forget: (id) => this.forgetUnit(id, { selectNext: true }),
        select: (id) => this.selectUnit(id),
        hidUnits: () => this.hidUnits(),
        pickedFile: async (id) => this.files.file(id),
      },
      { clock, directoryPicker },
    );
  }

  // ---- storage -------------------------------------------------------------------------------------

  stored(key) {
    try {
      return this.storage ? this.storage.getItem(key) : null;
    } catch {
      return null;
    }
  }

  store(key, value) {
    try {
      this.storage?.setItem(key, value);
    } catch {
      // Only the user lists report a storage failure.
    }
  }

  deviceNames() {
    try {
      const names = JSON.parse(this.stored(KEY_NAMES) ?? '{}');
      return names && typeof names === 'object' && !Array.isArray(names) ? names : {};
    } catch {
      return {};
    }
  }

  demoStore() {
    return { load: () => this.stored(KEY_DEMO), save: (text) => this.store(KEY_DEMO, text) };
  }

  // ---- web core -------------------------------------------------------------------------------------

  core(cmd, args) {
    return this.webCore.call(cmd, args);
  }

  mappingStart() {
    if (!this.mappingStarted) {
      this.mappingStarted = this.core('mapping_init', { toml: this.stored(KEY_MAPPING) }).catch((e) => {
        this.mappingStarted = null;
        throw e;
      });
    }
    return this.mappingStarted;
  }

  async storeMapping() {
    this.store(KEY_MAPPING, await this.core('mapping_toml'));
  }

  async draft() {
    try {
      return await this.core('config_get');
    } catch {
      return null;
    }
  }

  // ---- units ----------------------------------------------------------------------------------------

  selectedUnit() {
    const unit = this.selected ? this.units.get(this.selected) : null;
    if (!unit) throw refuse(NOT_CONNECTED_TEXT);
    return unit;
  }

  clientOf(unit) {
    if (!unit.client) throw noUnit(unit.id);
    return unit.client;
  }

  selectedClient() {
    return this.clientOf(this.selectedUnit());
  }

  /** Long unit operations run one after another per unit; a failed one does not stop the chain. */
  chain(unit, op) {
    unit.transfers += 1;
    const run = unit.tail.then(
      () => op(),
      () => op(),
    );
    unit.tail = run.then(ignore, ignore);
    return run.finally(() => {
      unit.transfers -= 1;
    });
  }

  resetPreview(unit) {
    unit.preview = { sent: null, live: false, preset: null, pingAt: 0 };
  }

  endPreview(unit) {
    return this.chain(unit, async () => {
      const wasLive = unit.preview.live;
      this.resetPreview(unit);
      if (wasLive && unit.client) await unit.client.previewEnd().catch(ignore);
    });
  }

  async selectUnit(id) {
    const previous = this.selected;
    this.selected = id;
    await this.core('select', { id });
    const before = previous !== id ? this.units.get(previous) : null;
    if (before) this.endPreview(before).catch(ignore);
  }

  async forgetUnit(id, { selectNext = false, endPreview = true } = {}) {
    const unit = this.units.get(id);
    if (!unit) return;
    this.units.delete(id);
    await this.core('forget', { id }).catch(ignore);
    if (endPreview) await this.endPreview(unit).catch(ignore);
    await closeQuietly(unit.transport);
    if (this.selected === id) {
      this.selected = null;
      const next = [...this.units.keys()].find((k) => !k.startsWith('stale:'));
      if (selectNext && next) await this.selectUnit(next);
    }
  }

  async followStored(unit) {
    return this.chain(unit, async () => {
      const toml = await this.clientOf(unit).readConfig();
      return this.core('stored', { unit: unit.id, toml });
    });
  }

  async followPlaying(unit) {
    return this.chain(unit, async () => {
      const status = await this.clientOf(unit).status();
      return this.core('follow_playing', { unit: unit.id, preset: status.active_preset });
    });
  }

  async writeText(unit, text) {
    return this.chain(unit, async () => {
      const reenumerating = await this.clientOf(unit).writeConfig(text);
      unit.preview.live = false;
      return reenumerating;
    });
  }

  async ledBudgetView(status) {
    let configured = null;
    try {
      configured = await this.core('committed_led_budget');
    } catch {
      configured = null;
    }
    if (configured == null || status?.usb_cc == null || status?.led_budget_ma == null) return null;
    return {
      configured_ma: configured,
      usb_cc: status.usb_cc,
      supply_ma: SUPPLY_MA[status.usb_cc] ?? 0,
      effective_ma: status.led_budget_ma,
    };
  }

  async connectionView(unit) {
    const client = this.clientOf(unit);
    unit.version = await client.version();
    unit.capabilities = await client.capabilities();
    const status = await client.status();
    const draft = await this.draft();
    return {
      description: unit.description,
      version: unit.version,
      capabilities: unit.capabilities,
      status,
      osc: draft?.osc ?? idleOsc(),
      led_budget: await this.ledBudgetView(status),
      adopted_edits: false,
    };
  }

  // ---- WebHID -------------------------------------------------------------------------------------

  pathOf(device) {
    let path = this.hidPaths.get(device);
    if (!path) {
      path = `hid-${this.hidPaths.size + 1}`;
      this.hidPaths.set(device, path);
      this.hidDevices.set(path, device);
    }
    return path;
  }

  async granted() {
    let devices = [];
    try {
      devices = await grantedUnits(this.hid);
    } catch {
      devices = [];
    }
    for (const d of devices) this.pathOf(d);
    return devices;
  }

  /** Every granted unit with its connected record, or a way to connect it (the firmware waits). */
  async hidUnits() {
    return (await this.granted()).map((device) => {
      const id = `usb:${this.pathOf(device)}`;
      const unit = this.units.get(id) ?? null;
      return { unit, connect: () => this.connectUnit(id) };
    });
  }

  // ---- connecting ---------------------------------------------------------------------------------

  /** Shared by every caller asking for the same target while an attempt runs. */
  connectUnit(target) {
    const t = target === 'simulator' ? 'virtual' : String(target ?? '');
    const running = this.connecting.get(t);
    if (running) return running;
    const attempt = this.connectOnce(t).finally(() => this.connecting.delete(t));
    this.connecting.set(t, attempt);
    return attempt;
  }

  async connectOnce(t) {
    await this.mappingStart();
    if (t.startsWith('socket:')) throw refuse(SOCKET_TEXT);
    if (this.units.has(t)) return this.takeUp(t);
    let device = null;
    let id = 'virtual';
    if (t !== 'virtual') {
      const devices = await this.granted();
      device = t.startsWith('usb:') ? devices.find((d) => this.pathOf(d) === t.slice(4)) : devices[0];
      if (!device) throw refuse(NO_USB_UNIT_TEXT);
      id = `usb:${this.pathOf(device)}`;
      if (this.units.has(id)) return this.takeUp(id);
    }
    let transport = null;
    let registered = false;
    try {
      transport =
        id === 'virtual'
          ? await this.createPageUnit(DEMO_SERIAL, this.demoStore())
          : await this.openHid(device, this.pathOf(device));
      const client = new PageClient(transport);
      const capabilities = await client.capabilities();
      const version = await client.version();
      await client.setControlEvents(true).catch(ignore);
      const toml = await client.readConfig();
      const unit = {
        id,
        client,
        version,
        capabilities,
        events: [],
        demo: id === 'virtual' ? transport : null,
        transport,
        description: {
          transport: transport.transport,
          product: transport.product,
          path: transport.path,
          simulated: transport.simulated,
        },
        tail: Promise.resolve(),
        transfers: 0,
      };
      this.resetPreview(unit);
      this.units.set(id, unit);
      registered = true;
      await this.selectUnit(id);
      await this.core('loaded', {
        unit: id,
        toml,
        limits: {
          adc_max: capabilities.adc_max,
          faders: capabilities.faders,
          pots: capabilities.pots,
          presets: capabilities.presets,
          config_max_bytes: capabilities.config_max_bytes,
        },
      });
      let adopted = false;
      const twin = version.serial
        ? [...this.units.values()].find((u) => u.id.startsWith('stale:') && u.version?.serial === version.serial)
        : null;
      if (twin) {
        adopted = Boolean(await this.core('adopt', { from: twin.id }));
        this.units.delete(twin.id);
      }
      unit.adopted = adopted;
      return unit;
    } catch (e) {
      if (registered) this.units.delete(id);
      await this.core('forget', { id }).catch(ignore);
      await closeQuietly(transport);
      if (this.selected === id) this.selected = null;
      throw e;
    }
  }

  async takeUp(id) {
    await this.selectUnit(id);
    const unit = this.units.get(id);
    if (unit.client) await this.followStored(unit);
    return unit;
  }

  // ---- the backend table -------------------------------------------------------------------------

  async connect(target) {
    const unit = await this.connectUnit(target);
    const view = await this.connectionView(unit);
    view.adopted_edits = Boolean(unit.adopted);
    unit.adopted = false;
    return view;
  }

  async hidList() {
    return (await this.granted()).map((d) => ({ path: this.pathOf(d), product: d.productName || 'KORVEN', serial: '' }));
  }

  async deviceWatch() {
    return { running: false, scanned: false, pending: false, failures: [], notices: [] };
  }

  async devicesList() {
    const summaries = (await this.core('summaries')) ?? [];
    const names = this.deviceNames();
    const rows = [];
    for (const s of summaries) {
      const unit = this.units.get(s.id);
      if (!unit) continue;
      const serial = unit.version?.serial ?? '';
      rows.push({
        id: s.id,
        serial,
        name: typeof names[serial] === 'string' ? names[serial] : '',
        transport: unit.description.transport,
        simulated: unit.description.simulated,
        active_preset: s.active_preset,
        dirty: s.dirty,
        changed_presets: s.changed_presets,
        selected: s.id === this.selected,
        tag: '',
      });
    }
    const serials = rows.map((r) => r.serial).sort();
    for (const r of rows) r.tag = String(serials.indexOf(r.serial) + 1);
    return [...rows.filter((r) => r.selected), ...rows.filter((r) => !r.selected)];
  }

  async deviceSelect(id) {
    const unit = this.units.get(id);
    if (!unit || id.startsWith('stale:')) throw noUnit(id);
    await this.selectUnit(id);
    if (unit.client) await this.followStored(unit);
    return this.connectionView(unit);
  }

  async deviceRename(serial, name) {
    const names = this.deviceNames();
    const trimmed = String(name ?? '').trim();
    if (trimmed) names[serial] = trimmed;
    else delete names[serial];
    this.store(KEY_NAMES, JSON.stringify(names));
    return null;
  }

  async deviceUnplugged(id) {
    const unit = this.units.get(id);
    if (!unit) throw noUnit(id);
    const summary = ((await this.core('summaries')) ?? []).find((s) => s.id === id);
    const dirty = Boolean(summary?.dirty);
    if (!dirty && !(id === this.selected && this.editIsPending)) {
      await this.forgetUnit(id, { selectNext: true });
      return false;
    }
    await closeQuietly(unit.transport);
    unit.client = null;
    unit.transport = null;
    unit.demo = null;
    this.resetPreview(unit);
    const staleId = `stale:${id}`;
    this.units.delete(id);
    unit.id = staleId;
    this.units.set(staleId, unit);
    await this.core('rename', { from: id, to: staleId });
    if (this.selected === id) this.selected = staleId;
    return true;
  }

  async editPending(pending) {
    this.editIsPending = Boolean(pending);
    return null;
  }

  async disconnect(id) {
    const target = id ?? this.selected;
    if (target != null) await this.forgetUnit(target, { selectNext: true });
    return null;
  }

  async connectionGet() {
    return this.connectionView(this.selectedUnit());
  }

  async deviceStatus() {
    return this.selectedClient().status();
  }

  async pollEvents() {
    const unit = this.selected ? this.units.get(this.selected) : null;
    if (!unit?.client) return [];
    const client = unit.client;
    const now = this.clock.now();
    if (unit.preview.live && now - unit.preview.pingAt >= KEEP_ALIVE_MS) {
      unit.preview.pingAt = now;
      if (unit.transfers === 0) {
        this.chain(unit, () => client.ping([])).catch(() => {
          unit.preview.live = false;
        });
      }
    }
    const fresh = client.events();
    if (fresh.some((e) => e.event === 'preview_ended')) unit.preview.live = false;
    const held = unit.events.splice(0, unit.events.length);
    return [...held, ...fresh];
  }

  async reboot(bootsel) {
    const unit = this.selectedUnit();
    await this.clientOf(unit).reboot(Boolean(bootsel));
    await this.forgetUnit(unit.id, { selectNext: true });
    return null;
  }

  async deviceRescan() {
    return null;
  }

  async quitCancelled() {
    return null;
  }

  async quitConfirmed() {
    this.closeWindow();
    return null;
  }

  async revealPath() {
    return null;
  }

  async openManual() {
    return null;
  }

  async openCommunity() {
    return null;
  }

  async openProduct() {
    return null;
  }

  async openDownload() {
    return null;
  }

  async ledBudget() {
    return this.ledBudgetView(await this.selectedClient().status());
  }

  async deviceDisplay() {
    const unit = this.selectedUnit();
    return unit.demo ? unit.demo.display() : null;
  }

  async simulateControl(kind, index, value) {
    const unit = this.selectedUnit();
    if (!unit.demo) throw refuse(SIMULATE_TEXT);
    return unit.demo.inject(kind, index, value);
  }

  // ---- configuration -------------------------------------------------------------------------------

  configGet() {
    return this.core('config_get');
  }

  configSet(config) {
    return this.core('config_set', { config });
  }

  configSetToml(toml) {
    return this.core('config_set_toml', { toml });
  }

  configFactoryDefault() {
    return this.core('config_factory_default');
  }

  configLoadText(toml) {
    return this.core('config_load_text', { toml });
  }

  async configReload() {
    const unit = this.selectedUnit();
    const client = this.clientOf(unit);
    const toml = await this.chain(unit, () => client.readConfig());
    const caps = unit.capabilities;
    return this.core('loaded', {
      unit: unit.id,
      toml,
      limits: {
        adc_max: caps.adc_max,
        faders: caps.faders,
        pots: caps.pots,
        presets: caps.presets,
        config_max_bytes: caps.config_max_bytes,
      },
    });
  }

  async configFollowStored() {
    return this.followStored(this.selectedUnit());
  }

  async commitUnit(unit, textOf, afterWrite) {
    this.clientOf(unit);
    await this.followPlaying(unit);
    const text = await textOf();
    const reenumerating = await this.writeText(unit, text);
    await afterWrite(text);
    if (reenumerating) await this.forgetUnit(unit.id, { selectNext: true });
    return reenumerating;
  }

  async configCommit() {
    const unit = this.selectedUnit();
    const reenumerating = await this.commitUnit(
      unit,
      () => this.core('commit_text', { unit: unit.id }),
      () => this.core('committed', { unit: unit.id }),
    );
    return { reenumerating };
  }

  async configCommitSlot(n) {
    const unit = this.selectedUnit();
    const reenumerating = await this.commitUnit(
      unit,
      () => this.core('commit_slot_text', { unit: unit.id, n }),
      (toml) => this.core('committed_slot', { unit: unit.id, n, toml }),
    );
    return { reenumerating };
  }

  async configReadSlot(n) {
    const unit = this.selectedUnit();
    const client = this.clientOf(unit);
    const toml = await this.chain(unit, () => client.readConfig());
    return this.core('read_slot', { unit: unit.id, n, toml });
  }

  async commitAll() {
    const written = [];
    for (const s of (await this.core('summaries')) ?? []) {
      const unit = this.units.get(s.id);
      if (!s.dirty || !unit?.client || s.id.startsWith('stale:')) continue;
      await this.followPlaying(unit);
      const text = await this.core('commit_text', { unit: unit.id });
      await this.writeText(unit, text);
      await this.core('committed', { unit: unit.id });
      written.push(s.id);
    }
    return written;
  }

  presetApplyAll(n) {
    return this.core('preset_apply_all', { n });
  }

  async previewPush(preset) {
    const unit = this.selectedUnit();
    const client = this.clientOf(unit);
    if (!((unit.capabilities?.flags ?? 0) & CAPABILITY.preview)) return { status: 'unsupported' };
    const answer = await this.core('preview_text', { unit: unit.id, preset });
    if (answer?.status !== 'text') return answer;
    const text = answer.text;
    return this.chain(unit, async () => {
      if (this.selected !== unit.id || unit.client !== client) throw refuse(NOT_CONNECTED_TEXT);
      const p = unit.preview;
      const size = utf8(text).length;
      if (p.live && p.sent === text && p.preset === (preset ?? null)) return { status: 'live', preset, sent: 0, size };
      const previous = p.sent;
      p.sent = null;
      unit.events.push(...client.events());
      try {
        const sent = await client.preview(text, previous, preset == null ? null : Math.max(1, preset));
        unit.preview = { sent: text, live: true, preset: preset ?? null, pingAt: this.clock.now() };
        return { status: 'live', preset, sent, size };
      } catch (e) {
        unit.preview.live = false;
        throw e;
      }
    });
  }

  async previewStop() {
    const unit = this.selectedUnit();
    return this.chain(unit, async () => {
      if (!unit.preview.live) return null;
      unit.preview.live = false;
      if (unit.client) await unit.client.previewEnd();
      return null;
    });
  }

  // ---- files ----------------------------------------------------------------------------------------

  async configSaveFile(file) {
    return this.files.save(file, await this.core('config_save_text'));
  }

  async configLoadFile(file) {
    return this.core('config_load_text', { toml: this.files.text(file) });
  }

  async presetSaveFile(n, file, withOsc) {
    return this.files.save(file, await this.core('preset_save_text', { n, withOsc }));
  }

  presetSaveText(n, withOsc) {
    return this.core('preset_save_text', { n, withOsc });
  }

  async presetLoadFile(n, file) {
    const picked = this.files.file(file);
    return this.presetLoadText(n, this.files.text(file), picked.name);
  }

  async presetLoadText(n, text, name) {
    const answer = await this.core('preset_load_text', { n, text, name });
    await this.storeMapping();
    return answer;
  }

  async presetsSaveFile(file, withDevice, withOsc) {
    return this.files.save(file, await this.core('presets_save_text', { withDevice, withOsc }));
  }

  async presetsLoadFile(file) {
    const picked = this.files.file(file);
    const answer = await this.core('presets_load_text', { text: this.files.text(file), name: picked.name });
    await this.storeMapping();
    return answer;
  }

  presetLibraryList() {
    return this.core('preset_library_list');
  }

  async presetLibraryLoad(n, id) {
    const answer = await this.core('preset_library_load', { n, id });
    await this.storeMapping();
    return answer;
  }

  async textFileRead(file) {
    return this.files.text(file);
  }

  async textFileWrite(file, text) {
    return this.files.save(file, text);
  }

  async filePickOpen() {
    return this.files.pick(TEXT_TYPES);
  }

  async filePickSave(title, name) {
    return `web-save:${name ?? ''}`;
  }

  // ---- the page's stored lists ---------------------------------------------------------------------

  async userDataGet(key) {
    const full = KEY_USER + key;
    let text = null;
    try {
      text = this.storage ? this.storage.getItem(full) : null;
    } catch {
      text = null;
    }
    if (text == null || text.trim() === '') return null;
    try {
      if (Array.isArray(JSON.parse(text))) return text;
    } catch {
      // Set aside below.
    }
    try {
      this.storage.setItem(`${full}.broken`, text);
    } catch {
      // The copy is a courtesy; removing the list is what lets the page go on.
    }
    try {
      this.storage.removeItem(full);
    } catch {
      throw refuse('This browser would not let Tobrin read the list.', 'library_unreadable');
    }
    throw refuse('This list could not be read and was kept aside. It starts empty.', 'library_broken');
  }

  async userDataSet(key, value) {
    try {
      if (!this.storage) throw new Error('no storage');
      this.storage.setItem(KEY_USER + key, value);
    } catch {
      throw refuse('This browser would not keep the list (private window or storage full).');
    }
    return null;
  }

  // ---- calibration, LEDs and OLED ------------------------------------------------------------------

  calibrationStart(target, mask) {
    return this.selectedClient().calStart(target, mask);
  }

  calibrationPoll() {
    return this.selectedClient().calPoll();
  }

  async calibrationStop(save) {
    const unit = this.selectedUnit();
    const answer = await this.clientOf(unit).calStop(Boolean(save));
    if (save) await this.followStored(unit);
    return answer;
  }

  ledSet(leds) {
    return this.selectedClient().setLeds(leds);
  }

  ledRelease() {
    return this.selectedClient().releaseLeds();
  }

  oledText(line, col, flags, text) {
    return this.selectedClient().oledText(line, col, flags, text);
  }

  oledSoftkey(index, text) {
    return this.selectedClient().oledSoftkey(index, text);
  }

  oledBitmap(frame) {
    return this.selectedClient().oledBitmap(frame);
  }

  oledRelease() {
    return this.selectedClient().oledRelease();
  }

  // ---- MIDI -----------------------------------------------------------------------------------------

  midiPorts() {
    return this.midi.ports();
  }

  midiOpen(port) {
    return this.midi.openPort(port);
  }

  async midiClose(port) {
    return this.midi.closePort(port ?? null);
  }

  async midiOpened() {
    return this.midi.opened();
  }

  async midiPoll() {
    return this.midi.poll();
  }

  midiSendPorts() {
    return this.midi.sendPorts();
  }

  midiSend(port, bytes) {
    return this.midi.send(port, bytes);
  }

  async midiOutPorts() {
    return [];
  }

  async midiOutSelect() {
    throw refuse(MIDI_OUT_TEXT);
  }

  async midiOutState() {
    return { choice: '', open: null, virtual_supported: false, plays_midi: false };
  }

  // ---- OSC and the mapping -------------------------------------------------------------------------

  async oscState() {
    return (await this.draft())?.osc ?? idleOsc();
  }

  async oscTestTarget() {
    throw refuse(OSC_TEXT);
  }

  async oscPoll() {
    return { accepted: [], rejected: [] };
  }

  async oscStats() {
    return { units: [], rebinds: 0, seconds: 0 };
  }

  async oscStatsReset() {
    return null;
  }

  async oscListenAddresses() {
    return null;
  }

  async bridgeLog() {
    return [];
  }

  async mappingGet() {
    await this.mappingStart();
    return this.core('mapping_get');
  }

  async mappingSet(mapping) {
    await this.mappingStart();
    const answer = await this.core('mapping_set', { mapping });
    await this.storeMapping();
    return answer;
  }

  async mappingSetToml(toml) {
    await this.mappingStart();
    const answer = await this.core('mapping_set_toml', { toml });
    await this.storeMapping();
    return answer;
  }

  async mappingLoadFile(file) {
    return this.mappingSetToml(this.files.text(file));
  }

  async mappingSaveFile(file) {
    await this.mappingStart();
    this.files.save(file, await this.core('mapping_toml'));
    return this.core('mapping_get');
  }

  // ---- firmware -------------------------------------------------------------------------------------

  firmwareStart(file, method) {
    return this.firmware.start(file, method);
  }

  firmwareStartImage(name, image, method) {
    return this.firmware.startImage(name, image, method);
  }

  async firmwareStatus() {
    return this.firmware.status();
  }

  // ---- the inspection bench ------------------------------------------------------------------------

  async inspectBegin() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectKeys() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectControlsOpen() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectControlsPoll() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectControlsMark() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectControlsClose() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectPlace() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectSave() {
    throw refuse(INSPECTION_TEXT);
  }

  async adcCapture() {
    throw refuse(INSPECTION_TEXT);
  }

  async inspectEnd() {
    return null;
  }

  async inspectDirGet() {
    return '';
  }

  async inspectHistory() {
    return [];
  }
}

async function closeQuietly(transport) {
  try {
    await transport?.close();
  } catch {
    // Already gone.
  }
}

/** The page's backend table over one BrowserBackend: the desktop adapter's operation names, bound. */
export function browserOperations(backend) {
  const table = {};
  for (const { method } of DESKTOP_METHODS) {
    if (typeof backend[method] !== 'function') throw new Error(`the browser backend has no ${method}`);
    table[method] = (...args) => Promise.resolve().then(() => backend[method](...args));
  }
  return Object.freeze(table);
}

export function createBrowserBackend(options) {
  return browserOperations(new BrowserBackend(options));
}
