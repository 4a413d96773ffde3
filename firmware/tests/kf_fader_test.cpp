#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kf_fader.h"

namespace {

TEST(FaderCurves, Exp2MatchesPowersOfTwo) {
  EXPECT_EQ(kf_exp2_q16(0), 65536u);
  EXPECT_EQ(kf_exp2_q16(16 * 65536), 0xFFFFFFFFu);
  EXPECT_EQ(kf_exp2_q16(40 * 65536), 0xFFFFFFFFu);
  EXPECT_EQ(kf_exp2_q16(-32 * 65536), 0u);
  EXPECT_EQ(kf_exp2_q16(-65536), 32768u);
  EXPECT_EQ(kf_exp2_q16(32768), 92682u);
  // The quarter steps and the two lowest fraction bits, exactly.
  const struct {
    int32_t x;
    uint32_t y;
  } exact[] = {{1, 65537u},      {2, 65537u},      {3, 65538u},  {16384, 77936u},
               {49152, 110218u}, {65535, 131065u}, {-1, 65532u}, {-16384, 55109u}, {15 * 65536, 0x80000000u}};
  for (const auto& e : exact) EXPECT_EQ(kf_exp2_q16(e.x), e.y) << e.x;
  for (int32_t x = -10 * 65536; x < 15 * 65536; x += 4099) {
    double want = std::pow(2.0, x / 65536.0) * 65536.0;
    double got = kf_exp2_q16(x);
    EXPECT_NEAR(got, want, want * 2e-4 + 1.0) << x;
  }
}

TEST(FaderCurves, ExponentOfAnAmount) {
  EXPECT_EQ(kf_curve_exponent(0), 65536u);
  EXPECT_EQ(kf_curve_exponent(50), 131072u);
  EXPECT_EQ(kf_curve_exponent(100), 262144u);
  EXPECT_EQ(kf_curve_exponent(127), 262144u);  // clamped to 100
  for (int c = -100; c <= 100; c += 7) {
    double want = std::pow(2.0, c / 50.0) * 65536.0;
    EXPECT_NEAR(kf_curve_exponent((int8_t)c), want, want * 2e-4 + 1.0) << c;
  }
}

TEST(FaderCurves, ApplyCurveFollowsThePowerLaw) {
  EXPECT_EQ(kf_apply_curve(32768, kf_curve_exponent(0)), 32768u);
  EXPECT_EQ(kf_apply_curve(32768, kf_curve_exponent(50)), 16384u);
  EXPECT_EQ(kf_apply_curve(32768, kf_curve_exponent(-50)), 46341u);
  EXPECT_EQ(kf_apply_curve(0, kf_curve_exponent(50)), 0u);
  EXPECT_EQ(kf_apply_curve(65535, kf_curve_exponent(-50)), 65535u);
  for (int c : {-100, -50, -20, 30, 50, 100}) {
    uint32_t e = kf_curve_exponent((int8_t)c);
    for (uint32_t a = 300; a < 65535; a += 1237) {
      double want = 65536.0 * std::pow(a / 65536.0, e / 65536.0);
      EXPECT_NEAR((double)kf_apply_curve(a, e), std::min(want, 65535.0), want * 2e-3 + 2.0) << c << " " << a;
    }
  }
}

kf_params params7(uint16_t min = 0, uint16_t max = 0, bool max_given = false) {
  static kc_config model;
  kc_defaults(&model);
  kc_control c = model.preset[0].fader[0];
  c.min = min;
  c.max = max;
  c.max_given = max_given;
  kf_params p;
  kf_params_fader(&p, &model, &c, 0, 4095);
  return p;
}

TEST(FaderMapping, WindowRangeAndDeadZones) {
  kf_params p = params7();
  EXPECT_EQ(kf_map(0, &p), 0);
  EXPECT_EQ(kf_map(4095, &p), 127);
  EXPECT_EQ(kf_map(2048, &p), 64);

  kf_params falling = params7(100, 20, true);
  EXPECT_EQ(kf_map(0, &falling), 100);
  EXPECT_EQ(kf_map(4095, &falling), 20);

  kf_params dz = params7();
  dz.dead_low = 10;
  dz.dead_high = 10;
  // Trimmed window 41..4054: the lowest and highest tenth send the ends.
  EXPECT_EQ(kf_map(41 + 400, &dz), 0);
  EXPECT_EQ(kf_map(4054 - 400, &dz), 127);
  EXPECT_EQ(kf_map(2048, &dz), 64);

  kf_params wide = params7();
  wide.resolution = KC_RES_14BIT;
  EXPECT_EQ(kf_map(4095, &wide), 16383);
  EXPECT_EQ(kf_hysteresis(&wide), 0);
  EXPECT_EQ(kf_hysteresis(&p), 15);  // (4054 - 41) / 256 beats the default 6
}

std::vector<int32_t> sweep(kf_state& st, const kf_params& p, int from, int to, int step) {
  std::vector<int32_t> sent;
  for (int raw = from; step > 0 ? raw <= to : raw >= to; raw += step) {
    int32_t v;
    for (int i = 0; i < 8; i++)
      if (kf_update(&st, (uint16_t)raw, &p, &v)) sent.push_back(v);
  }
  return sent;
}

TEST(FaderMapping, FirstReadingNeverSends) {
  kf_params p = params7();
  kf_state st;
  kf_init(&st);
  int32_t v;
  EXPECT_FALSE(kf_update(&st, 2000, &p, &v));
  auto sent = sweep(st, p, 2000, 2400, 10);
  ASSERT_FALSE(sent.empty());
  EXPECT_GT(sent.front(), 60);
}

TEST(FaderMapping, PickupWaitsForTheTarget) {
  kf_params p = params7();
  kf_state st;
  kf_init(&st);
  kf_rearm(&st, KF_PICKUP, 64);
  auto sent = sweep(st, p, 0, 4095, 16);
  ASSERT_FALSE(sent.empty());
  EXPECT_GE(sent.front(), 64);
  EXPECT_LE(sent.front(), 66);
  EXPECT_EQ(sent.back(), 127);
}

TEST(FaderMapping, ScaleMeetsThePhysicalEnds) {
  kf_params p = params7();
  kf_state st;
  kf_init(&st);
  kf_rearm(&st, KF_SCALE, 100);
  int32_t v;
  for (int i = 0; i < 8; i++) kf_update(&st, 2048, &p, &v);  // value 64 is the base
  auto down = sweep(st, p, 2000, 0, -16);
  ASSERT_FALSE(down.empty());
  EXPECT_LT(down.front(), 100);
  EXPECT_GT(down.front(), 90);
  EXPECT_EQ(down.back(), 0);
}

TEST(FaderMapping, FourteenBitSmoothingSettles) {
  kf_params p = params7();
  p.resolution = KC_RES_14BIT;
  kf_state st;
  kf_init(&st);
  int32_t v = -1, last = -1;
  for (int i = 0; i < 2000; i++)
    if (kf_update(&st, 2048, &p, &v)) last = v;
  for (int i = 0; i < 2000; i++)
    if (kf_update(&st, 3000, &p, &v)) last = v;
  EXPECT_EQ(last, kf_map(3000, &p));
}

TEST(KnobMapping, BipolarDetentAndEnds) {
  static kc_config model;
  kc_defaults(&model);
  kc_pot knob = model.preset[0].pot[0];
  knob.mode = KC_POT_BIPOLAR;
  kf_params p;
  kf_params_pot(&p, &model, &knob.c, 0, 4095);
  auto settle = [&](uint16_t raw) {
    kf_state st;
    kf_init(&st);
    int32_t v = -1, last = -1;
    kf_update_pot(&st, 100, &p, &knob, nullptr, &v);
    for (int i = 0; i < 50; i++)
      if (kf_update_pot(&st, raw, &p, &knob, nullptr, &v)) last = v;
    return last;
  };
  EXPECT_EQ(settle(2047), 64);
  EXPECT_EQ(settle(2047 + 20), 64);
  EXPECT_EQ(settle(4095), 127);
  p.resolution = KC_RES_14BIT;
  EXPECT_EQ(settle(2047), 8192);
  EXPECT_EQ(settle(4095), 16383);
  kf_state st;
  kf_init(&st);
  int32_t v = -1, last = -1;
  kf_update_pot(&st, 4000, &p, &knob, nullptr, &v);
  for (int i = 0; i < 50; i++)
    if (kf_update_pot(&st, 0, &p, &knob, nullptr, &v)) last = v;
  EXPECT_EQ(last, 0);
}

TEST(KnobMapping, SplitSendsMainZeroBeforeTheLeftHalf) {
  static kc_config model;
  kc_defaults(&model);
  kc_pot knob = model.preset[0].pot[0];
  knob.mode = KC_POT_SPLIT;
  knob.cc_left = 30;
  kf_params p;
  kf_params_pot(&p, &model, &knob.c, 0, 4095);
  kf_state st;
  kf_init(&st);
  int32_t m, l;
  std::vector<std::pair<int, int32_t>> sent;
  for (int raw = 4095; raw >= 0; raw -= 8) {
    for (int i = 0; i < 8; i++) {
      int r = kf_update_pot_split(&st, (uint16_t)raw, &p, &knob, nullptr, &m, &l);
      if (r & 1) sent.push_back({1, m});
      if (r & 2) sent.push_back({2, l});
    }
  }
  ASSERT_FALSE(sent.empty());
  size_t first_left = 0;
  while (first_left < sent.size() && sent[first_left].first != 2) first_left++;
  ASSERT_LT(first_left, sent.size());
  ASSERT_GT(first_left, 0u);
  EXPECT_EQ(sent[first_left - 1], (std::pair<int, int32_t>{1, 0}));
  EXPECT_EQ(sent.back(), (std::pair<int, int32_t>{2, 127}));
}

}  // namespace

namespace {

TEST(FaderCurves, NegativeCurvesAtTheirLimits) {
  const struct {
    int curve;
    uint32_t exponent;
  } exponents[] = {{-1, 64632},   {1, 66450},    {-30, 43236},  {-50, 32768},
                   {-100, 16384}, {-101, 16384}, {-128, 16384}, {101, 262144}};
  for (const auto& c : exponents) EXPECT_EQ(kf_curve_exponent((int8_t)c.curve), c.exponent) << c.curve;
  const struct {
    int curve;
    uint32_t in, out;
  } shaped[] = {
      {-100, 1, 4096},      {-100, 2, 4871},      {-100, 32768, 55109}, {-100, 65534, 65532},
      {-100, 65535, 65535}, {-100, 0, 0},         {-1, 32768, 33082},   {100, 1, 0},
      {100, 32768, 4096},   {100, 65534, 65526},
  };
  for (const auto& c : shaped)
    EXPECT_EQ(kf_apply_curve(c.in, kf_curve_exponent((int8_t)c.curve)), c.out) << c.curve << " " << c.in;
}

kf_params params14() {
  kf_params p = params7();
  p.resolution = KC_RES_14BIT;
  return p;
}

TEST(FaderMapping, TrimmedWindowEnds) {
  // 0..4095 trims 40 counts at each end: 40..4055.
  kf_params p = params14();
  EXPECT_EQ(kf_map(40, &p), 0);
  EXPECT_GT(kf_map(41, &p), 0);
  EXPECT_EQ(kf_map(4055, &p), 16383);
  EXPECT_LT(kf_map(4054, &p), 16383);
  kf_params rooted = params14();  // exactly 0 at the low end, even under the 4th root
  rooted.exponent = kf_curve_exponent(-100);
  EXPECT_EQ(kf_map(40, &rooted), 0);
  // A wide ADC, window 495..49082: a reading whose share of it falls just under a whole (64736.99998).
  static kc_config model;
  kc_defaults(&model);
  kc_control fader = model.preset[0].fader[0];
  fader.resolution = KC_RES_14BIT;
  kf_params wide;
  kf_params_fader(&wide, &model, &fader, 0, 49577);
  EXPECT_EQ(kf_map(48490, &wide), 16183);
  // A calibrated window 1000..3000 trims 20: 1020..2980.
  p.low = 1000;
  p.high = 3000;
  EXPECT_EQ(kf_map(1020, &p), 0);
  EXPECT_GT(kf_map(1021, &p), 0);
  EXPECT_EQ(kf_map(2980, &p), 16383);
  EXPECT_LT(kf_map(2979, &p), 16383);
  p.high = 1000;  // an empty window
  EXPECT_EQ(kf_map(1000, &p), 0);
  kf_state st;
  kf_init(&st);
  st.normalised = 12345;
  int32_t v;
  kf_update(&st, 1000, &p, &v);
  EXPECT_EQ(st.normalised, 0);
}

// The position within the window is the rounded share of every reading, for windows from a few counts
// to the widest the 16.16 smoother holds, as made from a calibration and when moved or narrowed afterwards.
TEST(FaderMapping, NormalisedPositionIsTheRoundedShareOfTheWindow) {
  static kc_config model;
  kc_defaults(&model);
  const struct {
    uint16_t adc_max, low, high;
  } windows[] = {{4095, 0, 4095}, {4095, 1000, 3000}, {4095, 7, 300}, {32767, 0, 32767}, {32767, 2, 32765}};
  for (const auto& w : windows) {
    model.fader_cal[0] = kc_fader_cal{1, w.low, w.high, 6};
    kf_params made;
    kf_params_fader(&made, &model, &model.preset[0].fader[0], 0, w.adc_max);
    made.averaging = 1;
    kf_params moved = made, narrowed = made;
    moved.low = (uint16_t)(moved.low ? moved.low - 1 : 0);
    moved.high = (uint16_t)(moved.low == made.low ? moved.high : moved.high - 1);
    narrowed.high = (uint16_t)(narrowed.high - 1);
    for (const kf_params* p : {&made, &moved, &narrowed}) {
      uint16_t lo, hi;
      kf_trim(p, &lo, &hi);
      uint32_t span = (uint32_t)(hi - lo);
      for (uint32_t raw = 0; raw <= w.adc_max; raw++) {
        kf_state st;
        kf_init(&st);
        int32_t v;
        kf_update(&st, (uint16_t)raw, p, &v);
        uint32_t at = raw < lo ? 0 : raw > hi ? span : raw - lo;
        ASSERT_EQ(st.normalised, (uint16_t)(((uint64_t)at * 65535 + span / 2) / span))
            << "window " << lo << ".." << hi << ", reading " << raw;
      }
    }
  }
}

TEST(FaderMapping, FourteenBitWindowWithCurveAndInvert) {
  // Exact 14-bit values along the trimmed window 40..4055: plain, with curve 50 (squared), inverted.
  kf_params plain = params14(), curved = params14(), inverted = params14();
  curved.curve = 50;
  curved.exponent = kf_curve_exponent(50);
  inverted.invert = 1;
  const struct {
    uint16_t raw;
    int32_t plain, curved, inverted;
  } cases[] = {{41, 4, 0, 16379},         {45, 20, 0, 16363},        {47, 28, 0, 16355},
               {48, 33, 0, 16350},        {73, 135, 1, 16248},       {147, 437, 11, 15946},
               {308, 1093, 73, 15290},    {2048, 8194, 4098, 8189},  {4055, 16383, 16383, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(kf_map(c.raw, &plain), c.plain) << c.raw;
    EXPECT_EQ(kf_map(c.raw, &curved), c.curved) << c.raw;
    EXPECT_EQ(kf_map(c.raw, &inverted), c.inverted) << c.raw;
  }
}

TEST(FaderMapping, DeadZoneEdges) {
  // Position in the unit range: 10 % is 6553; at or below it the minimum, then rising.
  EXPECT_EQ(kf_dead_zones(6553, 10, 10), 0u);
  EXPECT_GT(kf_dead_zones(6554, 10, 10), 0u);
  EXPECT_EQ(kf_dead_zones(65535 - 6553, 10, 10), 65535u);
  EXPECT_LT(kf_dead_zones(65535 - 6554, 10, 10), 65535u);
  EXPECT_EQ(kf_dead_zones(30000, 50, 50), 0u);  // nothing left between the zones
  EXPECT_EQ(kf_dead_zones(40000, 50, 50), 65535u);
  // One zone alone still applies.
  EXPECT_EQ(kf_dead_zones(6553, 10, 0), 0u);
  EXPECT_EQ(kf_dead_zones(65535 - 6553, 0, 10), 65535u);
  EXPECT_EQ(kf_dead_zones(30000, 0, 0), 30000u);
  // Between the zones the rest is stretched over the whole range, truncated.
  EXPECT_EQ(kf_dead_zones(35682, 10, 10), 36410u);
}

// Feeds a filtered reading (no averaging) and answers the held position.
uint16_t held_after(kf_state& st, const kf_params& p, uint16_t raw) {
  int32_t v;
  kf_update(&st, raw, &p, &v);
  return st.held;
}

TEST(FaderMapping, HysteresisAndTravelAtTheirWidths) {
  // The larger of the deadband and a 256th of the trimmed window.
  const struct {
    uint16_t low, high, deadband, width;
  } widths[] = {{0, 4095, 6, 15}, {0, 3903, 6, 14}, {0, 3917, 6, 14}, {0, 3918, 6, 15}, {0, 4095, 16, 16}, {0, 1000, 6, 6}};
  for (const auto& w : widths) {
    kf_params q = params7();
    q.low = w.low;
    q.high = w.high;
    q.hysteresis = w.deadband;
    EXPECT_EQ(kf_hysteresis(&q), w.width) << w.high << " " << w.deadband;
  }

  kf_params p = params7();
  p.averaging = 1;
  ASSERT_EQ(kf_hysteresis(&p), 15);
  kf_state st;
  kf_init(&st);
  int32_t v;
  kf_update(&st, 2000, &p, &v);  // the reference
  kf_update(&st, 2500, &p, &v);  // sends, so hysteresis applies from here on
  ASSERT_EQ(st.held, 2485);
  EXPECT_EQ(held_after(st, p, 2500), 2485);  // exactly the width away: stays
  EXPECT_EQ(held_after(st, p, 2501), 2486);
  EXPECT_EQ(held_after(st, p, 2471), 2486);
  EXPECT_EQ(held_after(st, p, 2470), 2485);
  // At or past the trimmed ends the reading is taken as it is.
  EXPECT_EQ(held_after(st, p, 41), 56);
  EXPECT_EQ(held_after(st, p, 40), 40);

  // Travel marks a move of 2 x 15 + 2 = 32 counts, not 31.
  kf_init(&st);
  kf_update(&st, 1000, &p, &v);
  st.travel = 0;
  kf_update(&st, 1000 + 31 + 15, &p, &v);
  EXPECT_EQ(st.travel, 0);
  kf_update(&st, 1000 + 32 + 15, &p, &v);
  EXPECT_EQ(st.travel, 1);

  // A narrow window (hysteresis 6) marks at 24 counts either way, from the position of the last mark.
  kf_params narrow = p;
  narrow.high = 1000;
  const struct {
    uint16_t raw, held;
    uint8_t travel;
  } moves[] = {{500, 500, 0}, {529, 523, 0}, {530, 524, 1}, {553, 547, 0}, {495, 501, 0}, {494, 500, 1}};
  kf_init(&st);
  for (const auto& m : moves) {
    st.travel = 0;
    EXPECT_EQ(held_after(st, narrow, m.raw), m.held) << m.raw;
    EXPECT_EQ(st.travel, m.travel) << m.raw;
  }
}

TEST(FaderMapping, PickupEndsOnReachingTheTargetExactly) {
  kf_params p = params7();
  p.averaging = 1;
  kf_state st;
  kf_init(&st);
  kf_rearm(&st, KF_PICKUP, 64);
  int32_t v = -1;
  kf_update(&st, 1000, &p, &v);
  // Step the fader up until its value is 63, then to exactly 64.
  uint16_t raw = 1000;
  while (kf_map(raw, &p) < 63) raw++;
  while (kf_map(raw, &p) == 63) kf_update(&st, raw++, &p, &v);
  EXPECT_TRUE(st.main.waiting);
  ASSERT_EQ(kf_map(raw, &p), 64);
  bool sent = false;
  for (int i = 0; i < 40 && !sent; i++) sent = kf_update(&st, (uint16_t)(raw + i), &p, &v);
  EXPECT_TRUE(sent);
  EXPECT_EQ(v, 64);
  EXPECT_FALSE(st.main.waiting);
}

// Filtered readings (no averaging) into a 7-bit fader; answers what each one sent (-1: nothing).
std::vector<int32_t> sends(kf_state& st, const kf_params& p, std::initializer_list<uint16_t> raws) {
  std::vector<int32_t> out;
  for (uint16_t raw : raws) {
    int32_t v = -1;
    out.push_back(kf_update(&st, raw, &p, &v) ? v : -1);
  }
  return out;
}

TEST(FaderMapping, PickupAndJumpSendEachValueOnce) {
  kf_params p = params7();
  p.averaging = 1;  // hysteresis 15 counts, about a value every 31.6 counts
  const struct {
    const char* name;
    int mode;
    int32_t target;
    std::initializer_list<uint16_t> raws;
    std::vector<int32_t> sent;
  } cases[] = {
      // A 0 once sent is a value like any other, not "nothing sent yet".
      {"jump from 0", KF_JUMP, -1, {2000, 0, 100, 140}, {-1, 0, 1, 3}},
      // Starting exactly on the target ends the wait: moving within the value sends nothing.
      {"start on target", KF_PICKUP, 64, {2055, 2072, 2040, 2105}, {-1, -1, -1, 65}},
      // Crossing the target sends; a move that keeps the value then sends nothing.
      {"cross then hold", KF_PICKUP, 64, {1000, 3000, 3010, 2990, 3040}, {-1, 93, -1, -1, 94}},
      {"cross downwards", KF_PICKUP, 64, {3000, 2500, 1000, 990}, {-1, -1, 31, -1}},
      {"reach target downwards", KF_PICKUP, 64, {3000, 2045}, {-1, 64}},
      {"pickup at 0", KF_PICKUP, 0, {2000, 1000, 40}, {-1, -1, 0}},
      {"scale from 0", KF_SCALE, 0, {2048, 3000}, {-1, 58}},
      // Scaling from the base 64 to the target 100 rounds to the nearest on either side; once an end is
      // reached the values are sent as they are.
      {"scale down", KF_SCALE, 100, {2048, 1000, 500, 100, 70, 40, 500, 1000}, {-1, 48, 23, 3, 2, 0, 14, 30}},
      {"scale up",
       KF_SCALE,
       100,
       {2048, 2265, 2600, 3000, 3500, 4000, 4060, 3000, 2000},
       {-1, 103, 107, 112, 119, 126, 127, 94, 62}},
      // Between the ends a scaled value may equal the plain one (11 towards 65 from 64): scaling goes on.
      {"scale through an equal value", KF_SCALE, 65, {2048, 360, 1300, 1800, 1000}, {-1, 11, 40, 56, 31}},
      {"scale through 1", KF_SCALE, 65, {2048, 57, 1300}, {-1, 1, 40}},
      // A move that keeps the base value sends the target, which the first reading already stands for.
      {"scale within the base value", KF_SCALE, 100, {2048, 2070}, {-1, -1}},
      // A base at either end: the ends keep the target until the control leaves them.
      {"scale from the low end", KF_SCALE, 50, {10, 30, 500}, {-1, -1, 58}},
      {"scale from the high end", KF_SCALE, 50, {4095, 4070, 3000}, {-1, -1, 37}},
  };
  for (const auto& c : cases) {
    kf_state st;
    kf_init(&st);
    kf_rearm(&st, c.mode, c.target);
    EXPECT_EQ(sends(st, p, c.raws), c.sent) << c.name;
  }
}

TEST(FaderMapping, AReadingBelowTheWindowHoldsItsLowEnd) {
  kf_params p = params7();
  p.averaging = 1;
  for (int mode : {KF_JUMP, KF_PICKUP}) {
    kf_state st;
    kf_init(&st);
    kf_rearm(&st, mode, 100);
    EXPECT_EQ(held_after(st, p, 10), 40) << mode;  // the first reading
    EXPECT_EQ(held_after(st, p, 2000), 1985) << mode;
    EXPECT_EQ(held_after(st, p, 10), 40) << mode;  // waiting for 100, or sending 0
    // Past the end again: the reading itself is held once 0 went out; a wait holds the end.
    EXPECT_EQ(held_after(st, p, 20), mode == KF_JUMP ? 20 : 40) << mode;
  }
}

TEST(KnobMapping, BipolarDetentEdges) {
  static kc_config model;
  kc_defaults(&model);
  kc_pot knob = model.preset[0].pot[0];
  knob.mode = KC_POT_BIPOLAR;
  kf_params p;
  kf_params_pot(&p, &model, &knob.c, 0, 4095);
  p.resolution = KC_RES_14BIT;
  p.averaging = 1;
  auto settle = [&](uint16_t raw) {
    kf_state st;
    kf_init(&st);
    int32_t v = -1, last = -1;
    kf_update_pot(&st, 100, &p, &knob, nullptr, &v);
    for (int i = 0; i < 3000; i++)
      if (kf_update_pot(&st, raw, &p, &knob, nullptr, &v)) last = v;
    return last;
  };
  // Centre 2047 of the trimmed window 40..4055, detent 24 either side.
  EXPECT_EQ(settle(2071), 8192);
  EXPECT_GT(settle(2072), 8192);
  EXPECT_EQ(settle(2023), 8192);
  EXPECT_LT(settle(2022), 8192);
  // Travel past the detent rounds to the nearest 65535th of the half: two readings where it shows.
  EXPECT_EQ(settle(2246), 8915);
  EXPECT_EQ(settle(2433), 9686);
  // An outer dead zone of 10 % stretches the rest of the half; its far end is the full value.
  p.dead_high = 10;
  EXPECT_EQ(settle(2210), 8830);
  EXPECT_EQ(settle(2341), 9430);
  EXPECT_EQ(settle(4095), 16383);
  // 99 % still leaves the first hundredth of the half to travel; 100 % none.
  p.dead_high = 99;
  EXPECT_LT(settle(2071 + 5), 16383);
  EXPECT_EQ(settle(2071 + 30), 16383);
  p.dead_high = 100;
  EXPECT_EQ(settle(2071 + 1), 16383);
}

TEST(KnobMapping, OutputRangesRoundToTheNearest) {
  // Readings where the rounding of an output range shows: a falling fader range, a knob's range either way.
  kf_params falling = params7(100, 20, true);
  EXPECT_EQ(kf_map(2173, &falling), 57);
  EXPECT_EQ(kf_map(2725, &falling), 47);
  // In the window 39..3870 the share x 127 is just under a half above a whole at 1321 and just on it at 2588.
  kf_params full_rise = params7(), full_fall = params7(127, 0, true);
  full_rise.high = full_fall.high = 3909;
  EXPECT_EQ(kf_map(1321, &full_rise), 42);
  EXPECT_EQ(kf_map(2588, &full_rise), 85);
  EXPECT_EQ(kf_map(1321, &full_fall), 85);
  EXPECT_EQ(kf_map(2588, &full_fall), 42);

  static kc_config model;
  kc_defaults(&model);
  kc_pot knob = model.preset[0].pot[0];
  knob.mode = KC_POT_BIPOLAR;
  kf_params b;
  kf_params_pot(&b, &model, &knob.c, 0, 4095);
  b.averaging = 1;
  auto settle = [&](const kf_params& q, uint16_t raw, int n) {
    kf_state st;
    kf_init(&st);
    int32_t v = -1, last = -1;
    kf_update_pot(&st, 50, &q, &knob, nullptr, &v);
    for (int i = 0; i < n; i++)
      if (kf_update_pot(&st, raw, &q, &knob, nullptr, &v)) last = v;
    return last;
  };
  kf_params rising = b, down = b, wide = b;
  rising.min = 10;
  rising.max = 100;
  rising.max_given = 1;
  down.min = 100;
  down.max = 10;
  down.max_given = 1;
  wide.resolution = KC_RES_14BIT;
  const struct {
    const kf_params* p;
    uint16_t raw;
    int32_t value;
  } cases[] = {{&rising, 107, 11}, {&rising, 198, 14}, {&rising, 415, 19}, {&down, 107, 99},
               {&down, 198, 96},   {&down, 415, 91},   {&wide, 2347, 9332}, {&wide, 2697, 10776}};
  for (const auto& c : cases)
    EXPECT_EQ(settle(*c.p, c.raw, c.p == &wide ? 3000 : 5), c.value) << c.raw << " " << c.p->min << ".." << c.p->max;
}

TEST(KnobMapping, BipolarLowHalfDownToTheEnd) {
  static kc_config model;
  kc_defaults(&model);
  kc_pot knob = model.preset[0].pot[0];
  knob.mode = KC_POT_BIPOLAR;
  kf_params narrow;
  kf_params_pot(&narrow, &model, &knob.c, 0, 4095);
  narrow.averaging = 1;
  kf_params wide = narrow;
  wide.resolution = KC_RES_14BIT;
  // Coming down from 4000; the 7-bit knob holds 15 counts above the reading.
  const struct {
    bool wide;
    uint16_t raw;
    int32_t value;
  } cases[] = {{false, 0, 0}, {false, 42, 1}, {false, 48, 1}, {true, 0, 0}, {true, 42, 8}, {true, 48, 33}};
  for (const auto& c : cases) {
    const kf_params& p = c.wide ? wide : narrow;
    kf_state st;
    kf_init(&st);
    int32_t v = -1, last = -1;
    kf_update_pot(&st, 4000, &p, &knob, nullptr, &v);
    for (int i = 0; i < (c.wide ? 3000 : 5); i++)
      if (kf_update_pot(&st, c.raw, &p, &knob, nullptr, &v)) last = v;
    EXPECT_EQ(last, c.value) << c.wide << " " << c.raw;
  }
}

TEST(KnobMapping, DetentWidthsFromSnapDeadCentreAndCalibration) {
  static kc_config model;
  kc_defaults(&model);
  kc_pot_cal cal{1, 0, 4095, 2000, 50, 1};
  const struct {
    bool snap;
    uint8_t dead_center;
    bool calibrated;
    uint16_t centre, width;
  } cases[] = {
      {false, 0, false, 2047, 0},    {true, 0, false, 2047, 24},  {true, 1, false, 2047, 24},  // 1 % is 20 counts
      {false, 10, false, 2047, 204}, {true, 10, false, 2047, 204}, {false, 0, true, 2000, 0},
      {true, 0, true, 2000, 50},
  };
  for (const auto& c : cases) {
    kc_pot knob = model.preset[0].pot[0];
    knob.mode = KC_POT_BIPOLAR;
    knob.detent_snap = c.snap;
    knob.dead_center = c.dead_center;
    kf_params p;
    kf_params_pot(&p, &model, &knob.c, 0, 4095);
    p.resolution = KC_RES_14BIT;
    p.averaging = 1;
    auto settle = [&](int raw) {
      kf_state st;
      kf_init(&st);
      int32_t v = -1, last = -1;
      kf_update_pot(&st, 100, &p, &knob, c.calibrated ? &cal : nullptr, &v);
      for (int i = 0; i < 3000; i++)
        if (kf_update_pot(&st, (uint16_t)raw, &p, &knob, c.calibrated ? &cal : nullptr, &v)) last = v;
      return last;
    };
    std::string at = std::to_string(c.snap) + " " + std::to_string(c.dead_center) + " " + std::to_string(c.calibrated);
    EXPECT_EQ(settle(c.centre + c.width), 8192) << at;
    EXPECT_GT(settle(c.centre + c.width + 1), 8192) << at;
    EXPECT_EQ(settle(c.centre - c.width), 8192) << at;
    EXPECT_LT(settle(c.centre - c.width - 1), 8192) << at;
  }
}

}  // namespace

namespace {

constexpr size_t kPastPotCal = offsetof(kc_config, pot_cal) + sizeof(kc_config::pot_cal);
static_assert(sizeof(kc_fader_cal) * KC_FADERS + offsetof(kc_config, fader_cal) == offsetof(kc_config, pot_cal));
static_assert(kPastPotCal + sizeof(kc_pot_cal) <= sizeof(kc_config));

TEST(FaderMapping, ParamsFromTheMappingAndTheCalibration) {
  static kc_config model;
  kc_defaults(&model);
  kc_control m = model.preset[0].fader[0];
  m.resolution = KC_RES_14BIT;
  m.curve = -30;
  m.dead_low = 3;
  m.dead_high = 4;
  m.invert = 1;
  m.min = 5;
  m.max = 90;
  m.max_given = 1;
  // A calibration applies when valid, its minimum is below its maximum and the ADC reaches its maximum.
  const struct {
    const char* name;
    bool knob;
    kc_pot_cal cal;
    unsigned index;
    uint16_t adc_max;
    uint16_t want_adc_max, low, high, hysteresis;
  } cases[] = {
      {"fader, no calibration", false, {0, 100, 3000, 0, 0, 0}, 0, 0, 4095, 0, 4095, 6},
      {"fader, calibrated", false, {1, 100, 3000, 0, 0, 0}, 1, 4095, 4095, 100, 3000, 9},
      {"fader, ADC just reaching the maximum", false, {1, 100, 3000, 0, 0, 0}, 3, 3000, 3000, 100, 3000, 9},
      {"fader, ADC below the maximum", false, {1, 100, 3000, 0, 0, 0}, 0, 2999, 2999, 0, 2999, 6},
      {"fader, empty calibration", false, {1, 3000, 3000, 0, 0, 0}, 0, 4095, 4095, 0, 4095, 6},
      {"fader, no such fader", false, {1, 100, 3000, 0, 0, 0}, KC_FADERS, 4095, 4095, 0, 4095, 6},
      {"knob, calibrated", true, {1, 100, 3000, 0, 0, 0}, 2, 4095, 4095, 100, 3000, 6},
      {"knob, ADC just reaching the maximum", true, {1, 100, 3000, 0, 0, 0}, 3, 3000, 3000, 100, 3000, 6},
      {"knob, ADC below the maximum", true, {1, 100, 3000, 0, 0, 0}, 0, 2999, 2999, 0, 2999, 6},
      {"knob, empty calibration", true, {1, 3000, 3000, 0, 0, 0}, 0, 4095, 4095, 0, 4095, 6},
      {"knob, not valid", true, {0, 100, 3000, 0, 0, 0}, 0, 4095, 4095, 0, 4095, 6},
      {"knob, no such knob", true, {1, 100, 3000, 0, 0, 0}, KC_POTS, 4095, 4095, 0, 4095, 6},
  };
  for (const auto& c : cases) {
    kc_defaults(&model);
    kf_params p;
    // The bytes just past the last calibration look like a valid one, so an index past the table shows.
    for (auto& cal : model.pot_cal) cal = c.cal;
    if (c.knob) {
      memcpy(reinterpret_cast<char*>(&model) + kPastPotCal, &c.cal, sizeof c.cal);
      kf_params_pot(&p, &model, &m, c.index, c.adc_max);
    } else {
      for (auto& cal : model.fader_cal) cal = kc_fader_cal{c.cal.valid, c.cal.raw_min, c.cal.raw_max, 9};
      kf_params_fader(&p, &model, &m, c.index, c.adc_max);
    }
    EXPECT_EQ(p.adc_max, c.want_adc_max) << c.name;
    EXPECT_EQ(p.low, c.low) << c.name;
    EXPECT_EQ(p.high, c.high) << c.name;
    EXPECT_EQ(p.hysteresis, c.hysteresis) << c.name;
    EXPECT_EQ(p.averaging, 8) << c.name;
    EXPECT_EQ(p.resolution, KC_RES_14BIT) << c.name;
    EXPECT_EQ(p.curve, -30) << c.name;
    EXPECT_EQ(p.exponent, 43236u) << c.name;
    EXPECT_EQ(p.dead_low, 3) << c.name;
    EXPECT_EQ(p.dead_high, 4) << c.name;
    EXPECT_EQ(p.invert, 1) << c.name;
    EXPECT_EQ(p.min, 5) << c.name;
    EXPECT_EQ(p.max, 90) << c.name;
    EXPECT_EQ(p.max_given, 1) << c.name;
  }
}

TEST(FaderMapping, AveragesTheLastEightReadings) {
  kf_params p = params7();
  // Each step: the averaging in force, a reading (-1: re-arm), the input it makes and the samples counted.
  const struct {
    uint8_t averaging;
    int raw;
    uint16_t input;
    uint8_t count;
  } steps[] = {
      {8, 1000, 1000, 1}, {8, 1003, 1000, 2},  // sum 8003 rounds down
      {8, 1001, 1001, 3},                      // sum 8004 rounds up
      {8, 1000, 1001, 4}, {8, 1000, 1001, 5}, {8, 1000, 1001, 6}, {8, 1000, 1001, 7}, {8, 1000, 1001, 8},
      {8, 1000, 1001, 8}, {8, 1000, 1000, 8},   // the 1003 and the 1001 leave the window
      {8, -1, 0, 0},                            // re-armed: the next reading fills every slot
      {8, 3000, 3000, 1}, {8, 2000, 2875, 2}, {8, 2000, 2750, 3}, {8, 2000, 2625, 4}, {8, 2000, 2500, 5},
      {8, 2000, 2375, 6}, {8, 2000, 2250, 7}, {8, 2000, 2125, 8}, {8, 2000, 2000, 8}, {8, 2000, 2000, 8},
      {1, 1500, 1500, 0},                       // no averaging: the reading itself, the count restarts
      {8, 2500, 2500, 1}, {8, 2508, 2501, 2},
      {2, 2516, 2503, 3},                       // any averaging above 1 is the 8-reading window
  };
  kf_state st;
  kf_init(&st);
  int n = 0;
  for (const auto& s : steps) {
    ++n;
    if (s.raw < 0) {
      kf_rearm(&st, KF_JUMP, -1);
      EXPECT_EQ(st.sample_count, 0) << "step " << n;
      continue;
    }
    p.averaging = s.averaging;
    int32_t v;
    kf_update(&st, (uint16_t)s.raw, &p, &v);
    EXPECT_EQ(st.averaged, s.input) << "step " << n;
    EXPECT_EQ(st.sample_count, s.count) << "step " << n;
  }
}

// The 14-bit smoother along readings where its roundings show: smooth and velocity (16.16), the held
// position and the last value sent after the last reading (no averaging).
TEST(FaderMapping, FourteenBitSmootherRoundsEachStep) {
  kf_params p = params14();
  p.averaging = 1;
  const struct {
    const char* name;
    std::vector<uint16_t> raws;
    int32_t smooth, velocity;
    uint16_t held;
    int32_t sent;
  } cases[] = {
      {"a step rounding up", {1024, 488, 2317, 2288}, 130644148, 3348084, 1993, 7969},
      {"a step exactly half way up", {2103, 1855, 2834}, 160384348, 1139237, 2447, 9822},
      {"a step rounding down", {963, 1963, 1963, 1618}, 110353280, 2436106, 1684, 6708},
      {"a step exactly half way down", {1977, 2107, 1890}, 131075677, 25209, 2000, 7998},
      {"a position just under half a count", {327, 1746, 1746, 1746}, 106332159, 4433498, 1622, 6455},
      {"a position exactly half a count", {3335, 3338, 3338, 2751}, 198410240, -1153894, 3028, 12192},
      {"exactly a count above the held position", {3662, 3638, 3638, 3638, 3666, 3666, 3666, 3666}, 239796224,
       -51817, 3659, 14767},
      {"exactly a count below the held position",
       {1854, 1862, 1862, 1862, 1862, 1862, 1875, 1875, 1875, 1875, 1875, 1875, 1839, 1839, 1839, 1839},
       121896960, 5922, 1860, 7426},
      // The trimmed end restarts the smoother at the reading, without velocity.
      {"at the end", {1000, 3000, 3000, 4055}, 4055 * 65536, 0, 4055, 16383},
      {"back from the end", {1000, 3000, 3000, 4055, 3000}, 227248365, -2104725, 3468, 13988},
      // A reading past an end holds the end but the smoother starts from the reading itself.
      {"in from below the window", {0, 1000}, 36493000, 1995000, 557, 2110},
      {"in from above the window", {4095, 3000}, 228410085, -2184525, 3485, 14057},
  };
  for (const auto& c : cases) {
    kf_state st;
    kf_init(&st);
    int32_t v;
    for (uint16_t raw : c.raws) kf_update(&st, raw, &p, &v);
    EXPECT_EQ(st.smooth, c.smooth) << c.name;
    EXPECT_EQ(st.velocity, c.velocity) << c.name;
    EXPECT_EQ(st.held, c.held) << c.name;
    EXPECT_EQ(st.main.last_sent, c.sent) << c.name;
  }
}

}  // namespace

namespace {

// An absolute knob maps its calibrated centre to the middle value, each side on its own scale; the first
// reading after arming sets the reference, which is the value at that reading.
TEST(KnobMapping, AbsoluteKnobAroundACalibratedCentre) {
  static kc_config model;
  const kc_pot_cal centred{1, 1000, 3000, 1800, 0, 1};  // trimmed 1020..2980
  const struct {
    const char* name;
    kc_pot_cal cal;
    uint16_t adc_max;
    int8_t curve;
    bool invert;
    uint16_t raw;
    int32_t value;
  } cases[] = {
      {"low end", centred, 4095, 0, false, 1020, 0},
      {"low end, curved", centred, 4095, -100, false, 1020, 0},
      {"just above the low end", centred, 4095, 0, false, 1021, 10},
      {"low half", centred, 4095, 0, false, 1065, 472},
      {"low half", centred, 4095, 0, false, 1069, 515},
      {"centre", centred, 4095, 0, false, 1800, 8192},
      {"high half", centred, 4095, 0, false, 1802, 8206},
      {"high half", centred, 4095, 0, false, 1803, 8212},
      {"high half", centred, 4095, 0, false, 1854, 8567},
      {"high half", centred, 4095, 0, false, 1906, 8927},
      {"high end", centred, 4095, 0, false, 2980, 16383},
      {"high end, curved", centred, 4095, 100, false, 2980, 16383},
      {"high end, inverted", centred, 4095, 0, true, 2980, 0},
      // Otherwise the plain window, calibrated or not.
      {"not valid", {0, 1000, 3000, 1800, 0, 1}, 4095, 0, false, 1803, 7194},
      {"no centre", {1, 1000, 3000, 1800, 0, 0}, 4095, 0, false, 1803, 6545},
      {"centre at the low end", {1, 1000, 3000, 1020, 0, 1}, 4095, 0, false, 1803, 6545},
      {"centre just inside the low end", {1, 1000, 3000, 1021, 0, 1}, 4095, 0, false, 1803, 11461},
      {"centre at the high end", {1, 1000, 3000, 2980, 0, 1}, 4095, 0, false, 1803, 6545},
      {"centre just inside the high end", {1, 1000, 3000, 2979, 0, 1}, 4095, 0, false, 1803, 3274},
      {"empty calibration", {1, 3000, 3000, 1800, 0, 1}, 4095, 0, false, 1803, 7194},
      {"ADC just reaching the maximum", centred, 3000, 0, false, 1803, 8212},
      {"ADC below the maximum", centred, 2999, 0, false, 1803, 9882},
  };
  for (const auto& c : cases) {
    kc_defaults(&model);
    model.pot_cal[0] = c.cal;
    kc_pot knob = model.preset[0].pot[0];
    knob.mode = KC_POT_ABSOLUTE;
    knob.c.resolution = KC_RES_14BIT;
    knob.c.curve = c.curve;
    knob.c.invert = c.invert;
    kf_params p;
    kf_params_pot(&p, &model, &knob.c, 0, c.adc_max);
    kf_state st;
    kf_init(&st);
    int32_t v;
    EXPECT_FALSE(kf_update_pot(&st, c.raw, &p, &knob, &model.pot_cal[0], &v)) << c.name;
    EXPECT_EQ(st.main.last_sent, c.value) << c.name << " " << c.raw;
  }
}

}  // namespace

namespace {

// The value a knob reading maps to: the first reading after arming sets the reference, which is that value.
struct KnobProbe {
  kc_config model;
  kc_pot knob;
  KnobProbe(uint32_t mode, uint32_t resolution, int8_t curve) {
    kc_defaults(&model);
    knob = model.preset[0].pot[0];
    knob.mode = mode;
    knob.c.resolution = resolution;
    knob.c.curve = curve;
  }
  kf_params params() const {
    kf_params p;
    kf_params_pot(&p, &model, &knob.c, 0, 4095);
    return p;
  }
};

TEST(KnobMapping, BipolarHalvesRoundToTheNearest) {
  // Detent 2023..2071 of the trimmed window 40..4055; readings where a half's rounding, or its saturated
  // far end, shows under a curve.
  const struct {
    uint32_t resolution;
    int8_t curve;
    uint8_t dead_high;
    uint16_t raw;
    int32_t value;
  } cases[] = {
      {KC_RES_7BIT, 2, 0, 55, 1},          {KC_RES_7BIT, 33, 0, 1931, 63},
      {KC_RES_14BIT, 17, 0, 2022, 8191},   {KC_RES_14BIT, -100, 0, 41, 1},
      {KC_RES_14BIT, -100, 0, 93, 56},     {KC_RES_14BIT, -7, 0, 2851, 11702},
      {KC_RES_14BIT, -24, 0, 2980, 12873}, {KC_RES_14BIT, 100, 10, 4095, 16383},
      {KC_RES_14BIT, 100, 100, 2072, 16383},
  };
  for (const auto& c : cases) {
    KnobProbe k(KC_POT_BIPOLAR, c.resolution, c.curve);
    kf_params p = k.params();
    p.dead_high = c.dead_high;
    kf_state st;
    kf_init(&st);
    int32_t v;
    kf_update_pot(&st, c.raw, &p, &k.knob, nullptr, &v);
    EXPECT_EQ(st.main.last_sent, c.value) << c.raw << " curve " << (int)c.curve;
  }
}

TEST(KnobMapping, SplitHalvesAndTheirCurves) {
  // 7 bits, detent 2023..2071: each half rounds to the nearest under its curve; the other half is 0.
  const struct {
    int8_t curve, curve_left;
    bool left_given, invert;
    uint16_t raw;
    int32_t main, left;
  } cases[] = {
      {-100, 0, false, false, 71, 0, 127},   {-100, 0, false, false, 520, 0, 118},
      {-82, 0, false, false, 1466, 0, 85},   {-35, 0, false, false, 1688, 0, 42},
      {-100, 0, false, false, 2195, 64, 0},  {-100, 0, false, false, 3208, 110, 0},
      {-49, 0, false, false, 2300, 42, 0},   {17, 0, false, false, 3509, 85, 0},
      // The left half's own curve only when given; inverted, the halves swap outputs and curves.
      {0, 50, false, false, 1000, 0, 66},    {0, 50, true, false, 1000, 0, 34},
      {0, 50, true, true, 1000, 66, 0},      {0, 50, true, false, 3000, 59, 0},
      {0, 50, true, true, 3000, 0, 28},
  };
  for (const auto& c : cases) {
    KnobProbe k(KC_POT_SPLIT, KC_RES_7BIT, c.curve);
    k.knob.curve_left = c.curve_left;
    k.knob.curve_left_given = c.left_given;
    k.knob.c.invert = c.invert;
    kf_params p = k.params();
    kf_state st;
    kf_init(&st);
    int32_t m, l;
    EXPECT_EQ(kf_update_pot_split(&st, c.raw, &p, &k.knob, nullptr, &m, &l), 0) << c.raw;
    EXPECT_EQ(m, c.main) << c.raw << " curve " << (int)c.curve;
    EXPECT_EQ(l, c.left) << c.raw << " curve " << (int)c.curve;
  }
  // 14 bits on the left end.
  KnobProbe k(KC_POT_SPLIT, KC_RES_14BIT, -100);
  kf_params p = k.params();
  for (auto [raw, left] : {std::pair<uint16_t, int32_t>{41, 16380}, {46, 16371}}) {
    kf_state st;
    kf_init(&st);
    int32_t m, l;
    kf_update_pot_split(&st, raw, &p, &k.knob, nullptr, &m, &l);
    EXPECT_EQ(l, left) << raw;
  }
}

TEST(KnobMapping, SplitHalvesSendAndArmApart) {
  // 7 bits, no averaging; each step re-arms (both halves, or the main alone) or not, then reads.
  enum { NONE, SPLIT, PLAIN };
  const struct {
    int arm, mode;
    int32_t target, left_target;
    uint16_t raw;
    int result;
    int32_t main, left;
  } steps[] = {
      {SPLIT, KF_JUMP, -1, -1, 3000, 0, 59, 0},
      {NONE, 0, 0, 0, 1000, 3, 0, 65},
      {NONE, 0, 0, 0, 900, 2, 0, 71},  // the left half alone
      {PLAIN, KF_JUMP, -1, 0, 800, 0, 0, 78},  // re-armed: a reference for both halves
      {NONE, 0, 0, 0, 700, 2, 0, 84},
      {PLAIN, KF_JUMP, -1, 0, 3000, 0, 59, 0},
      // Each half waits for its own target.
      {SPLIT, KF_PICKUP, 30, 70, 3000, 0, 59, 0},
      {NONE, 0, 0, 0, 2600, 0, 35, 0},
      {NONE, 0, 0, 0, 2300, 1, 16, 0},
      {NONE, 0, 0, 0, 1600, 1, 0, 26},
      {NONE, 0, 0, 0, 700, 2, 0, 84},
      {NONE, 0, 0, 0, 600, 2, 0, 90},
      // Each half scales from its own base (main 0, left 66) to its own target.
      {SPLIT, KF_SCALE, 100, 100, 1000, 0, 100, 100},
      {NONE, 0, 0, 0, 900, 2, 100, 102},
      {NONE, 0, 0, 0, 3000, 3, 113, 0},
  };
  KnobProbe k(KC_POT_SPLIT, KC_RES_7BIT, 0);
  kf_params p = k.params();
  p.averaging = 1;
  kf_state st;
  kf_init(&st);
  int n = 0;
  for (const auto& s : steps) {
    ++n;
    if (s.arm == SPLIT) kf_rearm_split(&st, s.mode, s.target, s.left_target);
    if (s.arm == PLAIN) kf_rearm(&st, s.mode, s.target);
    int32_t m = -1, l = -1;
    EXPECT_EQ(kf_update_pot_split(&st, s.raw, &p, &k.knob, nullptr, &m, &l), s.result) << "step " << n;
    EXPECT_EQ(m, s.main) << "step " << n;
    EXPECT_EQ(l, s.left) << "step " << n;
  }
}

TEST(FaderMapping, ExtraShapeAfterTheMappingsOwnZones) {
  static kc_config model;
  kc_defaults(&model);
  const struct {
    uint16_t n;
    uint8_t mapping_low, mapping_high;
    bool invert;
    uint8_t dead_low, dead_high;
    int8_t curve;
    uint32_t shape;
  } cases[] = {
      {30000, 0, 0, false, 10, 10, 0, 29308},   // the extra's zones
      {30000, 10, 0, false, 0, 10, 0, 28946},   // the mapping's zones, then the extra's
      {32768, 0, 0, false, 0, 0, 50, 16384},    // the extra's curve, not the mapping's 50
      {32768, 0, 0, false, 0, 0, 1, 32452},
      {32768, 0, 0, false, 0, 0, 0, 32768},
      {0, 0, 0, true, 0, 0, 0, 65535},
      {30000, 0, 0, true, 0, 0, 0, 35535},
  };
  for (const auto& c : cases) {
    kc_control m = model.preset[0].fader[0];
    m.curve = 50;
    m.dead_low = c.mapping_low;
    m.dead_high = c.mapping_high;
    m.invert = c.invert;
    EXPECT_EQ(kf_extra_shape(c.n, &m, c.dead_low, c.dead_high, c.curve), c.shape)
        << c.n << " " << (int)c.dead_low << " " << (int)c.curve;
  }
}

}  // namespace
