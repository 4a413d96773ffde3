#include <gtest/gtest.h>

#include "util/text.hpp"

namespace korven {
namespace {

// Each ill-formed part becomes one U+FFFD, the rest stays byte for byte.
TEST(TextUtf8, IllFormedPartsBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
      {"te\xFFst", "te" + r + "st"},
      {"\xE2\x82", r},                   // cut short at the end
      {"\xE2\x82x", r + "x"},            // cut short before another character
      {"\xC0\xAF", r + r},               // overlong
      {"\xED\xA0\x80", r + r + r},       // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\x80", r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_repaired(in), out) << in;
    EXPECT_EQ(utf8_valid(in), in == out) << in;
    std::string s = in;
    utf8_repair(s);
    EXPECT_EQ(s, out) << in;
  }
}

}  // namespace
}  // namespace korven
