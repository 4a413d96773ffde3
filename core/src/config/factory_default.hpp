#pragma once
// The configuration a unit carries from the factory: default sections and eight ready-made presets.
#include "config/config.hpp"
#include "config/key_id.hpp"

namespace korven::config {

Config factory_default();

// Replaces target's calibration tables with a copy of source's; nothing else of target changes.
void keep_calibration(Config& target, const Config& source);

// The note a key plays in the factory layout: pads 36 (bottom left) to 51 (top right), fn 52-55, ch 56-59.
std::uint8_t factory_note(const KeyId& key);

}  // namespace korven::config
