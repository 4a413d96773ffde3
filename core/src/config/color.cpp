/*
 * Parses "#RRGGBB" into three bytes, reporting a missing "#" separately from a wrong length or a
 * bad digit.
 */
#include "config/color.hpp"

#include "util/str_cat.hpp"
#include "util/text.hpp"

namespace korven::config {

Result<Rgb, std::string> parse_color(std::string_view text) {
  if (text.empty() || text[0] != '#') {
    return Err{str_cat({"colour `", text, "` must start with `#`"})};
  }
  std::uint8_t channels[3] = {};
  bool ok = text.size() == 7;
  for (int i = 0; ok && i < 3; ++i) {
    int hi = hex_digit(text[1 + 2 * i]);
    int lo = hex_digit(text[2 + 2 * i]);
    ok = hi >= 0 && lo >= 0;
    // "1A" gives 1 * 16 + 10 = 26. After a bad digit the stored value is never returned.
    channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  if (!ok) return Err{str_cat({"colour `", text, "` must be `#RRGGBB`"})};
  return Rgb{channels[0], channels[1], channels[2]};
}

}  // namespace korven::config
