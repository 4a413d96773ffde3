#include "kl_render.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "kc_parse.h"
#include "kc_write.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

ka_led_frame filled(uint32_t colour) {
  ka_led_frame f;
  for (int i = 0; i < KL_LEDS; i++) {
    f.rgb[3 * i] = (uint8_t)colour;
    f.rgb[3 * i + 1] = (uint8_t)(colour >> 8);
    f.rgb[3 * i + 2] = (uint8_t)(colour >> 16);
  }
  return f;
}

uint32_t at(const ka_led_frame& f, int i) {
  return f.rgb[3 * i] | f.rgb[3 * i + 1] << 8 | f.rgb[3 * i + 2] << 16;
}

kc_rgb rgb(uint32_t packed) {
  return {(uint8_t)packed, (uint8_t)(packed >> 8), (uint8_t)(packed >> 16)};
}

// A configuration and a preset whose keys all show one idle and one pressed colour.
struct Scene {
  kc_config config;
  kc_preset preset;
  kl_host host;
  kfb_state fb;
  ka_led_frame out;
  Scene(uint32_t idle = kWhite, uint32_t pressed = 0x0000FF) {
    kc_defaults(&config);
    preset = config.preset[0];
    for (auto& k : preset.key) {
      k.idle = rgb(idle);
      k.pressed = rgb(pressed);
    }
    kl_host_init(&host);
    kfb_init(&fb);
  }
  uint16_t render(uint32_t pressed = 0, uint32_t flash = 0, int32_t brightness = -1, uint16_t budget = 800) {
    return kl_render(&config, &preset, pressed, flash, &host, &fb, brightness, budget, &out);
  }
};

TEST(LedPipeline, GammaAndBalanceTables) {
  const std::array<uint16_t, 8> head = {0, 0, 2, 4, 7, 11, 17, 24};
  for (size_t i = 0; i < head.size(); i++) EXPECT_EQ(KL_GAMMA16[i], head[i]) << i;
  EXPECT_EQ(KL_GAMMA16[254], 64971);
  EXPECT_EQ(KL_GAMMA16[255], 65535);
  // The 8-bit table never darkens a lit channel.
  EXPECT_EQ(KL_GAMMA[0], 0);
  for (int i = 1; i < 256; i++) EXPECT_GE(KL_GAMMA[i], 1) << i;
  EXPECT_EQ(KL_GAMMA[255], 255);
  EXPECT_EQ(KL_BALANCE[0], 35104);
  EXPECT_EQ(KL_BALANCE[1], 65535);
  EXPECT_EQ(KL_BALANCE[2], 59477);
}

TEST(LedPipeline, CurrentOfAFrameAndOneLed) {
  ka_led_frame black = filled(0);
  EXPECT_EQ(kl_estimate_ma(&black), 12);

  // Full white weighs 160113, over the limit: the largest factor below it is 237.
  EXPECT_EQ(kl_limit_element(kWhite), 0xEDEDEDu);
  EXPECT_EQ(kl_limit_element(0xEDEDED), 0xEDEDEDu);  // already under the limit
  EXPECT_EQ(kl_limit_element(0x00FF00), 0x00FF00u);  // one channel alone stays whole
  EXPECT_EQ(kl_limit_element(0x4C4C4C), 0x4C4C4Cu);
  ka_led_frame one = black;
  one.rgb[0] = one.rgb[1] = one.rgb[2] = 237;
  EXPECT_EQ(kl_estimate_ma(&one), 37);
}

TEST(LedPipeline, FrameBudgetSearch) {
  struct Case {
    int brightness;
    uint16_t budget;
    uint32_t each;
    uint16_t ma;
  };
  // 24 white keys: limited to 237 each (611 mA), then scaled by the frame's budget.
  const Case cases[] = {
      {100, 350, 0xB6B6B6, 348},                            // factor 196
      {100, 348, 0xB6B6B6, 348},                            // a budget met exactly
      {100, 347, 0xB5B5B5, 344}, {60, 350, 0x999999, 241},  // under the budget: not scaled
      {100, 11, 0x000000, 12},  // even black exceeds it: factor 0, the base load remains
      {100, 800, 0xEDEDED, 611},
  };
  for (const Case& c : cases) {
    Scene s;
    EXPECT_EQ(s.render(0, 0, c.brightness, c.budget), c.ma) << c.brightness << " " << c.budget;
    for (int i = 0; i < KL_LEDS; i++) ASSERT_EQ(at(s.out, i), c.each) << c.budget << " led " << i;
  }
}

uint32_t scaled(uint32_t c, uint32_t g) {
  uint32_t out = 0;
  for (int ch = 0; ch < 3; ch++) out |= ((c >> (8 * ch) & 0xFF) * g / 255) << (8 * ch);
  return out;
}

// Every colour over the per-LED limit, in an order that revisits earlier ones: each answer is the
// largest factor whose colour stays under the limit, the first time and every later time.
TEST(LedPipeline, LimitedColoursAreTheLargestUnderTheLimit) {
  auto heavy = [](uint32_t c) {
    ka_led_frame one = filled(0);
    one.rgb[0] = (uint8_t)c, one.rgb[1] = (uint8_t)(c >> 8), one.rgb[2] = (uint8_t)(c >> 16);
    return kl_estimate_ma(&one);
  };
  std::vector<uint32_t> colours;
  for (uint32_t r = 0; r < 256; r += 17)
    for (uint32_t g = 200; g < 256; g += 5)
      for (uint32_t b = 0; b < 256; b += 15) colours.push_back(r | g << 8 | b << 16);
  for (int pass = 0; pass < 2; pass++)
    for (size_t n = 0; n < colours.size(); n++) {
      uint32_t c = colours[(n * 7 + (size_t)pass * 3) % colours.size()];
      uint32_t got = kl_limit_element(c);
      if (got == c) continue;  // under the limit
      uint32_t f = 254;
      while (f > 0 && scaled(c, f) != got) f--;
      ASSERT_EQ(scaled(c, f), got) << std::hex << c;
      // The next factor up is over the limit: its colour changes when limited.
      EXPECT_NE(kl_limit_element(scaled(c, f + 1)), scaled(c, f + 1)) << std::hex << c;
      EXPECT_LE(heavy(got), heavy(c));
    }
}

// The frame factor is the largest whose scaled frame estimates within the budget, for every budget, the
// budgets rising, falling and jumping (each search starts from the factor found before).
TEST(LedPipeline, FrameFactorAgainstEveryBudget) {
  Scene s;
  kc_preset& p = s.preset;
  for (int i = 0; i < KL_LEDS; i++) p.key[i].idle = rgb((uint32_t)(0x10305F + i * 0x0B0907) & 0xFFFFFF);
  ka_led_frame full;
  kl_render(&s.config, &p, 0, 0, nullptr, nullptr, 100, 0xFFFF, &full);
  std::vector<uint16_t> budgets;
  for (uint16_t b = 0; b < 400; b++) budgets.push_back(b);
  for (uint16_t b = 400; b-- > 0;) budgets.push_back(b);
  for (uint16_t n = 0; n < 400; n++) budgets.push_back((uint16_t)(n * 157 % 400));
  for (uint16_t budget : budgets) {
    uint16_t ma = kl_render(&s.config, &p, 0, 0, nullptr, nullptr, 100, budget, &s.out);
    uint16_t whole = kl_estimate_ma(&full);
    int want = 255;
    ka_led_frame f;
    if (whole > budget) {
      for (want = 255; want > 0; want--) {
        for (int i = 0; i < KL_FRAME_BYTES; i++) f.rgb[i] = (uint8_t)(full.rgb[i] * want / 255);
        if (kl_estimate_ma(&f) <= budget) break;
      }
    }
    for (int i = 0; i < KL_FRAME_BYTES; i++) f.rgb[i] = (uint8_t)(whole > budget ? full.rgb[i] * want / 255 : full.rgb[i]);
    ASSERT_EQ(std::memcmp(f.rgb, s.out.rgb, KL_FRAME_BYTES), 0) << "budget " << budget << " factor " << want;
    EXPECT_EQ(ma, kl_estimate_ma(&f)) << budget;
  }
}

TEST(LedPipeline, FactoryIdleColourAtSixtyPercent) {
  static kc_reader reader;
  static kc_config config;
  static kc_report report;
  std::vector<char> text(40000);
  size_t n = kc_write_factory_text(text.data(), text.size());
  ASSERT_TRUE(kc_parse(&reader, text.data(), n, &config, &report, 4095));
  ka_led_frame out;
  EXPECT_EQ(kl_render(&config, &config.preset[0], 0, 0, nullptr, nullptr, -1, 350, &out), 62);
  for (int i = 0; i < KL_LEDS; i++) EXPECT_EQ(at(out, i), 0x4C4C4Cu) << i;
}

TEST(LedPipeline, SourcesAndThePressedLook) {
  // Idle white, pressed blue, host red on LED 0, feedback green on LED 1.
  struct Case {
    const char* what;
    uint8_t local_press;
    uint32_t pressed, flash;
    uint32_t led0, led1, led2;
  };
  const Case cases[] = {
      {"nothing pressed", KC_LOCAL_FLASH, 0, 0, 0x0000FF, 0x00FF00, 0xFFFFFF},
      // A plain key stays in its pressed colour while held; the others only in their flash window.
      {"held after the flash", KC_LOCAL_FLASH, 7, 0, 0x0000FF, 0x00FF00, 0xFF0000},
      {"within the flash", KC_LOCAL_FLASH, 7, 7, 0xFF0000, 0xFF0000, 0xFF0000},
      {"hold", KC_LOCAL_HOLD, 7, 0, 0xFF0000, 0xFF0000, 0xFF0000},
      {"off", KC_LOCAL_OFF, 7, 7, 0x0000FF, 0x00FF00, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    Scene s(kWhite, 0xFF0000);
    s.config.local_press = c.local_press;
    kl_host_set(&s.host, 0, 0x0000FF, 0);
    s.fb.claimed = s.fb.lit = 2;
    s.fb.colors[4] = 0xFF;
    s.render(c.pressed, c.flash, 100);
    EXPECT_EQ(at(s.out, 0), kl_limit_element(c.led0)) << c.what;
    EXPECT_EQ(at(s.out, 1), kl_limit_element(c.led1)) << c.what;
    EXPECT_EQ(at(s.out, 2), kl_limit_element(c.led2)) << c.what;
  }
}

// An override from the embedding above 100 % must not wrap the channels.
TEST(LedPipeline, BrightnessAboveAHundredCountsAsAHundred) {
  Scene s(0x808080);
  s.render(0, 0, 250);
  EXPECT_EQ(at(s.out, 0), 0x808080u);
}

TEST(LedPipeline, ShiftKeysShowTheShiftState) {
  Scene s(0x101010, 0x00FF00);
  s.config.local_press = KC_LOCAL_OFF;
  s.preset.key[20].mode = KC_KEY_SHIFT;
  s.render(1u << 20 | 1u << 21, 0, 100);
  EXPECT_EQ(at(s.out, 20), 0x00FF00u);
  EXPECT_EQ(at(s.out, 21), 0x101010u);
}

TEST(LedPipeline, HostControlOffIgnoresTheHostRecord) {
  Scene s(0x646464);
  kl_host_set(&s.host, 3, 0x0000FF, 0);
  kl_host_brightness(&s.host, 10, 0);
  s.config.host_control = 0;
  EXPECT_EQ(kl_host_brightness_of(&s.host, &s.config), -1);
  s.render(0, 0, kl_host_brightness_of(&s.host, &s.config));
  EXPECT_EQ(at(s.out, 3), 0x3C3C3Cu);  // idle at the configured 60 %
  EXPECT_EQ(s.host.active, 1);

  s.config.host_control = 1;
  EXPECT_EQ(kl_host_brightness_of(&s.host, &s.config), 10);
  s.render(0, 0, kl_host_brightness_of(&s.host, &s.config));
  EXPECT_EQ(at(s.out, 3), 0x000019u);
  EXPECT_EQ(at(s.out, 4), 0x0A0A0Au);
}

TEST(LedPipeline, FeedbackPulsesAndOffKeysShowTheLayers) {
  Scene s(0x202020);
  s.fb.claimed = 3;
  s.fb.lit = 1;
  s.fb.pulse = 1;
  s.fb.level = 128;
  s.fb.colors[0] = 200;
  ka_led_frame ambient = filled(0x800000);  // blue
  ka_led_frame effects = filled(0);
  effects.rgb[3 * 1 + 1] = 100;  // green on LED 1
  effects.rgb[3 * 2] = 0x10;     // red on LED 2
  kl_render_fx(&s.config, &s.preset, 0, 0, &s.host, &s.fb, &ambient, &effects, 100, 800, &s.out);
  EXPECT_EQ(at(s.out, 0), 100u);       // 200 x 128 / 255
  EXPECT_EQ(at(s.out, 1), 0x806400u);  // claimed but off: ambient under the effect
  EXPECT_EQ(at(s.out, 2), 0x800010u);  // the larger of each channel
  s.config.midi_feedback = 0;
  kl_render_fx(&s.config, &s.preset, 0, 0, &s.host, &s.fb, &ambient, nullptr, 100, 800, &s.out);
  EXPECT_EQ(at(s.out, 0), 0x800000u);  // feedback ignored: the ambient
}

TEST(LedPipeline, HostRecord) {
  kc_config config;
  kc_defaults(&config);
  kl_host h;
  kl_host_init(&h);
  // A frame in chunks shows only with the last chunk; LEDs left out keep their staged colours.
  const uint8_t red[3] = {0xFF, 0, 0}, green[6] = {0, 0xFF, 0, 0, 0xFF, 0};
  kl_host_frame(&h, 5, red, 1, false, 10);
  EXPECT_EQ(h.active, 0);
  EXPECT_EQ(h.mask, 0u);
  kl_host_frame(&h, 22, green, 2, true, 20);
  EXPECT_EQ(h.mask, 0xFFFFFFu);
  EXPECT_EQ(h.live[15], 0xFF);
  EXPECT_EQ(h.live[3 * 23 + 1], 0xFF);
  kl_host_frame(&h, 23, green, 2, true, 30);  // clipped at LED 23
  kl_host_release(&h);
  kl_host_frame(&h, 0, nullptr, 0, true, 40);
  EXPECT_EQ(h.live[15], 0xFF);

  // Time-out: released at exactly led.host_timeout_ms, never with 0.
  kl_host_set(&h, 1, 0x123456, 1000);
  kl_host_tick(&h, &config, 2999);
  EXPECT_EQ(h.active, 1);
  kl_host_tick(&h, &config, 3000);
  EXPECT_EQ(h.active, 0);
  EXPECT_EQ(h.brightness, -1);
  config.host_timeout_ms = 0;
  kl_host_set(&h, 1, 0x123456, 1000);
  kl_host_tick(&h, &config, 1000 + 600000);
  EXPECT_EQ(h.active, 1);
  kl_host_set(&h, 24, 0x123456, 1000);  // ignored
  EXPECT_EQ(h.mask, 2u);
}

TEST(LedOutput, DitherCyclesBackToItsStart) {
  uint8_t phase[3] = {0, 0, 0};
  const uint32_t low = 30 | 56 << 8 | 51 << 16, green_up = 30 | 57 << 8 | 51 << 16,
                 both = 31 | 57 << 8 | 51 << 16;
  const std::array<uint32_t, 8> want = {low, low, low, green_up, low, low, low, both};
  for (size_t i = 0; i < want.size(); i++) {
    bool changed = false;
    EXPECT_EQ(kl_drive_dither(0x808080, phase, &changed), want[i]) << i;
    EXPECT_TRUE(changed) << i;
  }
  EXPECT_EQ(phase[0] | phase[1] | phase[2], 0);

  // Steady drives: black, and full green (its 0xF0 fraction rounds up, clamped to 255).
  bool changed = false;
  EXPECT_EQ(kl_drive_dither(0, phase, &changed), 0u);
  EXPECT_EQ(kl_drive_dither(0x00FF00, phase, &changed), 0x00FF00u);
  EXPECT_FALSE(changed);
  EXPECT_EQ(kl_drive(0xFF0180), (uint32_t)KL_GAMMA[0x80] | 1u << 8 | 255u << 16);
}

TEST(LedOutput, ChainOrder) {
  struct Case {
    uint8_t row, column, index;
  };
  const Case cases[] = {{0, 0, 0}, {0, 3, 3}, {3, 3, 15}, {2, 4, 18}, {1, 5, 21}, {3, 9, 23}, {255, 0, 252}};
  for (const Case& c : cases)
    EXPECT_EQ(kl_chain_index(c.row, c.column), c.index) << int(c.row) << "," << int(c.column);
}

}  // namespace
