#pragma once
// The whole configuration document of a unit (`config.toml`).
#include <cstdint>
#include <vector>

#include "config/calibration.hpp"
#include "config/preset.hpp"
#include "config/sections.hpp"

namespace korven::config {

struct Config {
  std::uint32_t schema_version = 1;
  DeviceSection device{};
  UsbSection usb{};
  MidiSection midi{};
  LedSection led{};  // section default: idle brightness 60
  OledSection oled{};
  OscSection osc{};
  CalibrationSection calibration{};
  std::vector<Preset> preset{};

  bool operator==(const Config&) const = default;
};

}  // namespace korven::config
