#pragma once
// Key table of a preset file's root. Its `preset` list is the one list written even when empty.
#include <tuple>

#include "config/describe_preset.hpp"
#include "config/preset_file.hpp"
#include "encoding/describe.hpp"

namespace korven::config {

// A binding kept as the table it was read from (or an array form of one).
struct OpaqueBindingCodec {
  using value_type = encoding::Node;
  bool read(const encoding::Node& n, encoding::Node& out, encoding::ReadCtx& cx) const {
    if (!n.is_table() && !n.is_array()) return cx.invalid_type(n, "struct Binding");
    out = n;
    return true;
  }
  encoding::Node write(const encoding::Node& v) const { return v; }
};

}  // namespace korven::config

namespace korven::encoding {

template <>
struct Describe<config::PresetFile> {
  using R = config::PresetFile;
  static constexpr std::string_view name = "PresetFile";
  static constexpr auto fields = std::tuple{required("schema_version", &R::schema_version),
                                            list("preset", &R::preset).write_always(),
                                            list("binding", &R::binding, config::OpaqueBindingCodec{})};
};

}  // namespace korven::encoding
