#include "ke_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

kc_rgb rgb(uint32_t hex) {
  return {(uint8_t)(hex >> 16), (uint8_t)(hex >> 8), (uint8_t)hex};
}

std::vector<std::string> hex(const ka_led_frame& f) {
  std::vector<std::string> v;
  for (int i = 0; i < KL_LEDS; i++) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X%02X", f.rgb[3 * i], f.rgb[3 * i + 1], f.rgb[3 * i + 2]);
    v.push_back(b);
  }
  return v;
}

kc_ambient ambient(uint8_t kind, uint16_t period, uint16_t length, uint32_t color, uint32_t color2,
                   uint8_t direction = KC_DIR_UP) {
  kc_ambient a{};
  a.kind = kind;
  a.period_ms = period;
  a.length = length;
  a.color = rgb(color);
  a.color2 = rgb(color2);
  a.direction = direction;
  return a;
}

kc_preset preset_with(const kc_ambient& a) {
  kc_preset p;
  kc_preset_defaults(&p, 1);
  p.ambient = a;
  return p;
}

TEST(Ambient, TablesAndGeometry) {
  EXPECT_EQ(RAISED_COS[0], 0);
  EXPECT_EQ(RAISED_COS[128], 255);
  EXPECT_EQ(RAISED_COS[64], 127);  // 127.49999... in double precision
  EXPECT_EQ(RAISED_COS[192], 128);
  for (int k = 1; k < 128; k++)
    EXPECT_EQ(std::abs(RAISED_COS[k] - RAISED_COS[256 - k]), k == 64 ? 1 : 0) << k;
  EXPECT_EQ(ke_distance(0, 3), 168);
  EXPECT_EQ(ke_distance(0, 5), 71);     // isqrt(56^2 + 44^2)
  EXPECT_EQ(ke_distance(12, 20), 179);  // pad:4:1 to ch:1
  EXPECT_EQ(SCENES[6].effect.kind, KC_EFFECT_CROSS);
  EXPECT_EQ(SCENES[13].ambient.direction, KC_DIR_OUT);
  EXPECT_EQ(DEMO_LIGHT.kind, KC_AMBIENT_SHOWCASE);
  EXPECT_EQ(DEMO_LIGHT.period_ms, 10000);
}

TEST(Ambient, NothingWithoutPeriodOrLength) {
  ka_led_frame f{};
  f.rgb[0] = 7;
  auto draws = [&](const kc_ambient& a) { return ke_ambient_clocked(&a, 10, nullptr, &f); };
  for (uint8_t kind = KC_AMBIENT_BREATHE; kind <= KC_AMBIENT_COMET; kind++) {
    EXPECT_FALSE(draws(ambient(kind, 0, 100, 0xFF0000, 0))) << int(kind);
    EXPECT_FALSE(draws(ambient(kind, 1000, 0, 0xFF0000, 0))) << int(kind);
  }
  EXPECT_FALSE(draws(ambient(KC_AMBIENT_NONE, 1000, 100, 0, 0)));
  EXPECT_FALSE(draws(ambient(KC_AMBIENT_SHOWCASE, 0, 100, 0, 0)));
  EXPECT_FALSE(draws(ambient(KC_AMBIENT_SEQUENCE, 1000, 100, 0, 0)));
  EXPECT_EQ(f.rgb[0], 7);
  EXPECT_TRUE(draws(ambient(KC_AMBIENT_SOLID, 1000, 100, 0x123456, 0)));
  EXPECT_EQ(hex(f)[23], "123456");
}

TEST(Ambient, BreatheIsDarkAtBothEndsOfItsPeriod) {
  struct Case {
    uint16_t period;
    uint32_t now;
    bool dark;
  };
  // P = now x 65536 / period: with 4000, 234 -> 3833, 235 -> 3850, 3781 -> 61947, 3782 -> 61964;
  // with 65535 P is now itself up to the last step.
  const Case cases[] = {{4000, 0, true},      {4000, 234, true},    {4000, 235, false},
                        {4000, 2000, false},  {4000, 3781, false},  {4000, 3782, true},
                        {65535, 3839, true},  {65535, 3840, false}, {65535, 61951, false},
                        {65535, 61952, true}, {65535, 65534, true}};
  for (const Case& c : cases) {
    kc_ambient a = ambient(KC_AMBIENT_BREATHE, c.period, 100, 0xFFFFFF, 0x000010);
    ka_led_frame f;
    ASSERT_TRUE(ke_ambient(&a, c.now, &f));
    EXPECT_EQ(hex(f)[7] == "000010", c.dark) << c.period << " " << c.now << " " << hex(f)[7];
  }
}

uint8_t hue_phase_of(const std::string& c) {
  // For full-saturation hues the wheel position can be read back from the channels.
  unsigned r = std::stoul(c.substr(0, 2), nullptr, 16), g = std::stoul(c.substr(2, 2), nullptr, 16),
           b = std::stoul(c.substr(4, 2), nullptr, 16);
  if (r == 255 && b == 0) return (uint8_t)(g / 6);
  if (g == 255 && b == 0) return (uint8_t)(43 + (255 - r) / 6);
  if (g == 255) return (uint8_t)(86 + b / 6);
  if (b == 255 && r == 0) return (uint8_t)(129 + (255 - g) / 6);
  if (b == 255) return (uint8_t)(172 + r / 6);
  return (uint8_t)(215 + (255 - b) / 6);
}

TEST(Ambient, RainbowRepeatsOverTwiceItsLength) {
  kc_ambient a = ambient(KC_AMBIENT_RAINBOW, 3000, 84, 0, 0, KC_DIR_RIGHT);
  for (uint32_t now : {0u, 700u, 2999u}) {
    ka_led_frame f;
    ASSERT_TRUE(ke_ambient(&a, now, &f));
    auto h = hex(f);
    EXPECT_EQ(h[0], h[3]) << now;    // columns 1 and 4 are 168 apart: one spatial period
    EXPECT_EQ(h[16], h[19]) << now;  // the same for fn keys
    EXPECT_EQ(h[0], h[16]) << now;   // direction right reads x only
    int step = (hue_phase_of(h[0]) - hue_phase_of(h[1]) + 256) % 256;
    EXPECT_NEAR(step, 85, 1) << now << " " << h[0] << " " << h[1];
  }
}

// Values worked out independently from the light rules, for kinds whose arithmetic the page repeats.
TEST(Ambient, PinnedFrames) {
  struct Case {
    const char* what;
    kc_ambient a;
    uint32_t now;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"wave out",
       ambient(KC_AMBIENT_WAVE, 3200, 90, 0x30B8FF, 0x020614, KC_DIR_OUT),
       1234,
       {"071D32", "020614", "020614", "071D32", "020614", "06162A", "06162A", "020614",
        "020614", "06162A", "06162A", "020614", "071D32", "020614", "020614", "071D32",
        "2FB5FB", "1F76A8", "1F76A8", "2FB5FB", "020614", "020614", "020614", "020614"}},
      {"sparkle",
       ambient(KC_AMBIENT_SPARKLE, 1200, 120, 0xB0E4FF, 0x3A6BFF),
       5000,
       {"000000", "000000", "0C121E", "000000", "1C2C53", "000000", "000000", "000000",
        "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000",
        "000000", "000000", "000000", "1E293B", "000000", "000000", "000000", "000000"}},
      {"comet",
       ambient(KC_AMBIENT_COMET, 2000, 100, 0xFF8000, 0x000028),
       700,
       {"000028", "000028", "552A1A", "C16009", "000028", "000000", "000000", "FD7E00",
        "000028", "000000", "000000", "000028", "000028", "000028", "000028", "000028",
        "000000", "000000", "000000", "000000", "000000", "000000", "000000", "000000"}},
      {"scan",
       ambient(KC_AMBIENT_SCAN, 3000, 40, 0xFFFFFF, 0x000000, KC_DIR_RIGHT),
       500,
       {"393939", "FFFFFF", "313131", "000000", "393939", "FFFFFF", "313131", "000000",
        "393939", "FFFFFF", "313131", "000000", "393939", "FFFFFF", "313131", "000000",
        "393939", "FFFFFF", "313131", "000000", "393939", "FFFFFF", "313131", "000000"}},
  };
  for (const Case& c : cases) {
    ka_led_frame f;
    ASSERT_TRUE(ke_ambient(&c.a, c.now, &f)) << c.what;
    EXPECT_EQ(hex(f), c.want) << c.what;
  }
}

TEST(Ambient, ShowcaseCrossFadesIntoTheNextScene) {
  kc_ambient show = ambient(KC_AMBIENT_SHOWCASE, 10000, 120, 0, 0);
  ka_led_frame f, cur, next;
  // 25000: scene 2, 5 s before its end: scene 2 alone.
  ASSERT_TRUE(ke_ambient(&show, 25000, &f));
  ke_ambient(&SCENES[2].ambient, 25000, &cur);
  EXPECT_EQ(hex(f), hex(cur));
  // 28500: 1500 ms into the 3000 ms fade, w = RAISED_COS[64] = 127.
  ASSERT_TRUE(ke_ambient(&show, 28500, &f));
  ke_ambient(&SCENES[2].ambient, 28500, &cur);
  ke_ambient(&SCENES[3].ambient, 28500, &next);
  for (int i = 0; i < KL_FRAME_BYTES; i++)
    ASSERT_EQ(f.rgb[i], (cur.rgb[i] * 128 + next.rgb[i] * 127) / 255) << i;
  // Scene 13 fades into scene 0.
  ASSERT_TRUE(ke_ambient(&show, 139999, &f));
  ke_ambient(&SCENES[0].ambient, 139999, &next);
  EXPECT_EQ(hex(f), hex(next));  // w = RAISED_COS[127] = 255
}

TEST(Ambient, SequenceBlendsIntoTheFollowingScene) {
  kc_preset p = preset_with(ambient(KC_AMBIENT_SEQUENCE, 4000, 120, 0, 0));
  ka_led_frame f;
  EXPECT_FALSE(ke_light(&p, 0, &f));  // no scenes
  p.scene_count = 2;
  p.scene[0].a = ambient(KC_AMBIENT_SOLID, 4000, 120, 0xFF0000, 0);
  p.scene[0].time_ms = 1000;
  p.scene[0].blend_ms = 200;
  p.scene[1].a = ambient(KC_AMBIENT_SOLID, 4000, 120, 0x0000FF, 0);
  p.scene[1].time_ms = 2000;
  p.scene[1].blend_ms = 5000;  // longer than its time: blends over all of it
  struct Case {
    uint32_t now;
    const char* led0;
  };
  const Case cases[] = {
      {0, "FF0000"},    {799, "FF0000"},  {900, "80007F"},  // w = RAISED_COS[64]
      {1000, "0000FF"}, {2000, "7F0080"}, {3000, "FF0000"}, {3900, "80007F"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ke_light(&p, c.now, &f));
    EXPECT_EQ(hex(f)[0], c.led0) << c.now;
  }
  // A scene that draws nothing is black.
  p.scene[0].a.length = 0;
  ASSERT_TRUE(ke_light(&p, 10, &f));
  EXPECT_EQ(hex(f)[0], "000000");
}

TEST(Ambient, CodeFormulasMixTheTwoColours) {
  kc_preset p = preset_with(ambient(KC_AMBIENT_CODE, 4000, 120, 0xFFFFFF, 0x000010));
  ka_led_frame f;
  ASSERT_TRUE(ke_light(&p, 0, &f));  // an empty program is still a light: color2 everywhere
  EXPECT_EQ(hex(f)[5], "000010");

  ASSERT_TRUE(klc_compile("u", &p.code, nullptr));
  ASSERT_TRUE(ke_light(&p, 0, &f));
  auto h = hex(f);
  // u = 0, 1/3, 2/3, 1 across the columns; levels 0, 84, 169, 255.
  EXPECT_EQ(h[0], "000010");
  EXPECT_EQ(h[1], "54545E");
  EXPECT_EQ(h[2], "A9A9AE");
  EXPECT_EQ(h[3], "FFFFFF");
  EXPECT_EQ(h[23], "FFFFFF");

  ASSERT_TRUE(klc_compile("fract(t) - 0.01", &p.code, nullptr));
  ASSERT_TRUE(ke_light(&p, 1500, &f));  // t = 1.5: level (0.49 x 255) = 124
  EXPECT_EQ(hex(f)[9], "7C7C84");
  ASSERT_TRUE(ke_light(&p, 3600000 + 1020, &f));  // t restarts every hour: 0.02 - 0.01 gives a level under 8
  EXPECT_EQ(hex(f)[9], "000010");
}

// The formula of the frame before never shows in the next: programs that differ only in one constant,
// one code or their length, each checked LED by LED against the stack machine itself.
TEST(Ambient, CodeFrameFollowsEveryChangeOfTheProgram) {
  const char* formulas[] = {"x / 40 + t", "x / 41 + t", "x / 41 - t", "x / 41", "sqrt(r / 40) % 1 * wave(a + t)",
                            "t",          "u",          "noise(x / 9 + t) * smooth(0.2, 0, abs(u - tri(t / 3)))"};
  kc_preset p = preset_with(ambient(KC_AMBIENT_CODE, 4000, 120, 0xFFFFFF, 0x000000));
  for (uint32_t now : {0u, 1234u, 7777u})
    for (const char* text : formulas) {
      ASSERT_TRUE(klc_compile(text, &p.code, nullptr)) << text;
      ka_led_frame f;
      ASSERT_TRUE(ke_light(&p, now, &f));
      for (uint8_t k = 0; k < KL_LEDS; k++) {
        klc_inputs in;
        ke_code_inputs(k, now, &in);
        int32_t v = klc_run(&p.code, &in);
        uint32_t level = v >= 0x10000 ? 255 : v <= 0 ? 0 : (uint32_t)(((int64_t)v * 255) >> 16);
        if (level < 8) level = 0;
        EXPECT_EQ(f.rgb[3 * k], level) << text << " at " << now << " ms, LED " << (int)k;
      }
    }
}

TEST(Ambient, CodeInputs) {
  klc_inputs in;
  ke_code_inputs(0, 2500, &in);
  EXPECT_EQ(in.x, -42 * 65536);
  EXPECT_EQ(in.y, 33 * 65536);
  EXPECT_EQ(in.u, 0);
  EXPECT_EQ(in.v, 65536);
  EXPECT_EQ(in.t, 2 * 65536 + 32768);
  EXPECT_EQ(in.i, 0);
  EXPECT_EQ(in.r, (int32_t)std::lround(std::sqrt(42.0 * 42 + 33 * 33) * 65536 - 0.5));
  EXPECT_NEAR(in.a / 65536.0, std::atan2(33.0, -42.0) / (2 * M_PI), 0.0005);
  ke_code_inputs(23, 0, &in);
  EXPECT_EQ(in.x, 42 * 65536);
  EXPECT_EQ(in.y, -122 * 65536 - 32768);
  EXPECT_EQ(in.u, 65536);
  EXPECT_EQ(in.v, 0);
  EXPECT_EQ(in.i, 23 * 65536);
  EXPECT_NEAR(in.a / 65536.0, 1 + std::atan2(-122.5, 42.0) / (2 * M_PI), 0.0005);
  ke_code_inputs(17, 0, &in);
  EXPECT_EQ(in.u, 21845);
  EXPECT_EQ(in.v, 13107);
  EXPECT_EQ(in.y, -65 * 65536);
}

TEST(Boot, RisesThenFadesAndStops) {
  ka_led_frame f;
  ASSERT_TRUE(ke_boot(600, &f));
  EXPECT_EQ(hex(f), (std::vector<std::string>{"9E9282", "9E9282", "9E9282", "9E9282", "5A534A", "5A534A",
                                              "5A534A", "5A534A", "23201C", "23201C", "23201C", "23201C",
                                              "000000", "000000", "000000", "000000", "000000", "000000",
                                              "000000", "000000", "000000", "000000", "000000", "000000"}));
  ASSERT_TRUE(ke_boot(1000, &f));
  EXPECT_EQ(hex(f)[0], "665E54");
  EXPECT_EQ(hex(f)[8], "0D0C0A");
  ASSERT_TRUE(ke_boot(1399, &f));
  f.rgb[0] = 99;
  EXPECT_FALSE(ke_boot(1400, &f));
  EXPECT_EQ(f.rgb[0], 99);
}

// A preset with a press effect on every key.
kc_preset press_preset(uint8_t kind, uint16_t decay, bool color2 = false) {
  kc_preset p;
  kc_preset_defaults(&p, 1);
  p.effect.kind = kind;
  p.effect.speed = 300;
  p.effect.width = 20;
  p.effect.decay_ms = decay;
  p.effect.color_given = 1;
  p.effect.color = rgb(0xFFFFFF);
  p.effect.color2_given = color2;
  p.effect.color2 = rgb(0x0000FF);
  return p;
}

TEST(PressEffects, RippleAndCrossShapes) {
  ke_state s;
  ke_init(&s);
  kc_preset p = press_preset(KC_EFFECT_RIPPLE, 1000, true);
  ke_note_for(&s, &p, 5, false, 1000);
  ke_note_for(&s, &p, 5, true, 1100);  // a release draws no ripple
  EXPECT_EQ(s.count, 1);
  ka_led_frame f;
  ke_render(&s, &p, 1300, &f);
  EXPECT_EQ(hex(f), (std::vector<std::string>{"000000", "000000", "000000", "000000", "000000", "000000",
                                              "000000", "000000", "000000", "000000", "000000", "000000",
                                              "000000", "000000", "000000", "16163C", "6B6B9D", "3C3C71",
                                              "6B6B9D", "838383", "000000", "000000", "000000", "000000"}));
  EXPECT_TRUE(ke_busy(&s, &p, 1999));
  EXPECT_FALSE(ke_busy(&s, &p, 2000));

  kc_preset cross = press_preset(KC_EFFECT_CROSS, 1000);
  cross.effect.color = rgb(0xFF0000);
  ke_clear(&s);
  ke_note_for(&s, &cross, 5, false, 0);
  ke_render(&s, &cross, 200, &f);
  auto h = hex(f);
  for (int i = 0; i < KL_LEDS; i++) {
    const char* want = i == 7 ? "D10000" : (i == 13 || i == 17) ? "140000" : "000000";
    EXPECT_EQ(h[i], want) << i;
  }
}

// Everything a ripple is drawn from may change between two frames of the same moment; the second frame
// is then the one drawn afresh.
TEST(PressEffects, AChangedPresetShowsInTheNextFrame) {
  struct Change {
    const char* what;
    void (*apply)(kc_preset&);
  };
  const Change changes[] = {
      {"colour", [](kc_preset& p) { p.effect.color = rgb(0xFF0000); }},
      {"second colour", [](kc_preset& p) { p.effect.color2 = rgb(0x00FF00); }},
      {"no second colour", [](kc_preset& p) { p.effect.color2_given = 0; }},
      {"width", [](kc_preset& p) { p.effect.width = 30; }},
      {"speed", [](kc_preset& p) { p.effect.speed = 200; }},
      {"decay", [](kc_preset& p) { p.effect.decay_ms = 700; }},
      {"kind", [](kc_preset& p) { p.effect.kind = KC_EFFECT_CROSS; }},
      {"key's own colour", [](kc_preset& p) {
         p.effect.color_given = 0;
         p.key[5].pressed = rgb(0x30C0FF);
       }},
  };
  for (const Change& c : changes) {
    kc_preset before = press_preset(KC_EFFECT_RIPPLE, 1000, true), after = before;
    c.apply(after);
    ke_state s;
    ke_init(&s);
    ke_note(&s, 5, false, 1000);
    ke_state none;
    ke_init(&none);
    ka_led_frame fresh, stale, f;
    ke_render(&none, &after, 1200, &f);  // another frame in between
    ke_render(&s, &after, 1200, &fresh);
    ke_render(&s, &before, 1200, &stale);
    ke_render(&s, &after, 1200, &f);
    EXPECT_NE(hex(fresh), hex(stale)) << c.what;
    EXPECT_EQ(hex(f), hex(fresh)) << c.what;
  }
  // A new event at the same moment shows too.
  kc_preset p = press_preset(KC_EFFECT_RIPPLE, 1000);
  ke_state s;
  ke_init(&s);
  ke_note(&s, 0, false, 1000);
  ka_led_frame one, two;
  ke_render(&s, &p, 1100, &one);
  ke_note(&s, 15, false, 1050);
  ke_render(&s, &p, 1100, &two);
  EXPECT_NE(hex(one), hex(two));
}

// Frames drawn one millisecond after another, as the engine draws them, against the same moments drawn
// from each live event alone and merged channel by channel: ripples with and without a second colour,
// crosses and afterglows, events ending, and a full ring that lets go of finished events first.
TEST(PressEffects, FramesInARowEqualEachEventDrawnAlone) {
  kc_preset p = press_preset(KC_EFFECT_RIPPLE, 1500, true);
  p.effect.speed = 90;  // slow: many events stay as they were from one millisecond to the next
  p.effect.width = 24;
  p.key[3].press = KC_PRESS_CROSS;
  p.key[7].press = KC_PRESS_AFTERGLOW;
  p.key[9].press = KC_PRESS_RIPPLE;  // the key's own ripple: one colour, the default width
  ke_state s;
  ke_init(&s);
  std::vector<ke_state> states;
  std::vector<ka_led_frame> frames;
  for (uint32_t t = 1000; t < 4000; t++) {
    if (t < 3000 && t % 23 == 0) ke_note_for(&s, &p, (uint8_t)(t / 23 % 24), false, t);
    if (t < 3000 && t % 23 == 11) ke_note_for(&s, &p, (uint8_t)(t / 23 % 24), true, t);
    ka_led_frame f;
    ke_render(&s, &p, t, &f);
    states.push_back(s);
    frames.push_back(f);
  }
  ASSERT_EQ(s.count, KE_EVENTS);
  for (size_t n = 0; n < frames.size(); n++) {
    uint32_t t = 1000 + (uint32_t)n;
    ka_led_frame want{};
    const ke_state& all = states[n];
    for (unsigned e = 0; e < all.count; e++) {
      ke_state one;
      ke_init(&one);
      one.events[0] = all.events[(all.head + e) % KE_EVENTS];
      one.count = 1;
      ka_led_frame f;
      ke_render(&one, &p, t, &f);
      for (unsigned b = 0; b < KL_FRAME_BYTES; b++) want.rgb[b] = std::max(want.rgb[b], f.rgb[b]);
    }
    ASSERT_EQ(hex(frames[n]), hex(want)) << "at " << t << " ms";
  }
}

TEST(PressEffects, KeyPressSettings) {
  ke_state s;
  ke_init(&s);
  kc_preset p = press_preset(KC_EFFECT_RIPPLE, 0);
  p.key[3].press = KC_PRESS_NONE;
  p.key[4].press = KC_PRESS_AFTERGLOW;
  p.key[4].pressed = rgb(0x00FF00);
  p.effect.color_given = 0;
  ke_note_for(&s, &p, 3, false, 0);  // none: never starts an effect
  ke_note_for(&s, &p, 0, false, 0);  // the preset's ripple with decay 0 draws nothing
  ke_note_for(&s, &p, 4, false, 0);  // afterglow waits for the release
  EXPECT_EQ(s.count, 0);
  ke_note_for(&s, &p, 4, true, 100);
  ASSERT_EQ(s.count, 1);
  ka_led_frame f;
  ke_render(&s, &p, 100, &f);
  EXPECT_EQ(hex(f)[4], "00FF00");
  ke_render(&s, &p, 200, &f);  // F = RAISED_COS[128 + 25]
  EXPECT_EQ(hex(f)[4], "00E800");
  EXPECT_EQ(hex(f)[5], "000000");
  ke_render(&s, &p, 546, &f);  // 446 ms: past 114/128 of the decay
  EXPECT_EQ(hex(f)[4], "000000");
  EXPECT_TRUE(ke_busy(&s, &p, 599));
  EXPECT_FALSE(ke_busy(&s, &p, 600));

  // A showcase ambient gives every key its current scene's effect, whatever its press setting.
  p.ambient = ambient(KC_AMBIENT_SHOWCASE, 1000, 120, 0, 0);
  ke_clear(&s);
  ke_note_for(&s, &p, 3, false, 6000);  // scene 6: a cross
  ke_render(&s, &p, 6100, &f);
  EXPECT_NE(hex(f)[7], "000000");
  EXPECT_EQ(hex(f)[8], "000000");

  ke_state bare;
  ke_init(&bare);
  ke_note_for(&bare, nullptr, 30, false, 0);
  EXPECT_EQ(bare.count, 0);
  ke_note_for(&bare, nullptr, 2, true, 0);  // without a preset: recorded as it comes
  EXPECT_EQ(bare.count, 1);
}

TEST(PressEffects, SeventeenthEventReplacesAFinishedOne) {
  // Showcase scenes of 100 ms: scene 0 decays over 2600 ms, scene 13 over 900 ms.
  kc_preset p = preset_with(ambient(KC_AMBIENT_SHOWCASE, 100, 120, 0, 0));
  ke_state s;
  ke_init(&s);
  ke_note_for(&s, &p, 0, false, 0);
  ke_note_for(&s, &p, 1, false, 1300);
  for (uint8_t k = 2; k < 16; k++) ke_note_for(&s, &p, k, false, 1400 + k);
  ASSERT_EQ(s.count, 16);
  ke_note_for(&s, &p, 16, false, 2300);  // key 1's event is 1000 ms old: done; key 0's still runs
  ASSERT_EQ(s.count, 16);
  std::vector<int> keys;
  for (int n = 0; n < s.count; n++) keys.push_back(s.events[(s.head + n) % KE_EVENTS].key);
  EXPECT_EQ(keys, (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  // With all of them running the oldest goes.
  ke_note_for(&s, &p, 17, false, 2301);
  EXPECT_EQ(s.events[s.head].key, 2);
  // ke_note drops the oldest without asking.
  ke_note(&s, 18, false, 2302);
  EXPECT_EQ(s.events[s.head].key, 3);
  EXPECT_EQ(s.count, 16);
}

// 24 ticks a quarter note: 120 BPM gives ticks 20.83 ms apart.
TEST(MidiClock, TempoAndPosition) {
  ke_clock c;
  ke_clock_init(&c);
  uint64_t pos;
  EXPECT_FALSE(ke_clock_pos(&c, 0, &pos));
  for (int k = 0; k < 30; k++) ke_clock_midi(&c, KE_SOURCE_USB, 0xF8, (uint32_t)std::lround(k * 125.0 / 6));
  EXPECT_EQ(c.interval, 333u);
  EXPECT_EQ(c.tick_count, 24);

  // Playing: 25 ticks after Start are one quarter note.
  ke_clock_midi(&c, KE_SOURCE_USB, 0xFA, 1000);
  for (int k = 0; k < 25; k++) ke_clock_midi(&c, KE_SOURCE_USB, 0xF8, 1000 + (uint32_t)(k * 20));
  EXPECT_EQ(c.position, KE_BEAT_UNITS);
  ke_clock_midi(&c, KE_SOURCE_USB, 0xF9, 1500);  // ignored
  ke_clock_midi(&c, KE_SOURCE_USB, 0xFC, 1480);
  EXPECT_EQ(c.playing, 0);
  // A gap of 501 ms restarts the tick history; the tempo stays.
  uint32_t before = c.interval;
  ke_clock_midi(&c, KE_SOURCE_USB, 0xF8, 1480 + 501);
  EXPECT_EQ(c.tick_count, 1);
  EXPECT_EQ(c.interval, before);
}

TEST(MidiClock, BeatSyncedAmbientRepeatsEveryPeriodOfBeats) {
  ke_clock c;
  ke_clock_init(&c);
  ke_clock_midi(&c, KE_SOURCE_USB, 0xFA, 0);
  for (uint32_t t = 0; t <= 2000; t += 20) ke_clock_midi(&c, KE_SOURCE_USB, 0xF8, t);  // 20 ms a tick
  ASSERT_EQ(c.interval, 320u);
  kc_ambient beats = ambient(KC_AMBIENT_BREATHE, 4000, 100, 0xFFFFFF, 0);
  beats.period_beats = 4;  // 4 x 24 x 20 ms = 1920 ms
  kc_ambient timed = ambient(KC_AMBIENT_BREATHE, 1920, 100, 0xFFFFFF, 0);
  ka_led_frame a, b;
  for (uint32_t now : {2000u, 2400u, 3000u, 2400u + 1920u}) {
    ke_ambient_clocked(&beats, now, &c, &a);
    ke_ambient(&timed, now, &b);
    EXPECT_EQ(hex(a), hex(b)) << now;
  }
  // Without a clock the record's own period applies.
  kc_ambient own = ambient(KC_AMBIENT_BREATHE, 4000, 100, 0xFFFFFF, 0);
  ke_ambient_clocked(&beats, 2400, nullptr, &a);
  ke_ambient(&own, 2400, &b);
  EXPECT_EQ(hex(a), hex(b));
}

TEST(MidiClock, ASecondSourceWaitsUntilTheFirstFallsSilent) {
  ke_clock c;
  ke_clock_init(&c);
  for (uint32_t t = 0; t <= 200; t += 20) ke_clock_midi(&c, KE_SOURCE_USB, 0xF8, t);
  ke_clock_midi(&c, KE_SOURCE_TRS, 0xFA, 500);
  ke_clock_midi(&c, KE_SOURCE_TRS, 0xF8, 1199);
  EXPECT_EQ(c.source, KE_SOURCE_USB);
  EXPECT_EQ(c.playing, 0);
  ke_clock_midi(&c, KE_SOURCE_TRS, 0xFA, 1200);  // 1000 ms after USB's last tick
  EXPECT_EQ(c.source, KE_SOURCE_TRS);
  EXPECT_EQ(c.playing, 1);
  // Folding a long extrapolation keeps the position.
  uint64_t before, after;
  ASSERT_TRUE(ke_clock_pos(&c, 1200 + 0x100001, &before));
  ke_clock_refresh(&c, 1200 + 0x100001);
  EXPECT_EQ(c.last_ms, 1200u + 0x100001);
  ASSERT_TRUE(ke_clock_pos(&c, 1200 + 0x100001, &after));
  EXPECT_EQ(before, after);
}

}  // namespace
