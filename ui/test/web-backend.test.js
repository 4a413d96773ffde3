// The browser backend over the real web core and engine modules; USB units are scripted fakes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DESKTOP_METHODS } from '../src/backend/desktop.js';
import {
  BrowserBackend,
  INSPECTION_TEXT,
  KEY_DEMO,
  KEY_MAPPING,
  KEY_NAMES,
  MIDI_OUT_TEXT,
  OSC_TEXT,
  SIMULATE_TEXT,
  SOCKET_TEXT,
  browserOperations,
} from '../src/web/browserBackend.js';
import { pickBackend, webVersionPlaces } from '../src/web/choose.js';
import { desktopBackend } from '../src/backend/desktop.js';
import { FILE_GONE_TEXT, PickedFiles, saveName } from '../src/web/files.js';
import { DEMO_SERIAL, PageUnit } from '../src/web/pageUnit.js';
import { WebCore } from '../src/web/webCore.js';
import { WebMidi } from '../src/web/webMidi.js';
import { BUILTIN_ADDRESSES } from '../src/tools/oscRules.js';
import { FakeUnit, flush } from './support/fakeHid.js';
import { engineLoader, webCoreBytes } from './support/wasm.js';

const engine = await engineLoader();
const webCoreModule = await WebAssembly.compile(webCoreBytes());

export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    failSet: false,
    failRemove: false,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      if (this.failSet) throw new Error('QuotaExceededError');
      map.set(k, String(v));
    },
    removeItem(k) {
      if (this.failRemove) throw new Error('SecurityError');
      map.delete(k);
    },
  };
}

function setup({ devices = [], storage = memoryStorage(), chosen = [] } = {}) {
  const clock = { t: 0, now: () => clock.t, sleep: async (ms) => { clock.t += ms; await flush(); } };
  const boots = [];
  const downloads = [];
  const backend = new BrowserBackend({
    webCore: new WebCore(webCoreModule),
    hid: { getDevices: async () => devices },
    storage,
    clock,
    createPageUnit: async (serial, flash) => {
      const unit = await PageUnit.create(serial, flash, { engine, clock });
      boots.push(unit);
      return unit;
    },
    midi: new WebMidi({ requestAccess: null }),
    files: new PickedFiles({ choose: async () => chosen.shift() ?? null, download: (...a) => downloads.push(a) }),
    closeWindow: () => {},
    directoryPicker: null,
  });
  return { backend, ops: browserOperations(backend), clock, boots, downloads, storage };
}

const file = (name, text) => ({ name, arrayBuffer: async () => new TextEncoder().encode(text).buffer });

test('the table has exactly the desktop adapter operation names', () => {
  const { ops } = setup();
  assert.deepEqual(Object.keys(ops).sort(), DESKTOP_METHODS.map((m) => m.method).sort());
});

test('the backend choice follows the desktop bridge', () => {
  const made = [];
  const create = () => (made.push(1), { web: true });
  assert.equal(pickBackend({ korvenHost: {} }, create), desktopBackend);
  assert.deepEqual(webVersionPlaces({ korvenHost: {} }, create), {});
  assert.equal(made.length, 0, 'the desktop never builds the web backend');
  const places = webVersionPlaces({ navigator: {}, isSecureContext: true }, create);
  assert.deepEqual(places.browserBackend, { web: true });
  assert.equal(places.webHidAvailable(), false);
});

test('an unknown web-core command is refused by name', async () => {
  const core = new WebCore(webCoreModule);
  await assert.rejects(core.call('frobnicate'), { message: /^unknown command `frobnicate`/, code: 'failed' });
});

describe('the virtual unit', () => {
  test('connects once, shared by concurrent callers and answered again without a new boot', async () => {
    const { ops, boots } = setup();
    const [a, b] = await Promise.all([ops.connect('virtual'), ops.connect('simulator')]);
    assert.equal(boots.length, 1);
    assert.deepEqual(a.description, {
      transport: 'simulator',
      product: 'OSWK-0002 KORVEN (firmware running in this page)',
      path: 'demo://korven',
      simulated: true,
    });
    assert.equal(a.version.serial, DEMO_SERIAL);
    assert.equal(a.adopted_edits, false);
    assert.deepEqual(a.osc, b.osc);
    const again = await ops.connect('virtual');
    assert.equal(boots.length, 1);
    assert.equal(again.version.serial, DEMO_SERIAL);
    const [row] = await ops.devicesList();
    assert.deepEqual([row.id, row.selected, row.simulated, row.tag, row.dirty], ['virtual', true, true, '1', false]);
  });

  test('a written configuration is stored and read back by the next page', async () => {
    const storage = memoryStorage();
    const first = setup({ storage });
    await first.ops.connect('virtual');
    const draft = await first.ops.configGet();
    draft.config.led = { ...draft.config.led, brightness: 77 };
    const edited = await first.ops.configSet(draft.config);
    assert.equal(edited.dirty, true);
    assert.deepEqual(await first.ops.configCommit(), { reenumerating: false });
    assert.match(storage.map.get(KEY_DEMO), /brightness = 77/);
    assert.equal((await first.ops.devicesList())[0].dirty, false);

    const second = setup({ storage });
    await second.ops.connect('virtual');
    assert.equal((await second.ops.configGet()).config.led.brightness, 77);
  });

  test('a starting point of the preset library goes into one slot', async () => {
    const { ops } = setup();
    await ops.connect('virtual');
    const draft = await ops.presetLibraryLoad(3, 'banks');
    assert.equal(draft.config.preset[2].name, 'Four banks');
    assert.deepEqual(draft.changed_presets, [3]);
    await assert.rejects(ops.presetLibraryLoad(3, 'Banks'), { message: 'no starting point called `Banks`' });
  });

  test('controls are simulated only on the virtual unit', async () => {
    const unit = new FakeUnit({ serial: 'USB1' });
    const { ops } = setup({ devices: [unit.device()] });
    await ops.connect('virtual');
    assert.equal(await ops.simulateControl(1, 5, 100), false);
    assert.equal(await ops.simulateControl(0, 1, 4095), true);
    const events = await ops.pollEvents();
    const fader = events.filter((e) => e.event === 'control_moved' && e.kind === 0 && e.index === 1);
    assert.equal(fader.at(-1).value, 127);
    assert.equal((await ops.deviceDisplay()).oled_frame.length, 1024);

    const usb = await ops.connect('usb:hid-1');
    assert.equal(usb.description.transport, 'webhid');
    await assert.rejects(ops.simulateControl(0, 1, 4095), { message: SIMULATE_TEXT });
    assert.equal(await ops.deviceDisplay(), null);
  });

  test('a preview pushed twice unchanged sends nothing the second time', async () => {
    const { ops, boots } = setup();
    await ops.connect('virtual');
    const reports = [];
    const transact = boots[0].transact.bind(boots[0]);
    boots[0].transact = (r) => (reports.push(r[0]), transact(r));
    const first = await ops.previewPush(2);
    assert.equal(first.status, 'live');
    assert.ok(first.sent > 0 && first.sent === first.size);
    reports.length = 0;
    const second = await ops.previewPush(2);
    assert.deepEqual(second, { status: 'live', preset: 2, sent: 0, size: first.size });
    assert.deepEqual(reports, [], 'nothing sent');
    await ops.previewStop();
  });
});

describe('USB units', () => {
  test('paths are numbered on first sight; a unit not granted is refused', async () => {
    const a = new FakeUnit({ serial: 'AAA' }).device();
    const b = new FakeUnit({ serial: 'BBB' }).device({ productName: '' });
    const { ops } = setup({ devices: [a, b] });
    assert.deepEqual(await ops.hidList(), [{ path: 'hid-1', product: 'KORVEN Tobrin', serial: '' }]);
    await assert.rejects(ops.connect('usb:hid-9'), { message: 'no KORVEN found on USB' });
    await assert.rejects(ops.connect('socket:127.0.0.1:4000'), { message: SOCKET_TEXT });
    const view = await ops.connect('usb');
    assert.equal(view.version.serial, 'AAA');
    assert.equal(view.description.path, 'hid-1');
  });

  test('a failed connect leaves no trace', async () => {
    const unit = new FakeUnit({ serial: 'AAA' });
    unit.hooks[16] = () => ({ status: 8 });
    const { ops } = setup({ devices: [unit.device()] });
    await assert.rejects(ops.connect('usb:hid-1'), /FlashError/);
    assert.deepEqual(await ops.devicesList(), []);
    await assert.rejects(ops.connectionGet(), { message: 'Not connected to a device' });
  });

  test('units with one serial share a tag; the selected unit is listed first; names are stored', async () => {
    const devices = ['ZZZ', 'AAA', 'ZZZ'].map((serial) => new FakeUnit({ serial }).device());
    const { ops, storage } = setup({ devices });
    for (const path of ['hid-1', 'hid-2', 'hid-3']) await ops.connect(`usb:${path}`);
    await ops.deviceSelect('usb:hid-2');
    await ops.deviceRename('ZZZ', '  Stage left ');
    const rows = await ops.devicesList();
    assert.deepEqual(
      rows.map((r) => [r.id, r.serial, r.tag, r.name, r.selected]),
      [
        ['usb:hid-2', 'AAA', '1', '', true],
        ['usb:hid-1', 'ZZZ', '2', 'Stage left', false],
        ['usb:hid-3', 'ZZZ', '2', 'Stage left', false],
      ],
    );
    await ops.deviceRename('ZZZ', ' ');
    assert.equal(storage.map.get(KEY_NAMES), '{}');
  });

  test('unplugging: a clean unit is forgotten, one with edits waits as stale and is adopted on return', async () => {
    const devices = [new FakeUnit({ serial: 'AAA' }).device(), new FakeUnit({ serial: 'BBB' }).device()];
    const { ops } = setup({ devices });
    await ops.connect('usb:hid-1');
    await ops.connect('usb:hid-2');
    await ops.connect('virtual');
    assert.equal(await ops.deviceUnplugged('usb:hid-1'), false);
    await assert.rejects(ops.deviceUnplugged('usb:hid-1'), { message: 'No device `usb:hid-1` is connected' });

    await ops.deviceSelect('usb:hid-2');
    const draft = await ops.configGet();
    draft.config.led = { ...draft.config.led, brightness: 72 };
    await ops.configSet(draft.config);
    assert.equal(await ops.deviceUnplugged('usb:hid-2'), true);
    assert.deepEqual(
      (await ops.devicesList()).map((r) => [r.id, r.dirty]),
      [['stale:usb:hid-2', true], ['virtual', false]],
    );
    await assert.rejects(ops.deviceSelect('stale:usb:hid-2'), { message: 'No device `stale:usb:hid-2` is connected' });

    // The same unit comes back under a new device object and path.
    devices.push(new FakeUnit({ serial: 'BBB' }).device());
    const back = await ops.connect('usb:hid-3');
    assert.equal(back.adopted_edits, true);
    assert.equal((await ops.configGet()).config.led.brightness, 72);
    assert.deepEqual((await ops.devicesList()).map((r) => r.id), ['usb:hid-3', 'virtual']);

    // Forgetting the selected unit selects the first remaining live one.
    await ops.disconnect();
    assert.deepEqual((await ops.devicesList()).map((r) => [r.id, r.selected]), [['virtual', true]]);
  });

  test('a commit that re-enumerates forgets the unit', async () => {
    const unit = new FakeUnit({ serial: 'AAA' });
    unit.hooks[20] = () => ({ payload: [1] });
    const { ops } = setup({ devices: [unit.device()] });
    await ops.connect('usb:hid-1');
    assert.deepEqual(await ops.configCommit(), { reenumerating: true });
    assert.deepEqual(await ops.devicesList(), []);
  });
});

describe('refusals and the desktop-only features', () => {
  test('fixed texts', async () => {
    const { ops } = setup();
    const cases = [
      ['oscTestTarget', [], OSC_TEXT],
      ['midiOutSelect', ['x'], MIDI_OUT_TEXT],
      ['inspectBegin', [], INSPECTION_TEXT],
      ['inspectSave', [{}], INSPECTION_TEXT],
      ['adcCapture', [100], INSPECTION_TEXT],
      ['deviceSelect', ['usb:hid-4'], 'No device `usb:hid-4` is connected'],
      ['deviceStatus', [], 'Not connected to a device'],
      ['firmwareStartImage', ['x.uf2', new Uint8Array(512), 'hid'], 'x.uf2 is not a UF2 image'],
      ['midiPorts', [], 'This browser has no Web MIDI; the monitor needs Chrome or Edge, or the desktop app.'],
    ];
    for (const [op, args, message] of cases) await assert.rejects(ops[op](...args), { message, code: 'failed' }, op);
  });

  test('answers standing in for the desktop app', async () => {
    const { ops } = setup();
    assert.deepEqual(await ops.pollEvents(), []);
    assert.deepEqual(await ops.midiOutState(), { choice: '', open: null, virtual_supported: false, plays_midi: false });
    assert.deepEqual(await ops.oscState(), { running: false, port: null, error: null });
    assert.deepEqual(await ops.oscStats(), { units: [], rebinds: 0, seconds: 0 });
    assert.deepEqual(await ops.deviceWatch(), { running: false, scanned: false, pending: false, failures: [], notices: [] });
    assert.equal(await ops.inspectDirGet(), '');
    assert.deepEqual(await ops.inspectHistory(), []);
    assert.equal(await ops.filePickSave('Save', 'dir/a.toml'), 'web-save:dir/a.toml');
    assert.equal((await ops.firmwareStatus()).phase, '');
  });
});

describe('stored lists', () => {
  test('arrays come back unchanged; anything else is set aside', async () => {
    const storage = memoryStorage({
      'korven-tobrin.user.good': '[1,2]',
      'korven-tobrin.user.blank': '  ',
      'korven-tobrin.user.object': '{"a":1}',
    });
    const { ops } = setup({ storage });
    assert.equal(await ops.userDataGet('good'), '[1,2]');
    assert.equal(await ops.userDataGet('blank'), null);
    assert.equal(await ops.userDataGet('missing'), null);
    await assert.rejects(ops.userDataGet('object'), {
      code: 'library_broken',
      message: 'This list could not be read and was kept aside. It starts empty.',
    });
    assert.equal(storage.map.get('korven-tobrin.user.object.broken'), '{"a":1}');
    assert.equal(storage.map.has('korven-tobrin.user.object'), false);

    storage.map.set('korven-tobrin.user.locked', 'nope');
    storage.failRemove = true;
    await assert.rejects(ops.userDataGet('locked'), { code: 'library_unreadable' });
  });

  test('a list the browser will not keep is refused', async () => {
    const storage = memoryStorage();
    const { ops } = setup({ storage });
    await ops.userDataSet('k', '[3]');
    assert.equal(storage.map.get('korven-tobrin.user.k'), '[3]');
    storage.failSet = true;
    await assert.rejects(ops.userDataSet('k', '[4]'), {
      message: 'This browser would not keep the list (private window or storage full).',
    });
  });
});

describe('files and the mapping', () => {
  test('picked files are read by id; saves download under the last path part', async () => {
    const chosen = [file('mine.toml', 'schema_version = 1\n'), null];
    const { ops, downloads } = setup({ chosen });
    const id = await ops.filePickOpen('Open');
    assert.equal(id, 'web-file:1/mine.toml');
    assert.equal(await ops.textFileRead(id), 'schema_version = 1\n');
    assert.equal(await ops.filePickOpen('Open'), null);
    await assert.rejects(ops.textFileRead('web-file:7/x.toml'), { message: FILE_GONE_TEXT });
    await ops.textFileWrite('web-save:a/b\\c.toml', 'x');
    assert.deepEqual(downloads, [['c.toml', 'x', 'application/toml']]);
    for (const [id2, name] of [['web-save:', 'korven.toml'], ['web-save:dir/', 'korven.toml'], ['web-save:x.toml', 'x.toml']])
      assert.equal(saveName(id2), name);
  });

  test('each built-in address the OSC page shows as an example is the one the app itself starts from', async () => {
    const { ops } = setup({ storage: memoryStorage() });
    const { mapping } = await ops.mappingGet();
    const made = Object.fromEntries(mapping.template.map((t) => [t.kind, t.address]));
    assert.deepEqual(made, { ...BUILTIN_ADDRESSES });
  });

  test('the mapping starts from storage and is stored after each change', async () => {
    const storage = memoryStorage();
    const { ops } = setup({ storage });
    const start = await ops.mappingGet();
    assert.ok(start.mapping.binding.length > 0, 'the built-in mapping');
    const mapping = { ...start.mapping, output: { ...start.mapping.output, rate_hz: 42 } };
    await ops.mappingSet(mapping);
    assert.match(storage.map.get(KEY_MAPPING), /rate_hz = 42/);

    const next = setup({ storage });
    assert.equal((await next.ops.mappingGet()).mapping.output.rate_hz, 42);
  });
});
