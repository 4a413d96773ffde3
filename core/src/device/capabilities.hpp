#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

namespace cap {
inline constexpr std::uint32_t msc = 1;
inline constexpr std::uint32_t keyboard = 2;
inline constexpr std::uint32_t cc14 = 4;
inline constexpr std::uint32_t calibration = 8;
inline constexpr std::uint32_t oled_host = 16;
inline constexpr std::uint32_t bootsel = 32;
inline constexpr std::uint32_t fw_update = 64;
inline constexpr std::uint32_t usb_cc = 128;
inline constexpr std::uint32_t config_max32 = 256;
inline constexpr std::uint32_t oled_bitmap = 512;
inline constexpr std::uint32_t preview = 1024;
inline constexpr std::uint32_t adc_capture = 2048;
inline constexpr std::uint32_t confirm = 32768;
}  // namespace cap

struct Capabilities {
  std::uint8_t faders = 0;
  std::uint8_t pots = 0;
  std::uint8_t keys = 0;
  std::uint8_t leds = 0;
  std::uint8_t presets = 0;
  std::uint8_t oled_width = 0;
  std::uint8_t oled_height = 0;
  std::uint8_t oled_softkeys = 0;
  std::uint16_t adc_max = 0;
  std::uint32_t config_max_bytes = 0;
  std::uint32_t flags = 0;
  std::uint32_t fw_max_bytes = 0;

  static Result<Capabilities, DeviceError> decode(ByteView reply);
  bool operator==(const Capabilities&) const = default;
};

nlohmann::ordered_json to_json(const Capabilities& c);

}  // namespace korven
