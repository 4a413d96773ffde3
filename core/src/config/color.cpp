#include "config/color.hpp"

#include "util/str_cat.hpp"

namespace korven::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<Rgb, std::string> parse_color(std::string_view text) {
  if (text.empty() || text[0] != '#') {
    return Err{str_cat({"colour `", text, "` must start with `#`"})};
  }
  std::uint8_t channels[3] = {};
  bool ok = text.size() == 7;
  for (int i = 0; ok && i < 3; ++i) {
    int hi = hex_value(text[1 + 2 * i]);
    int lo = hex_value(text[2 + 2 * i]);
    ok = hi >= 0 && lo >= 0;
    channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  if (!ok) return Err{str_cat({"colour `", text, "` must be `#RRGGBB`"})};
  return Rgb{channels[0], channels[1], channels[2]};
}

}  // namespace korven::config
