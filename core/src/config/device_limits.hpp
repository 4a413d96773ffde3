#pragma once
// What a particular unit holds; a configuration is checked against it.
#include <cstdint>

namespace korven::config {

struct DeviceLimits {
  static constexpr std::uint16_t kAdcMax = 4095;
  static constexpr std::uint8_t kFaders = 4;
  static constexpr std::uint8_t kPots = 4;
  static constexpr std::uint8_t kPresets = 8;

  std::uint16_t adc_max = kAdcMax;
  std::uint8_t faders = kFaders;
  std::uint8_t pots = kPots;
  std::uint8_t presets = kPresets;

  // From a unit's capabilities, where 0 means the unit did not say.
  static constexpr DeviceLimits reported(std::uint16_t adc_max, std::uint8_t faders, std::uint8_t pots,
                                         std::uint8_t presets) {
    return DeviceLimits{adc_max ? adc_max : kAdcMax, faders ? faders : kFaders, pots ? pots : kPots,
                        presets ? presets : kPresets};
  }
  constexpr DeviceLimits with_defaults_for_zero() const {
    return reported(adc_max, faders, pots, presets);
  }

  bool operator==(const DeviceLimits&) const = default;
};

}  // namespace korven::config
