/* The host report protocol in names: command codes, status codes, sizes, limits and exchange timings.
 * The firmware, the core library and the page (ui/src/web/protocol-codes.js is generated from this file
 * by ui/scripts/protocol-codes.mjs) all take their numbers from here. Keep to plain
 * `#define KP_NAME number` lines so the generator can read them. */
#ifndef KP_PROTOCOL_H
#define KP_PROTOCOL_H

/* The unit's vendor HID interface, and its report form. */
#define KP_USAGE_PAGE 0xFF60
#define KP_USAGE 0x61
#define KP_REPORT_SIZE 64
#define KP_HEADER_SIZE 4
#define KP_PAYLOAD_MAX 60
#define KP_EVENT_SEQ 0xFF
/* Data bytes per chunk: [offset u32][n u8] and the data fit in a payload. */
#define KP_CHUNK_MAX 55

/* Command codes. */
#define KP_CMD_GET_VERSION 0x01
#define KP_CMD_GET_CAPABILITIES 0x02
#define KP_CMD_GET_STATUS 0x03
#define KP_CMD_CONFIG_READ_BEGIN 0x10
#define KP_CMD_CONFIG_READ_CHUNK 0x11
#define KP_CMD_CONFIG_WRITE_BEGIN 0x12
#define KP_CMD_CONFIG_WRITE_CHUNK 0x13
#define KP_CMD_CONFIG_COMMIT 0x14
#define KP_CMD_CONFIG_ABORT 0x15
#define KP_CMD_PREVIEW_BEGIN 0x16
#define KP_CMD_PREVIEW_CHUNK 0x17
#define KP_CMD_PREVIEW_APPLY 0x18
#define KP_CMD_PREVIEW_END 0x19
#define KP_CMD_CAL_START 0x20
#define KP_CMD_CAL_POLL 0x21
#define KP_CMD_CAL_STOP 0x22
#define KP_CMD_CAL_MARK 0x23
#define KP_CMD_ADC_CAPTURE 0x24
#define KP_CMD_INPUT_INJECT 0x25
#define KP_CMD_PRESET_SELECT 0x26
#define KP_CMD_DIAG 0x27
#define KP_CMD_LED_SET 0x30
#define KP_CMD_LED_RUN 0x31
#define KP_CMD_LED_RELEASE 0x32
#define KP_CMD_LED_FRAME 0x33
#define KP_CMD_LED_BRIGHTNESS 0x34
#define KP_CMD_OLED_TEXT 0x40
#define KP_CMD_OLED_SOFTKEY 0x41
#define KP_CMD_OLED_RELEASE 0x42
#define KP_CMD_OLED_BITMAP 0x43
#define KP_CMD_REBOOT 0x50
#define KP_CMD_CONFIRM 0x51
#define KP_CMD_EVENT 0x60
#define KP_CMD_FW_BEGIN 0x70
#define KP_CMD_FW_CHUNK 0x71
#define KP_CMD_FW_COMMIT 0x72
#define KP_CMD_FW_ABORT 0x73
#define KP_CMD_FW_STATUS 0x74
#define KP_CMD_PING 0x7F

/* Reply status codes; a higher code reads as UNKNOWN_CMD on the host. */
#define KP_OK 0
#define KP_UNKNOWN_CMD 1
#define KP_BAD_LENGTH 2
#define KP_BAD_STATE 3
#define KP_CRC_MISMATCH 4
#define KP_BUSY 5
#define KP_VALIDATION 6
#define KP_OUT_OF_RANGE 7
#define KP_FLASH_ERROR 8
#define KP_NOT_SUPPORTED 9
#define KP_PENDING 10
#define KP_RATE_LIMITED 11
#define KP_STATUS_LAST 11

/* GET_CAPABILITIES flags. */
#define KP_CAP_MSC 0x0001
#define KP_CAP_KEYBOARD 0x0002
#define KP_CAP_CC14 0x0004
#define KP_CAP_CALIBRATION 0x0008
#define KP_CAP_OLED_HOST 0x0010
#define KP_CAP_BOOTSEL 0x0020
#define KP_CAP_FW_UPDATE 0x0040
#define KP_CAP_USB_CC 0x0080
#define KP_CAP_CONFIG_MAX32 0x0100
#define KP_CAP_OLED_BITMAP 0x0200
#define KP_CAP_PREVIEW 0x0400
#define KP_CAP_ADC_CAPTURE 0x0800
/* Set by the unit; no host reads a meaning into it. */
#define KP_CAP_RESERVED 0x1000
/* LED frames (LED_FRAME) and the brightness command (LED_BRIGHTNESS). */
#define KP_CAP_LED_FRAME 0x2000
/* Preset selection by the host (PRESET_SELECT). */
#define KP_CAP_PRESET_SELECT 0x4000
#define KP_CAP_CONFIRM 0x8000

/* CONFIRM reply: state and action. */
#define KP_CONFIRM_NONE 0
#define KP_CONFIRM_WAITING 1
#define KP_CONFIRM_APPROVED 2
#define KP_CONFIRM_CANCELLED 3
#define KP_CONFIRM_TIMED_OUT 4
#define KP_CONFIRM_WITHDRAWN 5
#define KP_CONFIRM_ACTION_KEYBOARD 1
#define KP_CONFIRM_ACTION_BOOTSEL 2

/* Limits of request payloads. */
#define KP_CONFIG_MAX 0x1FF00
#define KP_PREVIEW_MAX 98304
#define KP_LED_COUNT 24
#define KP_LED_SET_MAX 14
#define KP_LED_RUN_SECOND 14
#define KP_LED_FRAME_CHUNK 19
#define KP_LED_BRIGHTNESS_CONFIGURED 255
#define KP_OLED_LINES 8
#define KP_OLED_COLUMNS 21
#define KP_OLED_SOFTKEY_TEXT 8
#define KP_OLED_SOFTKEYS 2
#define KP_OLED_BITMAP_BYTES 1024
#define KP_OLED_BITMAP_PART 57
#define KP_ADC_CAPTURE_DEFAULT 4096
#define KP_INJECT_RELEASE 0xFFFF
#define KP_INJECT_END_ALL 0xFF
#define KP_VERSION_REPLY_SIZE 38
#define KP_CONFIRM_REPLY_SIZE 6
#define KP_FIXED_TEXT 16

/* Control-events switch: PING [E][V][flags]. */
#define KP_EVENTS_TAG_0 0x45
#define KP_EVENTS_TAG_1 0x56
#define KP_EVENTS_ON 3

/* Host exchange timings over USB HID: normal requests and the slow ones that may wait for flash. */
#define KP_NORMAL_TIMEOUT_MS 200
#define KP_NORMAL_ATTEMPTS 3
#define KP_SLOW_TIMEOUT_MS 5000
#define KP_SLOW_ATTEMPTS 1
/* The host asks for a pending confirmation at most this often. */
#define KP_CONFIRM_POLL_MS 100

#endif
