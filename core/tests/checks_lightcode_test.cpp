/*
 * Feeds formulas to lightcode::check and compares the zero-based position of the fault, or kOk
 * when there is none. One table covers syntax, names and number ranges; the counting test then
 * builds formulas just inside and just outside each limit. The small string builders keep those
 * sizes explicit.
 */
#include "config/lightcode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korven::config {
namespace {

// The largest size_t, which no position in these short formulas can equal.
constexpr std::size_t kOk = static_cast<std::size_t>(-1);

std::size_t outcome(std::string_view formula) {
  auto checked = lightcode::check(formula);
  return checked.ok() ? kOk : checked.error();
}

std::string repeat(std::string_view piece, int n, std::string_view sep = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += piece;
  }
  return out;
}

// Distinct numbers 1..n joined by "+".
std::string distinct_sum(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "+" : "") + std::to_string(i);
  return out;
}

// nested_mix(2) is "mix(x,y,mix(x,y,t))".
std::string nested_mix(int levels) {
  return repeat("mix(x,y,", levels) + "t" + std::string(static_cast<std::size_t>(levels), ')');
}

TEST(Lightcode, ExamplesTheEditorOffers) {
  for (std::string_view f : {"wave(y / 40 - t * 0.5)", "wave(r / 30 - t)", "wave(a + r / 80 - t / 2)",
                             "smooth(0.2, 0, abs(u - tri(t / 3)))",
                             "clamp(noise(t * 2 + u * 3) * 1.4 - v)", "noise(t * 3 + i * 7) > 0.8",
                             "wave(t / 4) * 0.8 + 0.1"}) {
    EXPECT_EQ(outcome(f), kOk) << f;
  }
}

TEST(Lightcode, PositionsOfFaults) {
  struct Case {
    std::string formula;
    std::size_t at;  // kOk: accepted
  };
  std::string valid120 = "wave(t / 4) * 0.8 + 0.1";
  // Padding with spaces reaches the length limit exactly, so one more character tips it over.
  valid120.resize(120, ' ');
  // Texts over the length limit fail at 0. A missing operand is reported where it was expected, so
  // "x +" gives 3, its length. A wrong argument count is reported at the closing bracket: "min(x)"
  // gives 5. An unknown or incomplete name is reported at its start, and a number out of range at
  // its first digit.
  const Case cases[] = {
      {"", 0},
      {std::string(121, ' '), 0},
      {valid120, kOk},
      {valid120 + "x", 0},
      {"x +", 3},
      {"(x", 2},
      {"x)", 1},
      {"x y", 2},
      {"2x", 1},
      {"   ", 3},
      {"sin(x, y)", 8},
      {"min(x)", 5},
      {"(x, y)", 2},
      {"sin (x)", kOk},
      {"sin\t(x)", 0},
      {"x + sin", 4},
      {"sqrtx", 0},
      {"1 + sqrtsqrt(x)", 4},
      {"X", 0},
      {"foo(x)", 0},
      {"--x", kOk},
      {"-x * y", kOk},
      {"+x", 0},
      {"x * * y", 4},
      {"x2", 1},
      {"x # y", 2},
      {"1.2.3", 3},
      {".", 0},
      {"x + .", 4},
      {"5. + .5", kOk},
      {"32767", kOk},
      {"32768", 0},
      {"1 + 99999999999999999999", 4},
      {"32767.99999", kOk},
      {"32767.999999", 0},
      {"1.1234567", kOk},
      {"x\r\n<\ty", kOk},
      {"()", 1},
      {"max(x,)", 6},
      {"abs(x) (y)", 7},
      {"smooth(x, y)", 11},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.formula), c.at) << c.formula;
}

TEST(Lightcode, CountingLimits) {
  // Heavy operations: eight divisions pass, nine fail at the end.
  EXPECT_EQ(outcome("x" + repeat("/2", 8)), kOk);
  // The x and nine "/2" pairs make 19 characters, so the fault lies at the end of the text, not at
  // the ninth division.
  EXPECT_EQ(outcome("x" + repeat("/2", 9)), 19u);
  const std::string roots = repeat("sqrt(", 9) + "x" + std::string(9, ')');
  EXPECT_EQ(outcome(roots), roots.size());
  EXPECT_EQ(outcome("x%2%2%2%2%2%2%2%2%2"), 19u);

  // Distinct constants: sixteen pass; the seventeenth fails at its first digit.
  EXPECT_EQ(outcome(distinct_sum(16)), kOk);
  const std::string seventeen = distinct_sum(17);
  // The last constant, "17", has two digits, so it starts two characters before the end.
  EXPECT_EQ(outcome(seventeen), seventeen.size() - 2);
  // pi equals 3.14159, and 0.5, .5 and 0.50 are one value.
  EXPECT_EQ(outcome(distinct_sum(14) + "+pi+3.14159+0.5+.5+0.50"), kOk);
  // The added 1 steps over the plus sign to the p of pi, which counts as a constant like any
  // number.
  EXPECT_EQ(outcome(distinct_sum(16) + "+pi"), distinct_sum(16).size() + 1);

  // Depth: seven nested mix calls reach 15, eight reach 17.
  EXPECT_EQ(outcome(nested_mix(7)), kOk);
  // Each level leaves its x and y waiting while the third argument is worked out, so n levels need
  // 2n + 1 places.
  const std::string eight = nested_mix(8);
  EXPECT_EQ(outcome(eight), eight.size());

  // Operations: 32 variables summed make 63 operations, 33 make 65.
  EXPECT_EQ(outcome(repeat("x", 32, "+")), kOk);
  // Each variable and each plus counts as one operation: 33 + 32 = 65.
  const std::string ops65 = repeat("x", 33, "+");
  EXPECT_EQ(outcome(ops65), ops65.size());

  // Pending entries: 24 brackets nest, the 25th fails where it stands.
  EXPECT_EQ(outcome(std::string(24, '(') + "x" + std::string(24, ')')), kOk);
  EXPECT_EQ(outcome(std::string(25, '(') + "x" + std::string(25, ')')), 24u);
  EXPECT_EQ(outcome(std::string(24, '-') + "x"), kOk);
  // Prefix minus signs wait just as open brackets do, and share the limit of 24.
  EXPECT_EQ(outcome(std::string(25, '-') + "x"), 24u);
}

}  // namespace
}  // namespace korven::config
