#pragma once
// Key table of a preset file's root. Its `preset` list is the one list written even when empty.
#include <tuple>

#include "config/describe_preset.hpp"
#include "config/preset_file.hpp"
#include "encoding/describe.hpp"
#include "osc/mapping_describe.hpp"

namespace korven::encoding {

template <>
struct Describe<config::PresetFile> {
  using R = config::PresetFile;
  static constexpr std::string_view name = "PresetFile";
  static constexpr auto fields = std::tuple{required("schema_version", &R::schema_version),
                                            list("preset", &R::preset).write_always(),
                                            list("binding", &R::binding)};
};

}  // namespace korven::encoding
