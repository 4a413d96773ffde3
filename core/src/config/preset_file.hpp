#pragma once
// A preset file: presets without the rest of the configuration, and the OSC bindings that go with
// them.
#include <cstdint>
#include <vector>

#include "config/preset.hpp"
#include "osc/mapping.hpp"

namespace korven::config {

struct PresetFile {
  std::uint32_t schema_version = 1;
  std::vector<Preset> preset{};
  std::vector<osc::Binding> binding{};

  bool operator==(const PresetFile&) const = default;
};

}  // namespace korven::config
