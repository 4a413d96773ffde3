/*
 * Finds the control in the active preset by kind and index and turns its resolution into the top
 * of its value range.
 */
#include "osc/full_scale.hpp"

namespace korven::osc {

std::uint16_t control_full_scale(const config::Config& c, Source::Kind kind, std::uint8_t index) {
  // Presets count from 1, so 3 reads entry 2, while 0 reads the first one.
  const std::size_t at = c.device.active_preset == 0 ? 0 : c.device.active_preset - 1u;
  if (at >= c.preset.size()) return 127;
  const config::Preset& p = c.preset[at];
  const auto full = [](config::Resolution r) -> std::uint16_t {
    return r == config::Resolution::Bit14 ? 16383 : 127;
  };
  if (kind == Source::Kind::Fader) {
    for (const auto& f : p.fader)
      if (f.index == index) return full(f.resolution);
  } else if (kind == Source::Kind::Pot) {
    for (const auto& k : p.pot)
      if (k.index == index) return full(k.resolution);
  }
  return 127;
}

}  // namespace korven::osc
