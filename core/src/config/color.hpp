#pragma once
// Colours are written "#RRGGBB" throughout the configuration.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korven::config {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The error is one English sentence quoting the text.
Result<Rgb, std::string> parse_color(std::string_view text);

}  // namespace korven::config
