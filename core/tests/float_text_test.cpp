// The scanned float read the web build uses equals the host library's from_chars.
#include "util/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace korven {
namespace {

// Each text goes through both readers, which must agree on where they stop, on the error code and
// on the resulting float.
TEST(FloatText, ScannedReadEqualsFromChars) {
  // The texts cover exponents without digits, values beyond either end of the float range,
  // spellings of infinity and NaN, and rounding: 16777217 is 2^24 + 1, which a float cannot hold.
  const char* cases[] = {"1",
                         "-2.5",
                         "1e",
                         "1e+",
                         "1e5x",
                         "3.4028235e38",
                         "3.5e38",
                         "-1e39",
                         "1e-50",
                         "1e-45",
                         "1.4e-45",
                         "0.000",
                         "-0",
                         ".5",
                         "5.",
                         ".",
                         "",
                         "-",
                         "abc",
                         "inf",
                         "-Infinity",
                         "infinit",
                         "INF",
                         "nan",
                         "nan(123)",
                         "nan(",
                         "-nan",
                         "+1",
                         " 1",
                         "0x10",
                         "1.5E3",
                         "00012",
                         "1e400",
                         "0e400",
                         "1.e2",
                         "12.34.5",
                         "0.1000000000000000055511151231257827",
                         "16777217",
                         "-.e1"};
  for (const char* text : cases) {
    const char* end = text + std::strlen(text);
    // Both outputs start at 42, so a read that fails on "abc" must leave its output untouched just
    // as from_chars does.
    float expected = 42.0f;
    float scanned = 42.0f;
    const auto want = std::from_chars(text, end, expected, std::chars_format::general);
    const auto got = parse_float_scanned(text, end, scanned);
    // Offsets are compared rather than success alone: "1e5x" stops after 3 characters and
    // "12.34.5" after 5.
    EXPECT_EQ(got.ptr - text, want.ptr - text) << '"' << text << '"';
    EXPECT_EQ(got.ec, want.ec) << '"' << text << '"';
    // NaN bit patterns may differ between the readers, so only being NaN and the sign are
    // compared.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(scanned)) << text;
      EXPECT_EQ(std::signbit(scanned), std::signbit(expected)) << text;
    } else {
      // Comparing bytes tells -0 from 0, which == would treat as equal.
      EXPECT_EQ(std::memcmp(&scanned, &expected, sizeof scanned), 0)
          << '"' << text << "\": " << scanned << " vs " << expected;
    }
  }
}

}  // namespace
}  // namespace korven
