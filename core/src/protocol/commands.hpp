#pragma once
// Command codes of the report protocol.
#include <array>
#include <cstdint>

namespace korven::cmd {

inline constexpr std::uint8_t GET_VERSION = 0x01;
inline constexpr std::uint8_t GET_CAPABILITIES = 0x02;
inline constexpr std::uint8_t GET_STATUS = 0x03;
inline constexpr std::uint8_t CONFIG_READ_BEGIN = 0x10;
inline constexpr std::uint8_t CONFIG_READ_CHUNK = 0x11;
inline constexpr std::uint8_t CONFIG_WRITE_BEGIN = 0x12;
inline constexpr std::uint8_t CONFIG_WRITE_CHUNK = 0x13;
inline constexpr std::uint8_t CONFIG_COMMIT = 0x14;
inline constexpr std::uint8_t CONFIG_ABORT = 0x15;
inline constexpr std::uint8_t PREVIEW_BEGIN = 0x16;
inline constexpr std::uint8_t PREVIEW_CHUNK = 0x17;
inline constexpr std::uint8_t PREVIEW_APPLY = 0x18;
inline constexpr std::uint8_t PREVIEW_END = 0x19;
inline constexpr std::uint8_t CAL_START = 0x20;
inline constexpr std::uint8_t CAL_POLL = 0x21;
inline constexpr std::uint8_t CAL_STOP = 0x22;
inline constexpr std::uint8_t CAL_MARK = 0x23;
inline constexpr std::uint8_t ADC_CAPTURE = 0x24;
inline constexpr std::uint8_t INPUT_INJECT = 0x25;
inline constexpr std::uint8_t PRESET_SELECT = 0x26;
inline constexpr std::uint8_t DIAG = 0x27;
inline constexpr std::uint8_t LED_SET = 0x30;
inline constexpr std::uint8_t LED_RUN = 0x31;
inline constexpr std::uint8_t LED_RELEASE = 0x32;
inline constexpr std::uint8_t LED_FRAME = 0x33;
inline constexpr std::uint8_t LED_BRIGHTNESS = 0x34;
inline constexpr std::uint8_t OLED_TEXT = 0x40;
inline constexpr std::uint8_t OLED_SOFTKEY = 0x41;
inline constexpr std::uint8_t OLED_RELEASE = 0x42;
inline constexpr std::uint8_t OLED_BITMAP = 0x43;
inline constexpr std::uint8_t REBOOT = 0x50;
inline constexpr std::uint8_t CONFIRM = 0x51;
inline constexpr std::uint8_t EVENT = 0x60;
inline constexpr std::uint8_t FW_BEGIN = 0x70;
inline constexpr std::uint8_t FW_CHUNK = 0x71;
inline constexpr std::uint8_t FW_COMMIT = 0x72;
inline constexpr std::uint8_t FW_ABORT = 0x73;
inline constexpr std::uint8_t FW_STATUS = 0x74;
inline constexpr std::uint8_t PING = 0x7F;

// Data bytes per chunk, so that [offset u32][n u8] and the data fit in a payload.
inline constexpr std::size_t kChunkData = 55;

}  // namespace korven::cmd

namespace korven {

// PING payload that switches the unit's control events on (flags 3) or off.
inline std::array<std::uint8_t, 3> control_events_payload(bool on) {
  return {0x45, 0x56, static_cast<std::uint8_t>(on ? 3 : 0)};
}

}  // namespace korven
