// The unit's report protocol as the page speaks it: sizes, command codes, status texts, flags and the
// errors of the page's client.

export const REPORT_SIZE = 64;
export const EVENT_SEQ = 255;
export const USAGE_PAGE = 0xff60;
export const USAGE = 0x61;
export const PAYLOAD_MAX = 60;
export const CHUNK = 55;
export const OLED_BITMAP_BYTES = 1024;
export const OLED_BITMAP_PART = 57;
export const LED_GROUP = 14;
export const EVENT_QUEUE_MAX = 512;
export const PENDING = 10;

export const NORMAL_EXCHANGE = Object.freeze({ timeoutMs: 200, attempts: 3 });
export const SLOW_EXCHANGE = Object.freeze({ timeoutMs: 5000, attempts: 1 });
export const CONFIRM_POLL_MS = 100;
export const CONFIRM_DEADLINE_MS = 40000;

export const CMD = Object.freeze({
  GET_VERSION: 1,
  GET_CAPABILITIES: 2,
  GET_STATUS: 3,
  CONFIG_READ_BEGIN: 16,
  CONFIG_READ_CHUNK: 17,
  CONFIG_WRITE_BEGIN: 18,
  CONFIG_WRITE_CHUNK: 19,
  CONFIG_COMMIT: 20,
  CONFIG_ABORT: 21,
  PREVIEW_BEGIN: 22,
  PREVIEW_CHUNK: 23,
  PREVIEW_APPLY: 24,
  PREVIEW_END: 25,
  CAL_START: 32,
  CAL_POLL: 33,
  CAL_STOP: 34,
  CAL_MARK: 35,
  DIAG: 39,
  LED_SET: 48,
  LED_RELEASE: 50,
  OLED_TEXT: 64,
  OLED_SOFTKEY: 65,
  OLED_RELEASE: 66,
  OLED_BITMAP: 67,
  REBOOT: 80,
  CONFIRM: 81,
  FW_BEGIN: 112,
  FW_CHUNK: 113,
  FW_COMMIT: 114,
  FW_ABORT: 115,
  PING: 127,
});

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
  BadState: 3,
  Validation: 6,
  FlashError: 8,
  Pending: 10,
});

/** Codes the page does not know read as UnknownCmd. */
export const normalizeStatus = (s) => (s >= 1 && s < STATUS.length ? s : s === 0 ? 0 : 1);

export const CAPABILITY = Object.freeze({
  msc: 1,
  keyboard: 2,
  cc14: 4,
  calibration: 8,
  oledHost: 16,
  bootsel: 32,
  fwUpdate: 64,
  usbCc: 128,
  configMax32: 256,
  oledBitmap: 512,
  preview: 1024,
  adcCapture: 2048,
  confirm: 32768,
});

export const CONFIRM_STATE = Object.freeze({ none: 0, waiting: 1, approved: 2, cancelled: 3, timedOut: 4, withdrawn: 5 });
export const CONFIRM_ACTION = Object.freeze({ keyboard: 1, bootsel: 2 });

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
