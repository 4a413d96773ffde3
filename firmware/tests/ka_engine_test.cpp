#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ka_app.h"
#include "kk_keys.h"
#include "unit_bench.hpp"

namespace {

using Packet = std::array<uint8_t, 4>;

struct Timed {
  uint32_t t;
  Packet p;
};

// Drives the unit millisecond by millisecond with a script of raw values and key bits, draining its queues.
struct Bench {
  unittest::Unit unit;
  ka_app& app = unit.app;
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  uint32_t keys = 0;
  uint32_t now = 0;
  std::vector<Timed> midi;
  std::vector<std::pair<uint32_t, unittest::Event>> events;
  std::vector<std::array<uint8_t, 8>> kbd;

  void set_model(const kc_config& m) { unit.set_model(m); }
  void run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; i++) {
      ka_tick_1khz(&app, raw, keys, now);
      Packet p;
      while (ka_midi_pop(&app, p.data())) midi.push_back({now, p});
      for (const auto& e : unit.take_events()) events.push_back({now, e});
      std::array<uint8_t, 8> r;
      while (ka_kbd_pop(&app, r.data())) kbd.push_back(r);
      now++;
    }
  }
  void clear() {
    midi.clear();
    events.clear();
    kbd.clear();
  }
};

TEST(Engine, TappingAPadSendsItsNoteAfterTheDebounce) {
  Bench b;
  b.run(100);
  b.clear();
  b.keys = 1u << 12;  // pad:4:1, note 36 in the factory layout
  b.run(50);
  b.keys = 0;
  b.run(50);
  ASSERT_EQ(b.midi.size(), 2u);
  EXPECT_EQ(b.midi[0].t, 104u);
  EXPECT_EQ(b.midi[0].p, (Packet{0x09, 0x90, 36, 127}));
  EXPECT_EQ(b.midi[1].t, 154u);
  EXPECT_EQ(b.midi[1].p, (Packet{0x08, 0x80, 36, 0}));
  ASSERT_EQ(b.events.size(), 2u);
  EXPECT_EQ(b.events[0].first, 104u);
  EXPECT_EQ(b.events[0].second.kind, KA_KIND_KEY);
  EXPECT_EQ(b.events[0].second.index, 12);
  EXPECT_EQ(b.events[0].second.value, 1);
  EXPECT_EQ(b.events[1].second.value, 0);

  // A bounce shorter than the debounce does nothing.
  b.clear();
  b.keys = 1u << 3;
  b.run(4);
  b.keys = 0;
  b.run(20);
  EXPECT_TRUE(b.midi.empty());
}

std::vector<int> ccs(const Bench& b, uint8_t number) {
  std::vector<int> out;
  for (const auto& m : b.midi)
    if ((m.p[0] & 15) == 0x0B && m.p[2] == number) out.push_back(m.p[3]);
  return out;
}

TEST(Engine, FaderToMidScaleEndsAtTheHysteresisValue) {
  Bench b;
  b.run(20);
  for (int raw = 0; raw <= 2048; raw += 8) {
    b.raw[0] = (uint16_t)raw;
    b.run(1);
  }
  b.run(100);
  std::vector<int> sent = ccs(b, 16);
  ASSERT_GT(sent.size(), 10u);
  for (size_t i = 1; i < sent.size(); i++) EXPECT_GT(sent[i], sent[i - 1]);
  // The held position trails the input by the hysteresis (15 counts on a 4095 window).
  kf_params p;
  kf_params_fader(&p, &b.app.link.live, &b.app.working.fader[0], 0, 4095);
  EXPECT_EQ(sent.back(), kf_map((uint16_t)(2048 - kf_hysteresis(&p)), &p));
  EXPECT_EQ(sent.back(), 63);
  const unittest::Event& last = b.events.back().second;
  EXPECT_EQ(last.kind, KA_KIND_FADER);
  EXPECT_EQ(last.index, 1);
  EXPECT_EQ(last.value, 63);
  EXPECT_EQ(last.full, 127);
}

TEST(Engine, MappingVariants) {
  Bench b;
  kc_config m = b.app.link.live;
  m.preset[0].fader[1].min = 100;
  m.preset[0].fader[1].max = 20;
  m.preset[0].fader[1].max_given = 1;
  m.preset[0].pot[0].mode = KC_POT_BIPOLAR;
  b.set_model(m);
  b.run(20);
  b.raw[1] = 4095;
  b.raw[4] = 4095;
  b.run(50);
  b.raw[1] = 0;
  b.raw[4] = 2047;
  b.run(100);
  EXPECT_EQ(ccs(b, 17).back(), 100);  // inverted range: the bottom sends the minimum
  b.raw[1] = 4095;
  b.run(100);
  EXPECT_EQ(ccs(b, 17).back(), 20);
  EXPECT_EQ(ccs(b, 20).back(), 64);  // bipolar knob at its centre

  // Preset 3 is 14-bit: MSB then LSB.
  b.clear();
  m.active_preset = 3;
  b.set_model(m);
  b.raw[0] = 0;
  b.run(20);
  b.raw[0] = 4095;
  b.run(100);
  ASSERT_GE(b.midi.size(), 2u);
  const Packet& msb = b.midi[b.midi.size() - 2].p;
  const Packet& lsb = b.midi.back().p;
  EXPECT_EQ(msb, (Packet{0x0B, 0xB0, 16, 127}));
  EXPECT_EQ(lsb, (Packet{0x0B, 0xB0, 48, 127}));
}

// The engine's mappers against mappers run directly every millisecond on the same readings, records and
// calibration: long steady readings (where the engine leaves a settled mapper alone) broken by changes
// of the reading, of a record, of the calibration or of the ADC filter while the reading stays.
TEST(Engine, SteadyMappersFollowEveryChangeAsIfRunEachMillisecond) {
  Bench b;
  kc_config m = b.app.link.live;
  m.preset[0].fader[2].resolution = KC_RES_14BIT;  // the smoother settles slowly
  b.set_model(m);
  b.run(5);
  kf_state ref[KA_CONTROLS];
  std::memcpy(ref, b.app.mappers, sizeof ref);
  kc_config& live = b.app.link.live;
  struct Step {
    uint32_t at;
    const char* what;
    void (*apply)(Bench&, kc_config&);
  };
  const Step steps[] = {
      {100, "readings", [](Bench& x, kc_config&) { x.raw[0] = 3000, x.raw[2] = 2500, x.raw[5] = 4095; }},
      {400, "invert", [](Bench&, kc_config& l) { l.preset[0].fader[0].invert = 1; }},
      {700, "output range", [](Bench&, kc_config& l) { l.preset[0].pot[1].c.min = 10; }},
      {800, "knob mode", [](Bench&, kc_config& l) { l.preset[0].pot[1].mode = KC_POT_BIPOLAR; }},
      {900, "knob at its bottom", [](Bench& x, kc_config&) { x.raw[5] = 0; }},
      {950, "dead centre", [](Bench&, kc_config& l) { l.preset[0].pot[1].dead_center = 100; }},
      {1000, "calibration", [](Bench&, kc_config& l) {
         l.fader_cal[0] = kc_fader_cal{1, 200, 2900, 4};
       }},
      {1300, "pot centre", [](Bench&, kc_config& l) {
         l.pot_cal[1] = kc_pot_cal{1, 0, 4095, 3000, 10, 1};
       }},
      {1400, "pot window", [](Bench&, kc_config& l) {
         l.pot_cal[2] = kc_pot_cal{1, 300, 3800, 0, 0, 0};
       }},
      {1500, "filter", [](Bench& x, kc_config&) { ka_set_adc_filtered(&x.app, 1); }},
      {1800, "reading", [](Bench& x, kc_config&) { x.raw[0] = 0; }},
      {1900, "fader range", [](Bench&, kc_config& l) {
         l.preset[0].fader[0].max = 100;
         l.preset[0].fader[0].max_given = 1;
       }},
      {2100, "filter off", [](Bench& x, kc_config&) { ka_set_adc_filtered(&x.app, 0); }},
  };
  size_t next = 0;
  for (uint32_t t = 0; t < 2400; t++) {
    if (next < sizeof steps / sizeof steps[0] && t == steps[next].at) steps[next++].apply(b, live);
    b.run(1);
    for (unsigned c = 0; c < KA_CONTROLS; c++) {
      bool knob = c >= KC_FADERS;
      unsigned j = knob ? c - KC_FADERS : c;
      kf_params p;
      int32_t v;
      bool moved;
      if (knob) {
        kf_params_pot(&p, &live, &b.app.working.pot[j].c, j, b.app.link.adc_max);
        if (b.app.adc_filtered) p.averaging = 1;
        moved = kf_update_pot(&ref[c], b.raw[c], &p, &b.app.working.pot[j], &live.pot_cal[j], &v);
      } else {
        kf_params_fader(&p, &live, &b.app.working.fader[j], j, b.app.link.adc_max);
        if (b.app.adc_filtered) p.averaging = 1;
        moved = kf_update(&ref[c], b.raw[c], &p, &v);
      }
      if (moved || ref[c].travel) ref[c].travel = 0;
      ASSERT_EQ(std::memcmp(&ref[c], &b.app.mappers[c], sizeof ref[c]), 0)
          << "control " << c << " at " << t << " ms, after " << (next ? steps[next - 1].what : "start");
    }
  }
  // The changes reached the MIDI output while the readings stood still: fader 1 at 0, inverted, then
  // with a lower top; knob 2
  // at its bottom from 10, then with a dead centre over its whole travel at its centre, then with its
  // centre calibrated higher at the bottom again.
  std::vector<int> fader = ccs(b, 16);
  ASSERT_GE(fader.size(), 2u);
  EXPECT_EQ(std::vector<int>(fader.end() - 2, fader.end()), (std::vector<int>{127, 100}));
  std::vector<int> knob = ccs(b, 21);
  ASSERT_GE(knob.size(), 3u);
  EXPECT_EQ(std::vector<int>(knob.end() - 3, knob.end()), (std::vector<int>{10, 69, 10}));
}

TEST(Engine, PresetChangeClosesZonesFirst) {
  Bench b;
  kc_config m = b.app.link.live;
  kc_extra zone{};
  zone.mode = 0;
  zone.number = 70;
  zone.velocity = 100;
  zone.direction = 1;
  zone.min = 0;
  zone.max = 50;
  zone.curve = -128;
  m.extra[0] = zone;
  m.extra_count = 1;
  m.preset[0].fader[0].first_extra = 0;
  m.preset[0].fader[0].extra_count = 1;
  b.set_model(m);
  b.run(20);
  b.raw[0] = 100;
  b.run(50);
  b.raw[0] = 400;
  b.run(50);
  bool opened = false;
  for (const auto& x : b.midi) opened |= x.p == Packet{0x09, 0x90, 70, 100};
  EXPECT_TRUE(opened);
  b.clear();
  b.app.link.live.active_preset = 2;
  b.run(5);
  ASSERT_FALSE(b.midi.empty());
  EXPECT_EQ(b.midi.front().p, (Packet{0x08, 0x80, 70, 0}));
}

TEST(Engine, KeyboardQueueCollapsesToTheHeldKeys) {
  Bench b;
  kc_config m = b.app.link.live;
  m.keyboard_enabled = 1;
  kc_key& k = m.preset[0].key[0];
  k.mode = KC_KEY_KEYBOARD;
  k.keystroke_given = 1;
  k.key_modifiers = 0x01;
  k.key_usage = 6;
  b.set_model(m);
  b.run(10);
  // Fill without draining.
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  for (uint32_t t = 0; t < 40; t++) {
    ka_tick_1khz(&b.app, raw, (t / 6) % 2 ? 1u : 0u, b.now++);
  }
  ka_tick_1khz(&b.app, raw, 1u, b.now++);
  for (int i = 0; i < 40; i++) ka_tick_1khz(&b.app, raw, 1u, b.now++);
  EXPECT_LE(b.app.kbd_count, 32);
  uint8_t r[8];
  int n = 0;
  while (ka_kbd_pop(&b.app, r)) n++;
  EXPECT_GT(n, 0);
  EXPECT_EQ(r[0], 0x01);  // ctrl+c still held
  EXPECT_EQ(r[2], 6);
}

TEST(Engine, TypingPressesAndReleasesEachCharacter) {
  Bench b;
  kc_config m = b.app.link.live;
  m.keyboard_enabled = 1;
  const char text[] = "Hi";
  memcpy(m.pool, text, 2);
  m.pool_used = 2;
  kc_key& k = m.preset[0].key[1];
  k.mode = KC_KEY_KEYBOARD;
  k.text_at = 0;
  k.text_len = 2;
  b.set_model(m);
  b.run(10);
  b.clear();
  b.keys = 2;
  b.run(30);
  ASSERT_EQ(b.kbd.size(), 4u);
  EXPECT_EQ(b.kbd[0][0], 0x02);
  EXPECT_EQ(b.kbd[0][2], 11);  // H
  EXPECT_EQ(b.kbd[1][2], 0);
  EXPECT_EQ(b.kbd[2][2], 12);  // i
}

TEST(Engine, UsbStateAndPanic) {
  Bench b;
  kc_config m = b.app.link.live;
  m.keyboard_enabled = 1;
  b.set_model(m);
  b.run(10);
  b.clear();
  ka_set_usb_mounted(&b.app, 0);
  EXPECT_EQ(b.app.kbd_count, 0);
  ka_set_usb_mounted(&b.app, 1);
  EXPECT_EQ(b.app.kbd_count, 1);  // an all-keys-up report
  ka_set_usb_suspended(&b.app, 1);
  EXPECT_EQ(b.app.kbd_count, 0);
  EXPECT_EQ(b.app.led_supply_off, 1);
  ka_set_usb_suspended(&b.app, 0);
  EXPECT_EQ(b.app.led_supply_off, 0);

  ka_panic(&b.app);
  b.run(1);
  int offs = 0;
  for (const auto& x : b.midi) offs += x.p[2] == 123 || x.p[2] == 120;
  EXPECT_EQ(offs, 32);
  EXPECT_EQ(b.events.back().second.type, KD_EV_PANIC);
}

TEST(Engine, TrsInputWithRunningStatus) {
  Bench b;
  std::vector<Packet> got;
  for (int byte : {0x90, 0x3C, 0x40, 0x3C, 0x00, 0xB2, 7, 100, 10, 20}) {
    Packet p;
    if (ka_trs_rx(&b.app, (uint16_t)byte, p.data())) got.push_back(p);
  }
  EXPECT_EQ(got, (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x40}, {0x09, 0x90, 0x3C, 0x00}, {0x0B, 0xB2, 7, 100},
                                       {0x0B, 0xB2, 10, 20}}));
  Packet p;
  ka_trs_rx(&b.app, 0xF0, p.data());
  b.run(600);
  EXPECT_TRUE(ka_trs_sysex_cut(&b.app));
}

TEST(Engine, TickGapsAreCounted) {
  unittest::Unit unit(false);
  ka_app* app = &unit.app;
  uint16_t raw[8] = {};
  ka_tick_1khz(app, raw, 0, 10);
  ka_tick_1khz(app, raw, 0, 13);
  EXPECT_EQ(app->link.diag.now_jumps, 1u);
  EXPECT_EQ(app->link.diag.now_jump_max_ms, 3);
  ka_tick_1khz(app, raw, 0, 70013);
  EXPECT_EQ(app->link.diag.now_jump_max_ms, 65535);
}

// The CC pins as a sink reads them: an open pin floats some 100 mV above ground, so anything under
// the default band counts as open and the other pin alone decides.
TEST(Engine, CcClassBandsAndOpenPins) {
  struct Case {
    uint16_t a, b;
    uint8_t want;
  };
  const Case cases[] = {
      {0, 0, 0},        {100, 100, 0},   {249, 0, 0},      {250, 0, 1},      {610, 0, 1},
      {611, 0, 0},      {699, 0, 0},     {700, 0, 2},      {1160, 0, 2},     {1161, 0, 0},
      {1309, 0, 0},     {1310, 0, 3},    {2040, 0, 3},     {2041, 0, 0},     {0, 1500, 3},
      {100, 1500, 3},   {1500, 100, 3},  {249, 900, 2},    {200, 400, 1},    {250, 1500, 1},
      {400, 900, 1},    {1500, 900, 2},  {650, 1500, 0},   {3000, 0, 0},     {249, 249, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ka_cc_classify(c.a, c.b), c.want) << c.a << " mV and " << c.b << " mV";
}

// On a 3 A port the LED limit rises to 800 mA, with the open pin's stray voltage as a real unit reads it.
TEST(Engine, OpenCcPinStillGivesTheHighBudget) {
  unittest::Unit unit(false);
  ka_app* app = &unit.app;
  kc_config m = app->link.live;
  m.current_budget_ma = 1000;
  unit.set_model(m);
  ka_set_usb_cc(app, ka_cc_classify(100, 1500));
  EXPECT_EQ(ka_led_budget_ma(app), 800);
}

}  // namespace

namespace {

TEST(Engine, KeyboardQueueHoldsThirtyTwoReportsThenCollapses) {
  Bench b;
  kc_config m = b.app.link.live;
  m.keyboard_enabled = 1;
  kc_key& k = m.preset[0].key[0];
  k.mode = KC_KEY_KEYBOARD;
  k.keystroke_given = 1;
  k.key_modifiers = 0x01;
  k.key_usage = 6;
  b.set_model(m);
  b.run(10);
  // Every debounced edge of the key queues one report; nothing is drained.
  uint32_t keys = 0;
  auto edge = [&] {
    keys ^= 1u;
    for (int i = 0; i < 6; i++) ka_tick_1khz(&b.app, b.raw, keys, b.now++);
  };
  while (b.app.kbd_count < 32) {
    uint16_t before = b.app.kbd_count;
    edge();
    ASSERT_EQ(b.app.kbd_count, before + 1);
  }
  edge();  // the 33rd: one report of what is held now
  ASSERT_EQ(b.app.kbd_count, 1);
  uint8_t r[8];
  ASSERT_TRUE(ka_kbd_pop(&b.app, r));
  EXPECT_EQ(r[0], keys ? 0x01 : 0x00);
  EXPECT_EQ(r[2], keys ? 6 : 0);
}

TEST(Engine, TrsSysexIsCutAfterFiveHundredQuietMilliseconds) {
  Bench b;
  b.run(10);
  uint8_t p[4];
  ka_trs_rx(&b.app, 0xF0, p);
  ka_trs_rx(&b.app, 0x01, p);
  b.run(499);
  EXPECT_FALSE(ka_trs_sysex_cut(&b.app));
  b.run(1);
  EXPECT_TRUE(ka_trs_sysex_cut(&b.app));
  EXPECT_FALSE(ka_trs_sysex_cut(&b.app));
}

}  // namespace
