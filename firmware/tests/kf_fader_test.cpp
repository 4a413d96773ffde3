#include <gtest/gtest.h>

#include <cmath>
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
