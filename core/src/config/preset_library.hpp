#pragma once
// The built-in starting points of the preset library: the list the page shows and the preset each one
// puts into a slot.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/preset.hpp"
#include "encoding/describe.hpp"
#include "osc/mapping.hpp"

namespace korven::config {

struct LibraryEntry {
  std::string id;
  std::string name;
  std::string description;

  bool operator==(const LibraryEntry&) const = default;
};

// A starting point as it goes into a slot, with the OSC bindings that come with it.
struct LibraryPreset {
  Preset preset;
  std::vector<osc::Binding> bindings;

  bool operator==(const LibraryPreset&) const = default;
};

// The five starting points in library order.
std::vector<LibraryEntry> library_entries();

// The starting point with exactly that id, built afresh; none for any other id.
std::optional<LibraryPreset> library_preset(std::string_view id);

// A row name cut to the 12 characters a preset name may have, at a word break where there is one.
std::string library_preset_name(std::string_view row_name);

}  // namespace korven::config

namespace korven::encoding {

template <>
struct Describe<config::LibraryEntry> {
  using R = config::LibraryEntry;
  static constexpr std::string_view name = "LibraryEntry";
  static constexpr auto fields = std::tuple{required("id", &R::id), required("name", &R::name),
                                            required("description", &R::description)};
};

}  // namespace korven::encoding
