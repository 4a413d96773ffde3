// The engine's UI tick: debounced buttons, the question answered by holding the right button,
// menu actions and their refusals, the OLED's idle states, its render priority, and what the menu
// asks of the 1 kHz tick (LED level and MIDI channel screens, game mode), driven through the
// unit's entry points.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ka_app.h"
#include "unit_bench.hpp"

namespace {

using Packet = std::array<uint8_t, 4>;

struct Ui : unittest::Unit {
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  uint32_t keys = 0;
  uint8_t btn[2] = {0, 0};
  uint32_t now = 0;
  std::vector<Packet> midi;
  std::vector<unittest::Event> events;

  void step() {
    ka_tick_1khz(&app, raw, keys, now);
    if (now % 5 == 0) ka_tick_ui(&app, btn, now);
    Packet p;
    while (ka_midi_pop(&app, p.data())) midi.push_back(p);
    for (const auto& e : take_events()) events.push_back(e);
    now++;
  }
  void run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; i++) step();
  }
  // Past the start screen, with nothing noted yet.
  void home() {
    run(1600);
    clear();
  }
  void clear() {
    midi.clear();
    events.clear();
  }
  void tap(int b, uint32_t ms = 60) {
    btn[b] = 1;
    run(ms);
    btn[b] = 0;
    run(60);
  }
  // Only the UI tick, at a later time (the 1 kHz tick may be skipped).
  void ui_at(uint32_t t) {
    now = t;
    ka_tick_ui(&app, btn, t);
    for (const auto& e : take_events()) events.push_back(e);
  }
  std::vector<uint8_t> hid(std::vector<uint8_t> bytes) {
    uint8_t in[64] = {}, out[64] = {};
    in[0] = bytes[0];
    in[1] = 9;
    in[3] = (uint8_t)(bytes.size() - 1);
    std::copy(bytes.begin() + 1, bytes.end(), in + 4);
    ka_hid_request(&app, in, out);
    return std::vector<uint8_t>(out, out + 4 + out[3]);
  }
  void model(void (*edit)(kc_config&)) {
    kc_config m = app.link.live;
    edit(m);
    set_model(m);
  }
  bool oled_dark() const {
    for (uint8_t b : app.oled.px)
      if (b) return false;
    return true;
  }
  bool shows(int column, int line, const char* text, bool big = false) const {
    ko_frame t;
    std::memset(&t, 0, sizeof t);
    if (big)
      ko_text2x(&t, column, line, text, false);
    else
      ko_text(&t, column, line, text, false);
    int width = (big ? 12 : 6) * (int)std::strlen(text);
    for (int l = line; l <= line + (big ? 1 : 0); l++)
      for (int k = 0; k < width && 6 * column + k < 128; k++)
        if (app.oled.px[l * 128 + 6 * column + k] != t.px[l * 128 + 6 * column + k]) return false;
    return true;
  }
  int button_events(uint8_t index, uint16_t value) const {
    int n = 0;
    for (const auto& e : events)
      if (e.type == KD_EV_CONTROL_MOVED && e.kind == 2 && e.index == index && e.value == value) n++;
    return n;
  }
};

TEST(UiButtons, DebounceAndMenuInputs) {
  Ui u;
  u.home();
  u.tap(1, 15);  // a bounce: no input
  EXPECT_EQ(u.app.link.live.active_preset, 1);
  EXPECT_EQ(u.button_events(25, 1), 0);
  u.tap(1, 30);
  EXPECT_EQ(u.app.link.live.active_preset, 2);
  EXPECT_EQ(u.button_events(25, 1), 1);
  EXPECT_EQ(u.button_events(25, 0), 1);
  u.run(20);
  EXPECT_EQ(u.app.oled.px[128 + 20], 0xFF);  // the new preset inverted for 600 ms: the joining block
  u.run(700);
  EXPECT_EQ(u.app.oled.px[128 + 20], 0x00);
  EXPECT_TRUE(u.shows(1, 1, "2", true));
}

TEST(UiIdle, ScreenOffWakesOnlyAndDimShiftsOnceAMinute) {
  Ui off;
  off.model([](kc_config& m) {
    m.timeout_s = 30;
    m.dim_after_s = 600;
  });
  off.home();
  off.ui_at(29995);
  EXPECT_FALSE(off.app.screen_off);
  off.ui_at(30000);  // 30 s without input
  EXPECT_TRUE(off.app.screen_off);
  off.ui_at(30020);
  EXPECT_TRUE(off.oled_dark());
  off.ui_at(700000);
  EXPECT_FALSE(off.app.dimmed);  // dark, never dimmed
  off.run(1);
  off.tap(0);
  EXPECT_FALSE(off.app.screen_off);
  EXPECT_EQ(off.app.link.live.active_preset, 1);  // the press only woke the screen
  EXPECT_EQ(off.button_events(24, 1) + off.button_events(24, 0), 0);
  EXPECT_FALSE(off.oled_dark());

  Ui dim;
  dim.model([](kc_config& m) {
    m.timeout_s = 0;
    m.dim_after_s = 600;
    m.contrast = 3;
  });
  dim.home();
  EXPECT_EQ(ka_oled_contrast(&dim.app), 3);
  dim.ui_at(599995);
  EXPECT_FALSE(dim.app.dimmed);
  ko_frame bright = dim.app.oled;
  dim.ui_at(600000);
  EXPECT_TRUE(dim.app.dimmed);
  EXPECT_EQ(ka_oled_contrast(&dim.app), 1);
  std::vector<uint32_t> seen;
  for (uint32_t minute = 10; minute < 16; minute++) {
    uint32_t t = minute * 60000 + 100;
    dim.ui_at(t);
    ko_frame want = bright;
    ko_shift(&want, DIM_SHIFT[minute % 6][0], DIM_SHIFT[minute % 6][1]);
    EXPECT_EQ(std::memcmp(dim.app.oled.px, want.px, sizeof want.px), 0) << "minute " << minute;
  }
  // A quarter of the contrast while dimmed; 1 for 1 to 3, 0 stays 0.
  for (auto [contrast, want] : std::vector<std::pair<int, int>>{{128, 32}, {255, 63}, {2, 1}, {0, 0}}) {
    dim.app.link.live.contrast = (uint8_t)contrast;
    EXPECT_EQ(ka_oled_contrast(&dim.app), want) << contrast;
  }
}

TEST(UiQuestion, HoldRightOneSecondOrCancelWithLeft) {
  for (int variant = 0; variant < 3; variant++) {
    Ui u;
    u.home();
    EXPECT_EQ(u.hid({0x50, 0x01})[2], 0x0A);  // a restart into the bootloader asks first
    u.run(20);
    EXPECT_TRUE(u.shows(1, 1, "UPDATE?", true));
    if (variant == 0) {
      u.btn[1] = 1;
      u.run(1015);  // stable 20 ms after the press: 995 ms held
      EXPECT_EQ(u.app.link.confirm.state, KD_CONFIRM_WAITING);
      u.run(10);
      EXPECT_EQ(u.app.link.confirm.state, KD_CONFIRM_CONFIRMED);
      u.btn[1] = 0;
      u.run(100);
      EXPECT_EQ(u.app.link.live.active_preset, 1);  // the release was no menu input
    } else if (variant == 1) {
      u.tap(1, 500);
      EXPECT_EQ(u.app.link.confirm.state, KD_CONFIRM_WAITING);
      u.tap(0);
      EXPECT_EQ(u.app.link.confirm.state, KD_CONFIRM_CANCELLED);
      EXPECT_EQ(u.app.menu.state, KMENU_HOME);
    } else {
      // While the question shows the screen neither sleeps nor dims.
      u.app.link.live.timeout_s = 1;
      u.run(3000);
      EXPECT_FALSE(u.app.screen_off);
      EXPECT_TRUE(u.shows(1, 1, "UPDATE?", true));
    }
    EXPECT_EQ(u.button_events(25, 1), 0);
  }
}

TEST(UiQuestion, HostButtonsAnswerOnlyWhereTheImageAllows) {
  for (bool shipping : {false, true}) {
    Ui u;
    u.app.link.panel_answer = !shipping;
    u.home();
    u.hid({0x50, 0x01});
    u.run(10);
    u.hid({0x25, 0x03, 0x01, 0x01, 0x00});  // the right button held by the host
    u.run(1100);
    u.hid({0x25, 0x03, 0x01, 0x00, 0x00});
    u.run(100);
    EXPECT_EQ(u.app.link.confirm.state, shipping ? KD_CONFIRM_WAITING : KD_CONFIRM_CONFIRMED) << shipping;
  }
}

TEST(UiActions, ShippingRefusesInjectedResets) {
  for (bool shipping : {false, true}) {
    Ui u;
    u.app.link.panel_answer = !shipping;
    u.home();
    u.app.menu.state = KMENU_RESET;
    u.hid({0x25, 0x03, 0x01, 0x01, 0x00});
    u.run(2100);
    u.hid({0x25, 0x03, 0x01, 0x00, 0x00});
    u.run(100);
    bool reset = false;
    for (const auto& e : u.events) reset |= e.type == KD_EV_CONFIG_CHANGED;
    EXPECT_EQ(reset, !shipping);
    if (shipping) {
      EXPECT_EQ(u.app.menu.state, KMENU_HOME);
      EXPECT_STREQ(u.app.menu.message[0], "RESET");
      EXPECT_STREQ(u.app.menu.message[1], "use the buttons");
    } else {
      EXPECT_EQ(u.app.menu.state, KMENU_RESET_DONE);
      u.run(1000);
      EXPECT_EQ(u.app.link.reboot, 1u);
    }
  }
}

TEST(UiActions, ChannelStorePanicsOrIsRefused) {
  Ui u;
  u.home();
  u.app.menu.state = KMENU_MIDI_CH;
  u.app.menu.channel = 1;
  u.tap(0);  // 2
  u.tap(1);  // set
  EXPECT_EQ(u.app.link.live.midi_channel, 2);
  EXPECT_EQ(u.app.menu.state, KMENU_LIST);
  ASSERT_EQ(u.midi.size(), 32u);  // all notes off and all sound off on every channel
  EXPECT_EQ(u.midi[0], (Packet{0x0B, 0xB0, 123, 0}));
  EXPECT_EQ(u.midi[31], (Packet{0x0B, 0xBF, 120, 0}));

  u.app.menu.state = KMENU_MIDI_CH;
  u.app.menu.channel = 2;
  u.app.link.lock_owner = 1;  // a host write is open
  u.tap(0);
  u.tap(1);
  EXPECT_EQ(u.app.link.live.midi_channel, 2);
  EXPECT_EQ(u.app.menu.state, KMENU_HOME);
  EXPECT_STREQ(u.app.menu.message[0], "CH ERROR");
  EXPECT_STREQ(u.app.menu.message[1], "config busy: retry");
}

TEST(UiActions, PanicByBothButtonsAndRejection) {
  Ui u;
  u.home();
  u.btn[0] = u.btn[1] = 1;
  u.run(1600);
  u.btn[0] = u.btn[1] = 0;
  u.run(100);
  EXPECT_STREQ(u.app.menu.message[0], "PANIC");
  bool panic = false;
  for (const auto& e : u.events) panic |= e.type == KD_EV_PANIC;
  EXPECT_TRUE(panic);
  EXPECT_EQ(u.app.link.live.active_preset, 1);
  u.run(1500);
  std::strcpy(u.app.link.reject, "E05 line 3");
  u.run(30);
  EXPECT_TRUE(u.shows(1, 3, "REJECTED", true));
  EXPECT_TRUE(u.shows(1, 5, "E05 line 3"));
}

TEST(UiScreens, RenderPriority) {
  Ui u;
  EXPECT_TRUE(u.shows(1, 1, "KORVEN", true));  // drawn at boot, before the first tick
  u.run(100);
  EXPECT_TRUE(u.shows(1, 1, "KORVEN", true));  // the start screen
  ka_show_splash(&u.app, u.now);
  u.run(10);
  EXPECT_EQ(std::memcmp(u.app.oled.px, KO_LOGO, sizeof KO_LOGO), 0);
  EXPECT_TRUE(u.app.boot_running);
  u.tap(0);  // ends the splash and nothing else
  EXPECT_FALSE(u.app.splash_on);
  EXPECT_EQ(u.button_events(24, 1), 0);
  u.run(1500);
  // Host text shows in the home states only.
  u.hid({0x40, 0x02, 0x00, 0x01, ' ', ' ', 'H', 'i'});
  u.hid({0x41, 0x01, 'o', 'k'});
  u.run(30);
  EXPECT_TRUE(u.shows(2, 2, "Hi") == false);  // inverted from the first letter
  EXPECT_EQ(u.app.oled.px[2 * 128 + 0], 0x00);
  EXPECT_EQ(u.app.oled.px[2 * 128 + 17], 0xFF);
  EXPECT_EQ(u.app.oled.px[7 * 128 + 125], 0xFF);  // the right softkey's lit bar
  u.btn[0] = 1;
  u.run(1100);
  u.btn[0] = 0;
  u.run(60);
  EXPECT_EQ(u.app.menu.state, KMENU_LIST);
  EXPECT_TRUE(u.shows(1, 0, "MENU"));
  u.hid({0x42});
  u.app.menu.state = KMENU_HOME;
  u.run(30);
  EXPECT_TRUE(u.shows(4, 1, "Preset 1", true) || u.shows(1, 1, "1", true));
  ka_set_usb_suspended(&u.app, 1);
  u.run(10);
  EXPECT_TRUE(u.oled_dark());
  ka_set_usb_suspended(&u.app, 0);
  ka_show_update(&u.app);
  EXPECT_TRUE(u.shows(1, 3, "UPDATING", true));
}

TEST(UiMenuControls, FaderOneSetsTheLevelAndUnsetLevelsDoNotStay) {
  Ui u;
  u.home();
  u.raw[0] = 1000;
  u.run(50);
  u.clear();
  u.app.menu.state = KMENU_LED_LEVEL;
  u.run(10);
  u.raw[0] = 1070;  // less than 1/50 of the range
  u.run(20);
  EXPECT_EQ(u.app.level_preview, -1);
  u.raw[0] = 2048;
  u.run(20);
  EXPECT_EQ(u.app.level_preview, 2048 * 100 / 4095);
  EXPECT_TRUE(u.midi.empty());  // fader 1 sends nothing while the screen shows
  for (const auto& e : u.events) EXPECT_FALSE(e.type == KD_EV_CONTROL_MOVED && e.kind == 0 && e.index == 1);
  u.run(20);
  EXPECT_TRUE(u.shows(1, 3, "50 %", true));
  u.tap(0);  // +25: 75, the fader re-anchored
  EXPECT_EQ(u.app.level_preview, 75);
  u.raw[0] = 2060;
  u.run(10);
  EXPECT_EQ(u.app.level_preview, 75);
  // Leaving without "set" gives the stored level back.
  u.btn[0] = 1;
  u.run(1100);
  u.btn[0] = 0;
  u.run(60);
  EXPECT_EQ(u.app.menu.state, KMENU_HOME);
  EXPECT_EQ(u.app.level_preview, -1);
  EXPECT_EQ(u.app.link.live.brightness, 60);
  // Then fader 1 waits for pickup at the value it last sent.
  u.clear();
  u.raw[0] = 3500;
  u.run(30);
  EXPECT_TRUE(u.midi.empty());
  u.raw[0] = 500;  // passes the value sent before the screen opened
  u.run(30);
  EXPECT_FALSE(u.midi.empty());
}

TEST(UiMenuControls, KnobOnePicksTheChannel) {
  Ui u;
  u.home();
  u.app.menu.state = KMENU_MIDI_CH;
  u.app.menu.channel = 1;
  u.run(10);
  u.clear();
  u.raw[4] = 4095;
  u.run(40);
  EXPECT_EQ(u.app.menu.channel, 16);
  u.raw[4] = 0;
  u.run(40);
  EXPECT_EQ(u.app.menu.channel, 1);
  EXPECT_TRUE(u.midi.empty());
  u.tap(0);  // the button moves it on: the knob must move again before it counts
  EXPECT_EQ(u.app.menu.channel, 2);
  u.raw[4] = 40;
  u.run(20);
  EXPECT_EQ(u.app.menu.channel, 2);
  u.raw[4] = 1300;
  u.run(20);
  EXPECT_EQ(u.app.menu.channel, 1300 * 16 / 4095 + 1);
  u.tap(1);
  EXPECT_EQ(u.app.link.live.midi_channel, 1300 * 16 / 4095 + 1);
}

TEST(UiMenuControls, GameModeTakesThePads) {
  Ui u;
  u.home();
  u.keys = 1u << 12;  // a momentary note pad held
  u.run(40);
  ASSERT_EQ(u.midi.size(), 1u);
  u.clear();
  u.app.menu.state = KMENU_GAME;
  kg_start(&u.app.menu.games, KG_LIGHTS, u.now);
  u.run(5);
  ASSERT_EQ(u.midi.size(), 1u);  // its note ends as the game starts
  EXPECT_EQ(u.midi[0][0], 0x08);
  u.keys = 0;
  u.run(1000);
  u.clear();
  uint16_t before = u.app.menu.games.lights.lights;
  u.keys = 1u << 5;
  u.run(20);
  EXPECT_TRUE(u.midi.empty());
  EXPECT_NE(u.app.menu.games.lights.lights, before);
  EXPECT_EQ(u.app.menu.games.lights.moves, 1);
  // The game lights the keys: the level's colour on lit cells, one amber channel key per level.
  u.run(20);
  EXPECT_EQ(u.app.leds.rgb[3 * 20 + 2], 0);
  EXPECT_GT(u.app.leds.rgb[3 * 20], 0);
  EXPECT_EQ(u.app.leds.rgb[3 * 21], 0);
  u.keys = 0;
  u.app.menu.state = KMENU_HOME;
  u.run(20);
  EXPECT_FALSE(u.app.in_game);
}

TEST(UiMidiIn, StatusLinesGaugeAndActivity) {
  Ui u;
  u.home();
  auto sysex = [&](std::vector<uint8_t> bytes) {
    uint8_t packets[100][4];
    int n = km_sysex(bytes.data(), (int)bytes.size(), packets);
    for (int i = 0; i < n; i++) ka_midi_in(&u.app, packets[i]);
  };
  sysex({0xF0, 0x7D, 0x4B, 0x01, 0x00, 'T', 'e', 's', 't', 0xF7});
  EXPECT_STREQ(u.app.menu.status[0], "Test");
  std::vector<uint8_t> long_line = {0xF0, 0x7D, 0x4B, 0x01, 0x01};
  for (int i = 0; i < 30; i++) long_line.push_back(i == 3 ? 0x09 : 'a' + i % 26);
  long_line.push_back(0xF7);
  sysex(long_line);
  EXPECT_STREQ(u.app.menu.status[1], "abc efghijklmnopqrstu");
  std::vector<uint8_t> too_long = {0xF0, 0x7D, 0x4B, 0x01, 0x00};
  for (int i = 0; i < 36; i++) too_long.push_back('x');
  too_long.push_back(0xF7);
  sysex(too_long);  // 42 bytes: ignored
  EXPECT_STREQ(u.app.menu.status[0], "Test");
  sysex({0xF0, 0x7D, 0x4B, 0x02, 0x00, 'N', 'o', 0xF7});  // not a status line
  EXPECT_STREQ(u.app.menu.status[0], "Test");
  u.run(20);
  EXPECT_TRUE(u.shows(1, 3, "Test", true));

  // The incoming-MIDI gauge, only with oled.show_midi_in; never for a CC a control of the preset sends.
  uint8_t cc_in[4] = {0x0B, 0xB2, 74, 99};
  ka_midi_in(&u.app, cc_in);
  EXPECT_EQ(u.app.menu.gauge_until, 0u);
  u.app.link.live.show_midi_in = 1;
  u.app.link.live.midi_in_channel = 3;
  ka_midi_in(&u.app, cc_in);
  EXPECT_EQ(u.app.menu.gauge.kind, KMENU_GAUGE_OTHER);
  EXPECT_EQ(u.app.menu.gauge.value, 99);
  u.run(20);
  EXPECT_TRUE(u.shows(1, 6, "in  ch 3"));
  kmenu_clear_gauge(&u.app.menu);
  uint8_t own[4] = {0x0B, (uint8_t)(0xB0 + u.app.link.live.midi_channel - 1), u.app.working.fader[0].cc, 5};
  u.app.link.live.midi_in_channel = 0;
  ka_midi_in(&u.app, own);
  EXPECT_EQ(u.app.menu.gauge_until, 0u);
  uint8_t bend[4] = {0x0E, 0xE0, 0x00, 0x40};
  ka_midi_in(&u.app, bend);
  EXPECT_EQ(u.app.menu.gauge.letter, 'B');
  EXPECT_EQ(u.app.menu.gauge.value, 8192);

  // The activity dot for MIDI the unit sends.
  u.run(200);
  EXPECT_EQ(u.app.menu.dot_until, 0u);
  u.keys = 1u << 12;
  u.run(30);
  EXPECT_NE(u.app.menu.dot_until, 0u);
  EXPECT_EQ(u.app.menu.gauge.kind, KMENU_GAUGE_KEY);  // a pad's note takes the gauge
  EXPECT_EQ(u.app.menu.gauge.letter, 'N');
  EXPECT_EQ(u.app.menu.gauge.number, 36);
  u.run(20);
  EXPECT_EQ(u.app.oled.px[6 * 128 + 120] & 0xE0, 0xE0);  // y 53-55 at x 119-121
}

TEST(UiCalibration, FromTheMenuIntoTheStoredText) {
  Ui u;
  u.home();
  u.app.menu.state = KMENU_LIST;
  u.app.menu.item = 2;
  for (int i = 0; i < 4; i++) u.raw[i] = 100;
  u.tap(1);  // CALIBRATE: faders at the bottom
  ASSERT_TRUE(u.app.cal_running);
  EXPECT_TRUE(u.app.link.calibrating);
  u.run(100);
  u.tap(1);
  for (int i = 0; i < 4; i++) u.raw[i] = 3900;
  u.run(100);
  u.tap(1);  // faders saved, knobs start
  EXPECT_EQ(u.app.link.cal.kind, 1);
  for (int i = 4; i < 8; i++) u.raw[i] = 60;
  u.run(100);
  u.tap(1);
  for (int i = 4; i < 8; i++) u.raw[i] = 2000;
  u.run(100);
  u.tap(1);
  for (int i = 4; i < 8; i++) u.raw[i] = 4000;
  u.run(100);
  u.tap(1);
  EXPECT_FALSE(u.app.cal_running);
  EXPECT_FALSE(u.app.link.calibrating);
  EXPECT_EQ(u.app.menu.state, KMENU_HOME);
  EXPECT_STREQ(u.app.menu.message[0], "CAL SAVED");
  size_t n = 0;
  const char* stored = (const char*)kd_text(&u.app.link, &n);
  std::string text(stored, n);
  EXPECT_NE(text.find("[[calibration.fader]]"), std::string::npos);
  EXPECT_NE(text.find("raw_max = 3900"), std::string::npos);
  EXPECT_NE(text.find("raw_center = 2000"), std::string::npos);

  // Faders left alone are refused.
  Ui r;
  r.home();
  r.app.menu.state = KMENU_LIST;
  r.app.menu.item = 2;
  r.tap(1);
  for (int step = 0; step < 5; step++) {
    if (step == 2)
      for (int i = 4; i < 8; i++) r.raw[i] = 60;
    if (step == 3)
      for (int i = 4; i < 8; i++) r.raw[i] = 2000;
    if (step == 4)
      for (int i = 4; i < 8; i++) r.raw[i] = 4000;
    r.run(100);
    r.tap(1);
  }
  EXPECT_STREQ(r.app.menu.message[0], "CAL ERROR");
  EXPECT_STREQ(r.app.menu.message[1], "refused F:F P:00");
}

}  // namespace
