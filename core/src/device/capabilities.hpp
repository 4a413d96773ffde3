/*
 * Describes what a connected unit has and supports, as counts, sizes and a word of feature bits.
 * The values come from the payload fetched by Client::capabilities, and the masks in cap are
 * tested against flags. decode itself uses one of them to choose where the config size limit is
 * read from.
 */
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>

#include "kp_protocol.h"

#include "device/device_error.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven {

namespace cap {
inline constexpr std::uint32_t msc = KP_CAP_MSC;
inline constexpr std::uint32_t keyboard = KP_CAP_KEYBOARD;
inline constexpr std::uint32_t cc14 = KP_CAP_CC14;
inline constexpr std::uint32_t calibration = KP_CAP_CALIBRATION;
inline constexpr std::uint32_t oled_host = KP_CAP_OLED_HOST;
inline constexpr std::uint32_t bootsel = KP_CAP_BOOTSEL;
inline constexpr std::uint32_t fw_update = KP_CAP_FW_UPDATE;
inline constexpr std::uint32_t usb_cc = KP_CAP_USB_CC;
// Changes how the reply is parsed: with this bit set, decode takes config_max_bytes from the
// 32-bit field.
inline constexpr std::uint32_t config_max32 = KP_CAP_CONFIG_MAX32;
inline constexpr std::uint32_t oled_bitmap = KP_CAP_OLED_BITMAP;
inline constexpr std::uint32_t preview = KP_CAP_PREVIEW;
inline constexpr std::uint32_t adc_capture = KP_CAP_ADC_CAPTURE;
inline constexpr std::uint32_t reserved = KP_CAP_RESERVED;
inline constexpr std::uint32_t led_frame = KP_CAP_LED_FRAME;
inline constexpr std::uint32_t preset_select = KP_CAP_PRESET_SELECT;
inline constexpr std::uint32_t confirm = KP_CAP_CONFIRM;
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
  // 0 when the unit announces the 32-bit form but its reply ends before that field.
  std::uint32_t config_max_bytes = 0;
  std::uint32_t flags = 0;
  // 0 when the reply is shorter than 20 bytes.
  std::uint32_t fw_max_bytes = 0;

  static Result<Capabilities, DeviceError> decode(ByteView reply);
  bool operator==(const Capabilities&) const = default;
};

nlohmann::ordered_json to_json(const Capabilities& c);

}  // namespace korven
