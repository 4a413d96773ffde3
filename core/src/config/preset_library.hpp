#pragma once
// The built-in starting points of the preset library, as the page lists them.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"

namespace korven::config {

struct LibraryEntry {
  std::string id;
  std::string name;
  std::string description;

  bool operator==(const LibraryEntry&) const = default;
};

// The five starting points in library order.
std::vector<LibraryEntry> library_entries();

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
