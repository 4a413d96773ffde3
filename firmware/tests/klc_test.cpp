/*
 * Feeds formulas as text to the compiler and checks the postfix program, the reported fault
 * position, or the value obtained by running the program. Two helpers carry most cases: one needs
 * the compile to succeed and runs the result, the other needs it to fail and hands back the
 * position. Values are 16.16 fixed point, so 65536 stands for 1.0. The last test checks the
 * integer angle, sine and square root routines directly against floating-point or exact results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "klc.h"

namespace {

int32_t eval(const std::string& f, klc_inputs in = {}) {
  klc_program p;
  int16_t pos = -1;
  EXPECT_TRUE(klc_compile(f.c_str(), &p, &pos)) << f << " fails at " << pos;
  return klc_run(&p, &in);
}

// Starting from -1 means a failure that leaves the position unset matches no expected place. A
// failed compile must also leave an empty program.
int16_t fail_pos(const std::string& f) {
  klc_program p;
  int16_t pos = -1;
  EXPECT_FALSE(klc_compile(f.c_str(), &p, &pos)) << f;
  EXPECT_EQ(p.length, 0) << f;
  return pos;
}

TEST(LightCode, CompilesToPostfix) {
  klc_program p;
  ASSERT_TRUE(klc_compile("x", &p, nullptr));
  EXPECT_EQ(p.length, 1);
  EXPECT_EQ(p.ops[0], KLC_X);

  // Both 0.5 literals share one slot, so pi lands in slot 1.
  ASSERT_TRUE(klc_compile("0.5 + 0.5 * pi", &p, nullptr));
  EXPECT_EQ(p.constants_used, 2);
  EXPECT_EQ(p.constants[0], 32768);
  EXPECT_EQ(p.constants[1], 205887);

  // The excess is about 0.03 of the smallest step, 1/65536, so it vanishes.
  ASSERT_TRUE(klc_compile("1.0000005", &p, nullptr));
  EXPECT_EQ(p.constants[0], 65536);
  ASSERT_TRUE(klc_compile("32767.5", &p, nullptr));
  EXPECT_EQ(p.constants[0], 32767 * 65536 + 32768);
}

// Positions count from 0. A wrong argument count is reported at the closing parenthesis, as in
// "min(1)" at 5, but an unknown name at its first letter.
TEST(LightCode, FailsAtThePlaceOfTheFault) {
  struct Case {
    std::string text;
    int pos;
  } cases[] = {
      {"", 0},
      {std::string(121, 'x'), 0},
      {"1+", 2},
      {"2 3", 2},
      {"sin(1, 2)", 8},
      {"min(1)", 5},
      {"foo(1)", 0},
      {"x2", 1},
      {"32768", 0},
      {"(x", 2},
      {"x)", 1},
      {"abcdefgh", 0},
      {"1,2", 1},
      {"sin 1", 0},
      {".", 0},
      {"+x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fail_pos(c.text), c.pos) << c.text;
}

TEST(LightCode, LimitsAreReportedAtTheEnd) {
  std::string nine = "x";
  for (int i = 0; i < 9; i++) nine += "/x";
  EXPECT_EQ(fail_pos(nine), (int)nine.size());
  std::string eight = "x";
  for (int i = 0; i < 8; i++) eight += "/x";
  EXPECT_NE(eval(eight, {1 << 16, 0, 0, 0, 0, 0, 0, 0}), 12345);

  // The numbers 0 to 16 are 17 distinct constants, one too many; repeats take no new slot.
  std::string consts = "0";
  for (int i = 1; i <= 16; i++) consts += "+" + std::to_string(i);
  EXPECT_EQ(fail_pos(consts), (int)consts.size());
  klc_program p;
  ASSERT_TRUE(klc_compile("1+1+1+1", &p, nullptr));
  EXPECT_EQ(p.constants_used, 1);

  // Each level leaves two values waiting while its third argument is evaluated, so n levels need
  // 2n + 1 stack entries.
  auto nested = [](int levels) {
    std::string f;
    for (int i = 0; i < levels; i++) f += "mix(x,x,";
    f += "x";
    for (int i = 0; i < levels; i++) f += ")";
    return f;
  };
  EXPECT_EQ(eval(nested(7)), 0);  // depth 15
  EXPECT_EQ(fail_pos(nested(8)), (int)nested(8).size());  // depth 17
}

// Remainders take the divisor's sign: -1.5 % 1 is -1.5 + 2 = 0.5. Products saturate, and sin and
// cos take turns, so 0.25 is the peak.
TEST(LightCode, Evaluates) {
  const int32_t one = 65536;
  struct Case {
    const char* f;
    int32_t want;
  } cases[] = {
      {"1-2-3", -4 * one},
      {"1<2+3", one},
      {"3>2", one},
      {"1/0", 0},
      {"1%0", 0},
      {"-1.5 % 1", one / 2},
      {"1.5 % -1", -one / 2},
      {"sqrt(4)", 2 * one},
      {"sqrt(-4)", 0},
      {"wave(0.5)", one},
      {"wave(0)", 0},
      {"tri(0.25)", one / 2},
      {"tri(0.75)", one / 2},
      {"clamp(2)", one},
      {"clamp(-1)", 0},
      {"clamp(0.25)", one / 4},
      {"sin(0.25)", one},
      {"cos(0)", one},
      {"sin(0.5)", 0},
      {"floor(-1.5)", -2 * one},
      {"fract(-1.25)", 3 * one / 4},
      {"abs(-2)", 2 * one},
      {"min(1, 2)", one},
      {"max(1, 2)", 2 * one},
      {"step(0.5, 0.5)", one},
      {"step(0.5, 0.4)", 0},
      {"smooth(0, 1, 0.5)", one / 2},
      {"smooth(1, 1, 0.5)", 0},
      {"smooth(1, 1, 1)", one},
      {"mix(0, 2, 0.25)", one / 2},
      {"--3", 3 * one},
      {"30000*30000", INT32_MAX},
      {"-30000*30000", INT32_MIN},
      {"-(30000*30000)", -INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.f), c.want) << c.f;

  klc_inputs in{};
  in.x = 2 * one;
  in.y = 3 * one;
  EXPECT_EQ(eval("-x*y", in), -6 * one);
  EXPECT_EQ(eval("x - y", in), -one);
}

TEST(LightCode, HashAndNoiseStayInRange) {
  for (int k = -50; k < 50; k++) {
    klc_inputs in{};
    in.t = k * 40000;
    int32_t h = eval("hash(t)", in);
    int32_t n = eval("noise(t)", in);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 65536);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 65536);
  }
  // At a whole number, here 3.0, noise has nothing to blend and equals the hash.
  klc_inputs in{};
  in.t = 3 * 65536;
  EXPECT_EQ(eval("noise(t)", in), eval("hash(t)", in));
  in.t = INT32_MAX;
  eval("noise(t)", in);  // the neighbour of the largest value must not overflow
}

TEST(LightCode, AngleAndSineTablesMatchTheirFormulas) {
  for (int deg = 0; deg < 360; deg += 7) {
    double rad = deg * M_PI / 180.0;
    int32_t x = (int32_t)std::lround(std::cos(rad) * 42 * 65536);
    int32_t y = (int32_t)std::lround(std::sin(rad) * 42 * 65536);
    double want = std::fmod(std::atan2((double)y, (double)x) / (2 * M_PI) + 1.0, 1.0) * 65536.0;
    double got = klc_angle(x, y);
    double diff = std::fabs(got - want);
    // Angles wrap, so 65535 against 0 counts as 1 apart, not 65535.
    if (diff > 32768) diff = 65536 - diff;
    EXPECT_LT(diff, 4.0) << deg;
  }
  EXPECT_EQ(klc_angle(0, 0), 0);
  EXPECT_EQ(klc_angle(-65536, 0), 0x8000);
  EXPECT_EQ(klc_angle(0, -65536), 0xC000);
  for (int a = 0; a < 65536; a += 97) {
    double want = std::sin(2 * M_PI * a / 65536.0) * 65536.0;
    EXPECT_NEAR(klc_sin(a), want, 8.0) << a;
  }
  // The operands are widened before multiplying because the square needs more than 32 bits.
  EXPECT_EQ(klc_isqrt64(((uint64_t)42 * 65536) * ((uint64_t)42 * 65536)), 42 * 65536);
}

}  // namespace
