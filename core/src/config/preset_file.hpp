#pragma once
// A preset file: presets without the rest of the configuration, and the OSC bindings that go with
// them. The bindings are carried as their TOML tables, untouched, until the mapping records exist.
#include <cstdint>
#include <vector>

#include "config/preset.hpp"
#include "encoding/node.hpp"

namespace korven::config {

struct PresetFile {
  std::uint32_t schema_version = 1;
  std::vector<Preset> preset{};
  std::vector<encoding::Node> binding{};

  bool operator==(const PresetFile&) const = default;
};

}  // namespace korven::config
