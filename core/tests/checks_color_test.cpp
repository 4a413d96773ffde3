/*
 * Runs parse_color over a table of accepted and refused texts. Accepted rows compare the three
 * channels, and refused rows compare the whole message, so its wording is fixed here too.
 */
#include "config/color.hpp"

#include <gtest/gtest.h>

namespace korven::config {
namespace {

TEST(ParseColor, Table) {
  struct Case {
    std::string_view text;
    bool ok;
    Rgb rgb;
    std::string_view message;
  };
  // "#+1+2+3" has the right length, so it shows that a sign is not taken as part of a hexadecimal
  // pair.
  const Case cases[] = {
      {"#00ff80", true, {0, 255, 128}, ""},
      {"#00FF80", true, {0, 255, 128}, ""},
      {"#aBcDeF", true, {0xAB, 0xCD, 0xEF}, ""},
      {"#000000", true, {0, 0, 0}, ""},
      {"00FF80", false, {}, "colour `00FF80` must start with `#`"},
      {"", false, {}, "colour `` must start with `#`"},
      {"red", false, {}, "colour `red` must start with `#`"},
      {"#0F8", false, {}, "colour `#0F8` must be `#RRGGBB`"},
      {"#00FF8G", false, {}, "colour `#00FF8G` must be `#RRGGBB`"},
      {"#00FF800", false, {}, "colour `#00FF800` must be `#RRGGBB`"},
      {"#", false, {}, "colour `#` must be `#RRGGBB`"},
      {"#+1+2+3", false, {}, "colour `#+1+2+3` must be `#RRGGBB`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_color(c.text);
    // Stops on a mismatch, because the branches below read the value or the error that c.ok
    // promises.
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*parsed, c.rgb) << c.text;
    } else {
      EXPECT_EQ(parsed.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace korven::config
