#pragma once
// Key table of the document root. A section missing from the document takes the section's own
// default (for `led` that differs from reading an empty table); calibration is left out when empty.
#include <tuple>

#include "config/config.hpp"
#include "config/describe_calibration.hpp"
#include "config/describe_preset.hpp"
#include "config/describe_sections.hpp"
#include "encoding/describe.hpp"

namespace korven::config {

inline DeviceSection default_device_section() { return {}; }
inline UsbSection default_usb_section() { return {}; }
inline MidiSection default_midi_section() { return {}; }
inline LedSection default_led_section() { return {}; }  // idle brightness 60
inline OledSection default_oled_section() { return {}; }
inline OscSection default_osc_section() { return {}; }
inline CalibrationSection default_calibration_section() { return {}; }

}  // namespace korven::config

namespace korven::encoding {

template <>
struct Describe<config::Config> {
  using R = config::Config;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::tuple{
      required("schema_version", &R::schema_version),
      default_from("device", &R::device, &config::default_device_section),
      default_from("usb", &R::usb, &config::default_usb_section),
      default_from("midi", &R::midi, &config::default_midi_section),
      default_from("led", &R::led, &config::default_led_section),
      default_from("oled", &R::oled, &config::default_oled_section),
      default_from("osc", &R::osc, &config::default_osc_section),
      default_from("calibration", &R::calibration, &config::default_calibration_section)
          .omit_if(+[](const config::CalibrationSection& c) { return c.empty(); }),
      list("preset", &R::preset)};
};

}  // namespace korven::encoding
