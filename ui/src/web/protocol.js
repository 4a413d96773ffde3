// The unit's report protocol as the page speaks it: sizes, command codes, status texts, flags and the
// errors of the page's client.

import { KP } from './protocol-codes.js';

export const REPORT_SIZE = KP.REPORT_SIZE;
export const EVENT_SEQ = KP.EVENT_SEQ;
export const USAGE_PAGE = KP.USAGE_PAGE;
export const USAGE = KP.USAGE;
export const PAYLOAD_MAX = KP.PAYLOAD_MAX;
export const CHUNK = KP.CHUNK_MAX;
export const OLED_BITMAP_BYTES = KP.OLED_BITMAP_BYTES;
export const OLED_BITMAP_PART = KP.OLED_BITMAP_PART;
export const LED_GROUP = KP.LED_SET_MAX;
export const EVENT_QUEUE_MAX = 512;
export const PENDING = KP.PENDING;

export const NORMAL_EXCHANGE = Object.freeze({ timeoutMs: KP.NORMAL_TIMEOUT_MS, attempts: KP.NORMAL_ATTEMPTS });
export const SLOW_EXCHANGE = Object.freeze({ timeoutMs: KP.SLOW_TIMEOUT_MS, attempts: KP.SLOW_ATTEMPTS });
export const CONFIRM_POLL_MS = KP.CONFIRM_POLL_MS;
export const CONFIRM_DEADLINE_MS = 40000;

/** Command name → code, every command of the header. */
export const CMD = Object.freeze(
  Object.fromEntries(
    Object.entries(KP)
      .filter(([name]) => name.startsWith('CMD_'))
      .map(([name, code]) => [name.slice(4), code]),
  ),
);

/** Status code → [name, text]; index 0 is Ok. */
export const STATUS = Object.freeze([
  ['Ok', 'ok'],
  ['UnknownCmd', 'the device does not know this command'],
  ['BadLength', 'payload length out of range'],
  ['BadState', 'the device cannot accept this command in its current state'],
  ['CrcMismatch', 'the transferred bytes did not match their CRC32'],
  [
    'Busy',
    'the unit is in the middle of another transfer (another window or tool is writing its file); try again when it is done',
  ],
  ['Validation', 'the configuration failed validation on the device'],
  ['OutOfRange', 'an argument was out of range'],
  ['FlashError', 'the device could not write flash'],
  ['NotSupported', 'this device build does not have that feature'],
  ['Pending', 'waiting for the right button on KORVEN'],
  ['RateLimited', 'too many writes in a row; wait a minute and write again'],
]);
export const STATUS_CODE = Object.freeze({
  BadState: KP.BAD_STATE,
  Validation: KP.VALIDATION,
  FlashError: KP.FLASH_ERROR,
  Pending: KP.PENDING,
});

/** Codes the page does not know read as UnknownCmd. */
export const normalizeStatus = (s) => (s >= 1 && s < STATUS.length ? s : s === 0 ? 0 : 1);

export const CAPABILITY = Object.freeze({
  msc: KP.CAP_MSC,
  keyboard: KP.CAP_KEYBOARD,
  cc14: KP.CAP_CC14,
  calibration: KP.CAP_CALIBRATION,
  oledHost: KP.CAP_OLED_HOST,
  bootsel: KP.CAP_BOOTSEL,
  fwUpdate: KP.CAP_FW_UPDATE,
  usbCc: KP.CAP_USB_CC,
  configMax32: KP.CAP_CONFIG_MAX32,
  oledBitmap: KP.CAP_OLED_BITMAP,
  preview: KP.CAP_PREVIEW,
  adcCapture: KP.CAP_ADC_CAPTURE,
  confirm: KP.CAP_CONFIRM,
});

export const CONFIRM_STATE = Object.freeze({
  none: KP.CONFIRM_NONE,
  waiting: KP.CONFIRM_WAITING,
  approved: KP.CONFIRM_APPROVED,
  cancelled: KP.CONFIRM_CANCELLED,
  timedOut: KP.CONFIRM_TIMED_OUT,
  withdrawn: KP.CONFIRM_WITHDRAWN,
});
export const CONFIRM_ACTION = Object.freeze({ keyboard: KP.CONFIRM_ACTION_KEYBOARD, bootsel: KP.CONFIRM_ACTION_BOOTSEL });

export const TIMEOUT_TEXT = 'the device did not answer in time';

// Screens show these messages unchanged, as every refusal of the browser backend (code "failed").
class LinkError extends Error {
  constructor(message) {
    super(message);
    this.name = new.target.name;
    this.code = 'failed';
    this.detail = null;
  }
}

/** Open, send and time-out failures of a transport. */
export class TransportFailure extends LinkError {}

/** A refusal or malformed answer found by the client. */
export class ProtocolFailure extends LinkError {}

/** The unit answered with a status other than Ok. */
export class StatusFailure extends ProtocolFailure {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

/** A confirmation on the unit ended without approval. */
export class ConfirmFailure extends ProtocolFailure {
  constructor(state) {
    super(confirmText(state));
    this.state = state;
  }
}

export function confirmText(state) {
  switch (state) {
    case CONFIRM_STATE.cancelled:
      return 'Cancelled on KORVEN';
    case CONFIRM_STATE.timedOut:
      return 'No answer on KORVEN within 30 s';
    case CONFIRM_STATE.withdrawn:
      return 'The question on KORVEN was withdrawn';
    default:
      return 'Not confirmed on KORVEN';
  }
}
