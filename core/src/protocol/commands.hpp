/*
 * Gives the protocol macros of the C header typed names inside a namespace, and builds the payload
 * that turns control events on or off. The numbers themselves live in kp_protocol.h, so a code is
 * changed there and followed here. A constant serves as the `cmd` of a Frame, while kChunkData
 * limits the data in one chunk: its offset and count take 5 bytes of the payload before any data.
 */
#pragma once
// Command codes of the report protocol, named after the firmware's own header.
#include <array>
#include <cstddef>
#include <cstdint>

#include "kp_protocol.h"

namespace korven::cmd {

// The codes are single bytes because a report holds the command in one byte, so they go into
// Frame::make without a cast. The language would silently cut a macro value above 255 to its low
// byte here.
inline constexpr std::uint8_t GET_VERSION = KP_CMD_GET_VERSION;
inline constexpr std::uint8_t GET_CAPABILITIES = KP_CMD_GET_CAPABILITIES;
inline constexpr std::uint8_t GET_STATUS = KP_CMD_GET_STATUS;
inline constexpr std::uint8_t CONFIG_READ_BEGIN = KP_CMD_CONFIG_READ_BEGIN;
inline constexpr std::uint8_t CONFIG_READ_CHUNK = KP_CMD_CONFIG_READ_CHUNK;
inline constexpr std::uint8_t CONFIG_WRITE_BEGIN = KP_CMD_CONFIG_WRITE_BEGIN;
inline constexpr std::uint8_t CONFIG_WRITE_CHUNK = KP_CMD_CONFIG_WRITE_CHUNK;
inline constexpr std::uint8_t CONFIG_COMMIT = KP_CMD_CONFIG_COMMIT;
inline constexpr std::uint8_t CONFIG_ABORT = KP_CMD_CONFIG_ABORT;
inline constexpr std::uint8_t PREVIEW_BEGIN = KP_CMD_PREVIEW_BEGIN;
inline constexpr std::uint8_t PREVIEW_CHUNK = KP_CMD_PREVIEW_CHUNK;
inline constexpr std::uint8_t PREVIEW_APPLY = KP_CMD_PREVIEW_APPLY;
inline constexpr std::uint8_t PREVIEW_END = KP_CMD_PREVIEW_END;
inline constexpr std::uint8_t CAL_START = KP_CMD_CAL_START;
inline constexpr std::uint8_t CAL_POLL = KP_CMD_CAL_POLL;
inline constexpr std::uint8_t CAL_STOP = KP_CMD_CAL_STOP;
inline constexpr std::uint8_t CAL_MARK = KP_CMD_CAL_MARK;
inline constexpr std::uint8_t ADC_CAPTURE = KP_CMD_ADC_CAPTURE;
inline constexpr std::uint8_t INPUT_INJECT = KP_CMD_INPUT_INJECT;
inline constexpr std::uint8_t PRESET_SELECT = KP_CMD_PRESET_SELECT;
inline constexpr std::uint8_t DIAG = KP_CMD_DIAG;
inline constexpr std::uint8_t LED_SET = KP_CMD_LED_SET;
inline constexpr std::uint8_t LED_RUN = KP_CMD_LED_RUN;
inline constexpr std::uint8_t LED_RELEASE = KP_CMD_LED_RELEASE;
inline constexpr std::uint8_t LED_FRAME = KP_CMD_LED_FRAME;
inline constexpr std::uint8_t LED_BRIGHTNESS = KP_CMD_LED_BRIGHTNESS;
inline constexpr std::uint8_t OLED_TEXT = KP_CMD_OLED_TEXT;
inline constexpr std::uint8_t OLED_SOFTKEY = KP_CMD_OLED_SOFTKEY;
inline constexpr std::uint8_t OLED_RELEASE = KP_CMD_OLED_RELEASE;
inline constexpr std::uint8_t OLED_BITMAP = KP_CMD_OLED_BITMAP;
inline constexpr std::uint8_t REBOOT = KP_CMD_REBOOT;
inline constexpr std::uint8_t CONFIRM = KP_CMD_CONFIRM;
inline constexpr std::uint8_t EVENT = KP_CMD_EVENT;
inline constexpr std::uint8_t FW_BEGIN = KP_CMD_FW_BEGIN;
inline constexpr std::uint8_t FW_CHUNK = KP_CMD_FW_CHUNK;
inline constexpr std::uint8_t FW_COMMIT = KP_CMD_FW_COMMIT;
inline constexpr std::uint8_t FW_ABORT = KP_CMD_FW_ABORT;
inline constexpr std::uint8_t FW_STATUS = KP_CMD_FW_STATUS;
// Also carries the switch for control events, when its payload is the one built by
// control_events_payload.
inline constexpr std::uint8_t PING = KP_CMD_PING;

// Data bytes per chunk, so that [offset u32][n u8] and the data fit in a payload.
inline constexpr std::size_t kChunkData = KP_CHUNK_MAX;

}  // namespace korven::cmd

namespace korven {

// PING payload that switches the unit's control events on or off.
inline std::array<std::uint8_t, 3> control_events_payload(bool on) {
  // Only the third byte differs between on and off, and the two tag bytes are sent in both cases.
  // The cast is required because the choice has type int, which a braced list refuses to narrow to
  // a byte when `on` is not known at compile time.
  return {KP_EVENTS_TAG_0, KP_EVENTS_TAG_1, static_cast<std::uint8_t>(on ? KP_EVENTS_ON : 0)};
}

}  // namespace korven
