// The engine's LEDs: when the frame is rendered, what layers it shows and what lets go of host and
// feedback colours, driven through the unit's entry points.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "ka_app.h"
#include "unit_bench.hpp"

namespace {

using Packet = std::array<uint8_t, 4>;

kc_rgb rgb(uint32_t hex) {
  return {(uint8_t)(hex >> 16), (uint8_t)(hex >> 8), (uint8_t)hex};
}

// Ticks start at 1000, so that every render shows as a new render time.
struct Lights : unittest::Unit {
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  uint32_t keys = 0;
  uint32_t now = 1000;
  std::vector<uint32_t> renders;

  void run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; i++) {
      uint32_t before = app.last_led_render;
      ka_tick_1khz(&app, raw, keys, now);
      if (app.last_led_render != before) renders.push_back(now);
      Packet p;
      while (ka_midi_pop(&app, p.data())) {
      }
      take_events();
      now++;
    }
  }
  std::string led(int i) const {
    char b[8];
    std::snprintf(b, sizeof b, "%02X%02X%02X", app.leds.rgb[3 * i], app.leds.rgb[3 * i + 1],
                  app.leds.rgb[3 * i + 2]);
    return b;
  }
  std::vector<uint8_t> hid(std::vector<uint8_t> bytes) {
    uint8_t in[64] = {}, out[64] = {};
    in[0] = bytes[0];
    in[1] = 7;
    in[3] = (uint8_t)(bytes.size() - 1);
    std::copy(bytes.begin() + 1, bytes.end(), in + 4);
    EXPECT_TRUE(ka_hid_request(&app, in, out));
    return std::vector<uint8_t>(out, out + 4 + out[3]);
  }
  void midi(const Packet& p) { ka_midi_in(&app, p.data()); }
};

const std::string kIdle = "4C4C4C";

TEST(EngineLights, RefreshRule) {
  Lights quiet;
  EXPECT_EQ(quiet.led(0), kIdle);  // rendered at load
  quiet.run(160);
  EXPECT_EQ(quiet.renders, (std::vector<uint32_t>{1000, 1050, 1100, 1150}));  // nothing moves: every 50 ms

  Lights ambient;
  kc_config m = ambient.app.link.live;
  m.preset[0].ambient.kind = KC_AMBIENT_BREATHE;
  ambient.set_model(m);
  ambient.run(81);
  EXPECT_EQ(ambient.renders, (std::vector<uint32_t>{1000, 1020, 1040, 1060, 1080}));
  EXPECT_EQ(ambient.app.link.diag.frame_gap_max_ms, 20);
  ambient.now += 33;  // a stalled millisecond
  ambient.run(1);
  EXPECT_EQ(ambient.renders.back(), 1114u);
  EXPECT_EQ(ambient.app.link.diag.frame_gap_max_ms, 34);

  Lights ripple;
  m = ripple.app.link.live;
  m.local_press = KC_LOCAL_HOLD;
  m.preset[0].effect.kind = KC_EFFECT_RIPPLE;
  m.preset[0].effect.decay_ms = 100;
  ripple.set_model(m);
  ripple.run(10);
  ripple.renders.clear();
  ripple.keys = 1;
  ripple.run(160);
  // Pressed at 1014 after the debounce; the ripple animates every 10 ms, the render at 1114 shows
  // it ended, then every 50 ms again.
  EXPECT_EQ(ripple.renders,
            (std::vector<uint32_t>{1014, 1024, 1034, 1044, 1054, 1064, 1074, 1084, 1094, 1104, 1114, 1164}));
  EXPECT_EQ(ripple.app.link.diag.frame_gap_max_ms, 10);
}

TEST(EngineLights, HostCommandsShowAtTheNextTick) {
  Lights u;
  u.run(5);
  EXPECT_EQ(u.hid({0x30, 1, 0, 0xFF, 0, 0}), (std::vector<uint8_t>{0x30, 7, 0, 0}));
  u.run(1);
  EXPECT_EQ(u.led(0), "990000");
  EXPECT_EQ(u.renders.back(), 1005u);
  u.hid({0x34, 100});
  u.run(1);
  EXPECT_EQ(u.led(0), "FF0000");
  EXPECT_EQ(u.led(1), "808080");
  u.hid({0x32});
  u.run(1);
  EXPECT_EQ(u.led(0), kIdle);

  // A report whose length byte exceeds 60 gets BadLength with its command and sequence.
  uint8_t in[64] = {0x30, 9, 0, 61}, out[64] = {};
  EXPECT_TRUE(ka_hid_request(&u.app, in, out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x30, 9, 2, 0}));
}

// With `flash`, a held key that shows a host colour lights its pressed colour only for led.local_press_ms
// after its own press: two keys pressed 60 ms apart close their windows 60 ms apart.
TEST(EngineLights, EachHeldKeyHasItsOwnFlashWindow) {
  Lights u;
  kc_config m = u.app.link.live;
  m.local_press = KC_LOCAL_FLASH;
  m.local_press_ms = 100;
  m.host_control = 1;
  m.host_timeout_ms = 0;
  u.set_model(m);
  u.run(5);
  for (uint8_t led : {2, 5, 9}) kl_host_set(&u.app.link.leds, led, 0xFF0000, u.now);  // blue
  u.keys = 1u << 2;
  u.run(60);
  u.keys |= 1u << 5;
  u.run(60);  // key 2's window closed 100 ms after its press, key 5's is open
  const std::string host = "000099", pressed = u.led(5);
  EXPECT_EQ(u.led(2), host);
  EXPECT_NE(pressed, host);
  EXPECT_EQ(u.led(9), host);  // not pressed
  u.run(60);
  EXPECT_EQ(u.led(5), host);
}

TEST(EngineLights, SuspendedUnitShowsBlack) {
  Lights u;
  u.run(5);
  ka_set_usb_suspended(&u.app, 1);
  u.run(1);
  for (int i = 0; i < 24; i++) EXPECT_EQ(u.led(i), "000000") << i;
  EXPECT_EQ(u.app.led_ma, 12);
  ka_set_usb_suspended(&u.app, 0);
  u.run(1);
  EXPECT_EQ(u.led(23), kIdle);
  EXPECT_EQ(u.app.led_ma, 62);
}

TEST(EngineLights, FeedbackAndHostColoursLetGo) {
  const Packet on = {0x09, 0x90, 48, 127};  // pad:1:1 on the unit's channel
  struct Case {
    const char* what;
    void (*act)(Lights&);
    bool host_released;
  };
  const Case cases[] = {
      {"preset change", [](Lights& u) { u.app.link.live.active_preset = 2; }, false},
      {"shift", [](Lights& u) { u.keys = 1u << 23; }, false},
      {"unmount", [](Lights& u) { ka_set_usb_mounted(&u.app, 0); }, true},
      {"suspend", [](Lights& u) { ka_set_usb_suspended(&u.app, 1); }, false},
      {"panic", [](Lights& u) { ka_panic(&u.app); }, true},
  };
  for (const Case& c : cases) {
    Lights u;
    kc_config m = u.app.link.live;
    m.preset[0].key[23].mode = KC_KEY_SHIFT;
    m.preset[0].key[23].shift_preset = 1;
    u.set_model(m);
    u.run(5);
    u.midi(on);
    u.hid({0x30, 1, 5, 0, 0xFF, 0});
    u.run(1);
    ASSERT_EQ(u.app.feedback.lit, 1u) << c.what;
    EXPECT_EQ(u.led(0), "004C99") << c.what;
    c.act(u);
    u.run(10);
    EXPECT_EQ(u.app.feedback.claimed, 0u) << c.what;
    EXPECT_EQ(u.app.link.leds.active == 0, c.host_released) << c.what;
  }
}

TEST(EngineLights, LightPresetByProgrammeChange) {
  Lights u;
  kc_config m = u.app.link.live;
  m.light_channel = 16;
  for (auto& k : m.preset[2].key) k.idle = rgb(0x0000FF);
  u.set_model(m);
  u.run(5);
  u.midi({0x0C, 0xCF, 2, 0});  // programme 2 on channel 16: light preset 3
  u.run(1);
  EXPECT_EQ(u.app.light_preset, 3);
  EXPECT_EQ(u.led(7), "000099");
  EXPECT_EQ(u.app.link.live.active_preset, 1);  // the controls stay on preset 1
  u.midi({0x0C, 0xCE, 0, 0});                   // another channel: ignored
  u.run(1);
  EXPECT_EQ(u.app.light_preset, 3);
  u.midi({0x0C, 0xCF, 9, 0});
  u.run(1);
  EXPECT_EQ(u.app.light_preset, 0);
  EXPECT_EQ(u.led(7), kIdle);
}

TEST(EngineLights, ShiftKeysShowPressedWhileHeld) {
  Lights u;
  kc_config m = u.app.link.live;
  m.local_press = KC_LOCAL_OFF;
  m.preset[0].key[20].mode = KC_KEY_SHIFT;
  m.preset[0].key[20].shift_preset = 2;
  m.preset[0].key[20].shift_keys = 0;  // keys keep preset 1's colours
  m.preset[0].key[20].pressed = rgb(0x00FF00);
  u.set_model(m);
  u.keys = 1u << 20 | 1u << 0;
  u.run(20);
  EXPECT_EQ(u.led(20), "009900");
  EXPECT_EQ(u.led(0), kIdle);  // local_press off
  u.keys = 0;
  u.run(20);
  EXPECT_EQ(u.led(20), kIdle);
}

TEST(EngineLights, DemoShowsTheShowcaseAndItsRipples) {
  Lights u;
  u.app.demo_override = 1;
  u.run(3001);
  ka_led_frame want;
  ASSERT_TRUE(ke_ambient(&DEMO_LIGHT, 4000, &want));
  // Scene 0 at 60 %: the ambient alone, scaled.
  for (int i = 0; i < KL_FRAME_BYTES; i++) ASSERT_EQ(u.app.leds.rgb[i], want.rgb[i] * 60 / 100) << i;
  // A press starts the scene's ripple although preset 1 has no effect.
  u.keys = 1u << 5;
  u.run(25);
  ASSERT_EQ(u.app.press.count, 1);
  EXPECT_GT(u.app.effects_layer.rgb[15] + u.app.effects_layer.rgb[16] + u.app.effects_layer.rgb[17], 0);
}

TEST(EngineLights, LevelScreenTestPattern) {
  Lights u;
  u.app.menu.state = KMENU_LED_LEVEL;  // the screen opens at the next tick
  u.run(1);
  u.app.level_preview = 100;
  u.run(1060);
  EXPECT_EQ(u.led(0), "000000");  // column 1 blinks off during 0-119 ms of every 2 s
  EXPECT_EQ(u.led(17), "FF8C28");
  EXPECT_EQ(u.led(22), "28C8AA");
  EXPECT_EQ(u.led(15), "3C6EFF");
  u.run(70);
  // White comes back: each LED held under its limit (237), then the frame under the budget, 300 mA
  // without a USB-C current class.
  EXPECT_EQ(u.led(16), "D6D6D6");
  EXPECT_EQ(u.led(1), "E77E24");
  EXPECT_EQ(u.app.led_ma, 298);
}

TEST(EngineLights, BootAnimationRunsOnceThenTheKeysReturn) {
  Lights u;
  u.app.boot_running = 1;
  u.app.boot_start = 1150;
  u.run(100);
  EXPECT_EQ(u.led(0), "000000");
  u.run(660);  // rendered 600 ms into the animation
  ka_led_frame want;
  ke_boot(600, &want);
  for (int i = 0; i < KL_FRAME_BYTES; i++) ASSERT_EQ(u.app.leds.rgb[i], want.rgb[i] * 60 / 100) << i;
  u.run(1000);
  EXPECT_EQ(u.app.boot_running, 0);
  EXPECT_EQ(u.led(0), kIdle);
}

TEST(EngineLights, UsbMidiClockAndActivity) {
  Lights u;
  u.run(10);
  uint32_t before = u.app.link.last_activity_ms;
  u.midi({0x0F, 0xF8, 0, 0});
  EXPECT_EQ(u.app.link.last_activity_ms, before);  // the clock follows no input yet
  u.run(20);
  for (int i = 1; i < 30; i++) {
    u.midi({0x0F, 0xF8, 0, 0});
    u.run(20);
  }
  EXPECT_EQ(u.app.clock.source, KE_SOURCE_USB);
  EXPECT_EQ(u.app.clock.interval, 320u);
  EXPECT_EQ(u.app.link.last_activity_ms, 1589u);  // clock ticks count once the clock follows USB
  u.midi({0x0F, 0xFE, 0, 0});                     // active sensing never does
  EXPECT_EQ(u.app.link.last_activity_ms, 1589u);
}

}  // namespace
