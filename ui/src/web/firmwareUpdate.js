// The web version's firmware update: over the HID link, or through the RP2040 boot drive written with
// the browser's directory picker. One status record per page, read by the Device page's poll.

import { toBytes } from './bytes.js';
import { CAPABILITY, TransportFailure } from './protocol.js';
import { firmwareCheck } from './uf2.js';

export const RETURN_WAIT_MS = 30000;
export const RETURN_POLL_MS = 400;
export const COPY_WAIT_MS = 600000;
export const COPY_POLL_MS = 1000;
export const UNCHANGED_TEXT = 'Version unchanged after update';
export const NOT_BACK_TEXT = 'The device did not come back within 30 s. Plug it in again and reload the page.';

const realClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

const failure = (text) => Object.assign(new Error(text), { code: 'failed', detail: null });
const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
const isAbort = (e) => e?.name === 'AbortError';

export function initialFirmwareStatus() {
  return {
    running: false,
    done: false,
    ok: false,
    method: null,
    phase: '',
    sent: 0,
    total: 0,
    message: null,
    version_before: null,
    version_after: null,
    waited_s: 0,
    failed_in: null,
  };
}

/** The browser's directory picker, when it has one. */
export function directoryPickerOf(scope = globalThis) {
  return typeof scope.showDirectoryPicker === 'function' ? (options) => scope.showDirectoryPicker(options) : null;
}

/**
 * host: the browser backend's units.
 *   selected() → the selected unit record {id, client, capabilities} or null
 *   forget(id) → forgets the unit, selecting the next live one
 *   hidUnits() → [{unit: connected record or null, connect: () → record}] for every granted unit
 *   select(id)
 *   pickedFile(fileId) → {name, bytes}
 */
export class FirmwareUpdater {
  constructor(host, { clock = realClock, directoryPicker = directoryPickerOf() } = {}) {
    this.host = host;
    this.clock = clock;
    this.directoryPicker = directoryPicker;
    this.state = initialFirmwareStatus();
    this.pending = null;
    this.run = Promise.resolve();
  }

  status() {
    return { ...this.state };
  }

  async start(fileId, method) {
    const file = await this.host.pickedFile(fileId);
    return this.startImage(file.name, file.bytes, method);
  }

  /** Checks and starts an update; answers once it runs. */
  async startImage(name, image, method) {
    const bytes = toBytes(image);
    const reason = firmwareCheck(bytes);
    if (reason) throw failure(`${name} is ${reason}`);
    if (this.state.running) throw failure('A firmware update is already running');
    const unit = this.host.selected();
    if (!unit) throw failure('Not connected to a device');
    if (!unit.client) throw failure(`No device \`${unit.id}\` is connected`);
    const flags = unit.capabilities?.flags ?? 0;
    if (method === 'hid' && !(flags & CAPABILITY.fwUpdate)) throw failure('This device does not accept firmware over Raw HID');
    if (method === 'bootsel' && !(flags & CAPABILITY.bootsel)) throw failure('This device cannot reboot into BOOTSEL');
    if (method !== 'hid' && method !== 'bootsel') throw failure(`Unknown firmware update method ${method}`);
    if (unit.id === 'virtual') throw failure('The demo runs the firmware of this page');
    let before;
    try {
      before = await unit.client.version();
    } catch (e) {
      if (e instanceof TransportFailure) await this.host.forget(unit.id);
      throw e;
    }
    this.state = {
      ...initialFirmwareStatus(),
      running: true,
      method,
      phase: 'reading',
      total: bytes.length,
      version_before: before.firmware,
    };
    const work = method === 'hid' ? this.overHid(unit, bytes, before) : this.throughDrive(unit, bytes, name, before);
    this.run = work.catch((e) => this.fail(e));
    return null;
  }

  fail(e) {
    this.state = { ...this.state, running: false, done: true, ok: false, failed_in: this.state.phase, message: errorText(e) };
  }

  finish(after, extra = {}) {
    const unchanged = after.firmware === this.state.version_before;
    this.state = {
      ...this.state,
      running: false,
      done: true,
      ok: true,
      phase: 'done',
      version_after: after.firmware,
      message: unchanged ? UNCHANGED_TEXT : null,
      ...extra,
    };
    return unchanged;
  }

  async overHid(unit, image, before) {
    this.state.phase = 'transferring';
    const reenumerates = await unit.client.writeFirmware(image, (sent) => {
      this.state.sent = sent;
      if (sent === image.length) this.state.phase = 'committing';
    });
    this.state.phase = 'committing';
    let now = unit;
    if (reenumerates) {
      this.state.phase = 'rebooting';
      await this.host.forget(unit.id);
      now = await this.waitReturn(before.serial);
    }
    this.finish(await now.client.version());
  }

  async throughDrive(unit, image, name, before) {
    this.state.phase = unit.capabilities.flags & CAPABILITY.confirm ? 'confirm' : 'rebooting';
    await unit.client.reboot(true);
    this.state.phase = 'rebooting';
    await this.host.forget(unit.id);
    this.pending = { image, name, serial: before.serial, closeFailed: false };
    if (this.directoryPicker) {
      this.state.phase = 'pick_drive';
      return;
    }
    this.state.phase = 'waiting_copy';
    await this.waitCopy(this.pending);
  }

  /** The drive step: writes the waiting image onto the boot drive the user picks. */
  async pickDrive() {
    const pending = this.pending;
    if (!pending || this.state.phase !== 'pick_drive') throw failure('No update is waiting for the drive');
    if (!this.directoryPicker) throw failure('This browser cannot write to a drive');
    let dir;
    try {
      dir = await this.directoryPicker({ id: 'rpi-rp2', mode: 'readwrite' });
    } catch (e) {
      if (isAbort(e)) return null;
      throw e;
    }
    try {
      await dir.getFileHandle('INFO_UF2.TXT');
    } catch {
      throw failure(`${dir.name} is not the RPI-RP2 drive`);
    }
    this.run = this.copyAndWait(dir, pending).catch((e) => {
      this.pending = null;
      this.fail(e);
    });
    await this.run;
    return null;
  }

  async copyAndWait(dir, pending) {
    this.state.phase = 'copying';
    const handle = await dir.getFileHandle(pending.name, { create: true });
    const writable = await handle.createWritable();
    await writable.write(pending.image);
    try {
      await writable.close();
    } catch {
      // The drive may vanish as soon as it has the whole image.
      pending.closeFailed = true;
    }
    this.state.sent = this.state.total;
    this.state.phase = 'waiting_device';
    const unit = await this.waitReturn(pending.serial);
    const after = await unit.client.version();
    this.pending = null;
    const unchanged = after.firmware === this.state.version_before;
    this.finish(after, unchanged && pending.closeFailed ? { ok: false, failed_in: 'copying' } : {});
  }

  async waitReturn(serial) {
    const start = this.clock.now();
    while (this.clock.now() - start < RETURN_WAIT_MS) {
      await this.clock.sleep(RETURN_POLL_MS);
      for (const entry of await this.host.hidUnits()) {
        if (entry.unit) {
          if (entry.unit.version?.serial === serial) {
            await this.host.select(entry.unit.id);
            return entry.unit;
          }
          continue;
        }
        try {
          const unit = await entry.connect();
          if (unit.version?.serial === serial) return unit;
        } catch {
          // Not ready yet: look again on the next round.
        }
      }
    }
    throw failure(NOT_BACK_TEXT);
  }

  async waitCopy(pending) {
    const start = this.clock.now();
    while (this.state.phase === 'waiting_copy') {
      if (this.clock.now() - start >= COPY_WAIT_MS) {
        this.pending = null;
        this.state = {
          ...this.state,
          running: false,
          done: true,
          ok: false,
          failed_in: 'waiting_copy',
          message: 'KORVEN did not come back within 10 minutes',
        };
        return;
      }
      await this.clock.sleep(COPY_POLL_MS);
      this.state.waited_s = Math.floor((this.clock.now() - start) / 1000);
      for (const entry of await this.host.hidUnits()) {
        if (entry.unit) continue;
        let unit;
        try {
          unit = await entry.connect();
        } catch {
          continue;
        }
        if (unit.version?.serial === pending.serial) {
          this.pending = null;
          this.finish(unit.version);
          return;
        }
      }
    }
  }
}
