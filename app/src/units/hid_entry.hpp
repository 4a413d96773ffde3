#pragma once
// One HID interface of a unit as the page lists it.
#include <string>
#include <tuple>

#include "encoding/describe.hpp"

namespace korven::app {

struct HidEntry {
  std::string path;
  std::string product;  // the product name, else "VVVV:PPPP" from the vendor and product ids
  std::string serial;

  bool operator==(const HidEntry&) const = default;
};

}  // namespace korven::app

namespace korven::encoding {

template <>
struct Describe<app::HidEntry> {
  using R = app::HidEntry;
  static constexpr std::string_view name = "HidEntry";
  static constexpr auto fields = std::tuple{required("path", &R::path), required("product", &R::product),
                                            required("serial", &R::serial)};
};

}  // namespace korven::encoding
