import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { FirmwareUpdater, NOT_BACK_TEXT, initialFirmwareStatus } from '../src/web/firmwareUpdate.js';
import { PageClient } from '../src/web/pageClient.js';
import { WebHidTransport } from '../src/web/webhid.js';
import { FakeUnit, steppingClock } from './support/fakeHid.js';

const image = new Uint8Array(readFileSync(new URL('../../core/tests/fixtures/uf2/good.uf2', import.meta.url)));
const FW_UPDATE = 64;
const BOOTSEL = 32;
const CONFIRM = 32768;

async function record(id, unit) {
  const transport = await WebHidTransport.open(unit.device(), id.replace('usb:', ''));
  const client = new PageClient(transport, { clock: steppingClock() });
  return { id, unit, client, capabilities: await client.capabilities(), version: await client.version() };
}

/** The browser backend's side, as the updater sees it: a registry, a selection and granted devices. */
function backend() {
  const b = {
    registry: new Map(),
    selectedId: null,
    forgotten: [],
    granted: [],
    selected: () => b.registry.get(b.selectedId) ?? null,
    forget: async (id) => {
      b.registry.delete(id);
      b.forgotten.push(id);
      b.selectedId = [...b.registry.keys()][0] ?? null;
    },
    select: async (id) => {
      b.selectedId = id;
    },
    hidUnits: async () =>
      b.granted.map((g) => ({
        unit: b.registry.get(g.id) ?? null,
        connect: async () => {
          if (typeof g.refuse === 'function' ? g.refuse() : g.refuse) throw new Error('not ready');
          const r = await record(g.id, g.unit);
          b.registry.set(r.id, r);
          b.selectedId = r.id;
          return r;
        },
      })),
    pickedFile: async (id) => {
      if (id !== 'web-file:1/korven.uf2') throw new Error('That file is no longer available; choose it again.');
      return { name: 'korven.uf2', bytes: image };
    },
  };
  return b;
}

async function withUnit(flags, id = 'usb:hid-1') {
  const b = backend();
  const unit = new FakeUnit({ flags });
  const r = await record(id, unit);
  b.registry.set(id, r);
  b.selectedId = id;
  return { b, unit, r };
}

function fakeDir(name, files, { closeFails = false } = {}) {
  return {
    name,
    files,
    async getFileHandle(n, options) {
      if (!(n in files) && !options?.create) throw Object.assign(new Error(`${n} not found`), { name: 'NotFoundError' });
      return {
        async createWritable() {
          return {
            async write(data) {
              files[n] = Uint8Array.from(data);
            },
            async close() {
              if (closeFails) throw new Error('the drive went away');
            },
          };
        },
      };
    },
  };
}

describe('over HID', () => {
  test('an update that re-enumerates runs to done with the returned unit', async () => {
    const { b, unit } = await withUnit(FW_UPDATE);
    unit.firmwareReenumerates = true;
    const returned = new FakeUnit({ firmware: [1, 5, 0], flags: FW_UPDATE });
    const clock = steppingClock();
    b.granted = [{ id: 'usb:hid-1', unit: returned, refuse: () => clock.t < 2000 }];
    const updater = new FirmwareUpdater(b, { clock, directoryPicker: null });
    assert.equal(await updater.start('web-file:1/korven.uf2', 'hid'), null);
    assert.equal(updater.status().phase, 'transferring');
    await updater.run;
    assert.deepEqual(updater.status(), {
      ...initialFirmwareStatus(),
      done: true, ok: true, method: 'hid', phase: 'done', sent: image.length, total: image.length,
      version_before: '1.4.1', version_after: '1.5.0',
    });
    assert.deepEqual(Uint8Array.from(unit.firmwareImage.data), image);
    assert.deepEqual(b.forgotten, ['usb:hid-1']);
    assert.equal(b.selectedId, 'usb:hid-1');
  });

  test('without re-enumeration the same connection is read; an unchanged version is said', async () => {
    const { b } = await withUnit(FW_UPDATE);
    const updater = new FirmwareUpdater(b, { clock: steppingClock(), directoryPicker: null });
    await updater.startImage('korven.uf2', image, 'hid');
    await updater.run;
    const s = updater.status();
    assert.deepEqual([s.ok, s.phase, s.message, s.version_after, b.forgotten.length], [true, 'done', 'Version unchanged after update', '1.4.1', 0]);
  });

  test('failures end the run with the phase they happened in', async () => {
    const chunk = await withUnit(FW_UPDATE);
    chunk.unit.hooks[113] = () => ({ status: 8 });
    const a = new FirmwareUpdater(chunk.b, { clock: steppingClock(), directoryPicker: null });
    await a.startImage('korven.uf2', image, 'hid');
    await a.run;
    assert.deepEqual(
      [a.status().running, a.status().done, a.status().ok, a.status().failed_in, a.status().message],
      [false, true, false, 'transferring', 'the device answered command 0x71 with FlashError: the device could not write flash'],
    );

    const gone = await withUnit(FW_UPDATE);
    gone.unit.firmwareReenumerates = true;
    const clock = steppingClock();
    const c = new FirmwareUpdater(gone.b, { clock, directoryPicker: null });
    await c.startImage('korven.uf2', image, 'hid');
    await c.run;
    assert.deepEqual([c.status().failed_in, c.status().message], ['rebooting', NOT_BACK_TEXT]);
    assert.ok(clock.t >= 30000 && clock.t <= 30400);
    assert.equal(gone.b.selected(), null, 'a failed wait leaves no connection');
  });

  test('refusals before the start leave the status record as it was', async () => {
    const plain = await withUnit(0);
    const u = new FirmwareUpdater(plain.b, { clock: steppingClock(), directoryPicker: null });
    const cases = [
      [() => u.startImage('x.uf2', new Uint8Array(10), 'hid'), 'x.uf2 is not a UF2 image'],
      [() => u.startImage('korven.uf2', image, 'hid'), 'This device does not accept firmware over Raw HID'],
      [() => u.startImage('korven.uf2', image, 'bootsel'), 'This device cannot reboot into BOOTSEL'],
      [() => u.start('web-file:9/old.uf2', 'hid'), 'That file is no longer available; choose it again.'],
    ];
    for (const [call, message] of cases) await assert.rejects(call(), { message });
    const virtual = await withUnit(FW_UPDATE | BOOTSEL, 'virtual');
    const v = new FirmwareUpdater(virtual.b, { clock: steppingClock(), directoryPicker: null });
    await assert.rejects(v.startImage('korven.uf2', image, 'hid'), { message: 'The demo runs the firmware of this page' });
    const none = new FirmwareUpdater(backend(), { clock: steppingClock(), directoryPicker: null });
    await assert.rejects(none.startImage('korven.uf2', image, 'hid'), { message: 'Not connected to a device' });
    assert.deepEqual(u.status(), initialFirmwareStatus());

    const lost = await withUnit(FW_UPDATE);
    lost.unit.hooks[1] = () => null;
    lost.r.client.transport.transact = async () => {
      const { TransportFailure } = await import('../src/web/protocol.js');
      throw new TransportFailure('KORVEN was disconnected. Plug it in again.');
    };
    const l = new FirmwareUpdater(lost.b, { clock: steppingClock(), directoryPicker: null });
    await assert.rejects(l.startImage('korven.uf2', image, 'hid'), { message: 'KORVEN was disconnected. Plug it in again.' });
    assert.deepEqual(lost.b.forgotten, ['usb:hid-1']);
    assert.deepEqual(l.status(), initialFirmwareStatus());

    const busy = await withUnit(FW_UPDATE);
    busy.b.granted = [];
    busy.unit.firmwareReenumerates = true;
    const x = new FirmwareUpdater(busy.b, { clock: steppingClock(), directoryPicker: null });
    await x.startImage('korven.uf2', image, 'hid');
    await assert.rejects(x.startImage('korven.uf2', image, 'hid'), { message: 'A firmware update is already running' });
    await x.run;
  });
});

describe('through the boot drive', () => {
  async function waitingForDrive(picker, returned) {
    const { b, unit } = await withUnit(BOOTSEL | CONFIRM);
    unit.rebootPending = true;
    unit.confirmStates = [1, 2];
    b.granted = [{ id: 'usb:hid-2', unit: returned ?? new FakeUnit({ firmware: [1, 5, 0] }) }];
    const updater = new FirmwareUpdater(b, { clock: steppingClock(), directoryPicker: picker });
    await updater.startImage('korven-1.5.0.uf2', image, 'bootsel');
    assert.equal(updater.status().phase, 'confirm');
    await updater.run;
    return { b, unit, updater };
  }

  test('a cancelled picker or a wrong folder leaves the update waiting for the drive', async () => {
    let answer;
    const { updater } = await waitingForDrive(async (options) => {
      assert.deepEqual(options, { id: 'rpi-rp2', mode: 'readwrite' });
      return answer();
    });
    assert.deepEqual([updater.status().phase, updater.status().running], ['pick_drive', true]);
    answer = () => {
      throw Object.assign(new Error('The user aborted a request.'), { name: 'AbortError' });
    };
    assert.equal(await updater.pickDrive(), null);
    answer = () => fakeDir('Documents', {});
    await assert.rejects(updater.pickDrive(), { message: 'Documents is not the RPI-RP2 drive' });
    assert.equal(updater.status().phase, 'pick_drive');
    const files = { 'INFO_UF2.TXT': new Uint8Array() };
    answer = () => fakeDir('RPI-RP2', files);
    await updater.pickDrive();
    assert.deepEqual(files['korven-1.5.0.uf2'], image);
    const s = updater.status();
    assert.deepEqual([s.ok, s.phase, s.sent, s.version_after, s.message, s.failed_in], [true, 'done', image.length, '1.5.0', null, null]);
    await assert.rejects(updater.pickDrive(), { message: 'No update is waiting for the drive' });
  });

  test('an unchanged version after a failed close counts as a failed copy', async () => {
    const picker = async () => fakeDir('RPI-RP2', { 'INFO_UF2.TXT': new Uint8Array() }, { closeFails: true });
    const { updater } = await waitingForDrive(picker, new FakeUnit());
    await updater.pickDrive();
    const s = updater.status();
    assert.deepEqual([s.done, s.ok, s.failed_in, s.message], [true, false, 'copying', 'Version unchanged after update']);
  });

  test('without a picker the page waits for the user to copy the file', async () => {
    const later = new FakeUnit({ firmware: [1, 5, 0] });
    const { b, unit } = await withUnit(BOOTSEL);
    const clock = steppingClock();
    b.granted = [{ id: 'usb:hid-2', unit: later, refuse: () => clock.t < 5000 }];
    const updater = new FirmwareUpdater(b, { clock, directoryPicker: null });
    await updater.startImage('korven.uf2', image, 'bootsel');
    assert.equal(updater.status().phase, 'rebooting');
    await updater.run;
    const s = updater.status();
    assert.deepEqual([s.ok, s.phase, s.version_after], [true, 'done', '1.5.0']);
    assert.ok(s.waited_s >= 5);
    assert.equal(unit.sent(80).length, 1);
    await assert.rejects(updater.pickDrive(), { message: 'No update is waiting for the drive' });

    const never = await withUnit(BOOTSEL);
    const u = new FirmwareUpdater(never.b, { clock: steppingClock(), directoryPicker: null });
    await u.startImage('korven.uf2', image, 'bootsel');
    await u.run;
    const t = u.status();
    assert.deepEqual([t.ok, t.failed_in, t.message, t.waited_s], [false, 'waiting_copy', 'KORVEN did not come back within 10 minutes', 600]);
  });
});
