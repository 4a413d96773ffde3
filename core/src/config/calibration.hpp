#pragma once
// Raw ADC calibration rows, kept in document order; repeated or foreign indexes are validation's
// concern, not the model's.
#include <cstdint>
#include <optional>
#include <vector>

namespace korven::config {

struct FaderCalibration {
  std::uint8_t index = 0;
  std::uint16_t raw_min = 0;
  std::uint16_t raw_max = 4095;
  std::uint8_t deadband = 6;

  bool operator==(const FaderCalibration&) const = default;
};

struct PotCalibration {
  std::uint8_t index = 0;
  std::uint16_t raw_min = 0;
  std::uint16_t raw_max = 4095;
  std::optional<std::uint16_t> raw_center{};  // absent when the centre was not taken
  std::uint16_t detent_width = 24;

  bool operator==(const PotCalibration&) const = default;
};

struct CalibrationSection {
  std::vector<FaderCalibration> fader{};
  std::vector<PotCalibration> pot{};

  bool empty() const { return fader.empty() && pot.empty(); }
  bool operator==(const CalibrationSection&) const = default;
};

}  // namespace korven::config
