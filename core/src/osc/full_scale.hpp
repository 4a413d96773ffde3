#pragma once
// The top of a fader's or knob's MIDI value in the unit's playing preset: 16383 when it sends 14-bit values.
#include <cstdint>

#include "config/config.hpp"
#include "osc/source.hpp"

namespace korven::osc {

// 127 or 16383; 127 for keys and softkeys and for controls the active preset does not map.
std::uint16_t control_full_scale(const config::Config& c, Source::Kind kind, std::uint8_t index);

}  // namespace korven::osc
