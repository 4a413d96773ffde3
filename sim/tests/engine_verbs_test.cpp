// The engine's console verbs on a fresh world of their own, driven without the program around it; every
// step is the harness's own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include "../src/engine_verbs.c"
}
#include "fresh_world.hpp"

namespace {

// The descriptors open in this process.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

struct Sim : simtest::FreshWorld {
  sim_engine& e() { return w->engine; }
  ka_app* app() { return &w->unit.app; }
  uint32_t now() const { return w->clock.now; }

  void run(int ms) {
    for (int i = 0; i < ms; i++) engine_step_ms(w);
  }
  void verb(const char* line) { EXPECT_EQ(engine_verb(w, line), 1) << line; }
  void verb(const std::string& line) { verb(line.c_str()); }

  // The MIDI packets the unit sent since the last clear, as the log shows them.
  std::vector<std::array<uint8_t, 4>> midi() {
    std::vector<std::array<uint8_t, 4>> v;
    for (const std::string& l : lines()) {
      unsigned b[4];
      if (std::sscanf(l.c_str(), "midi %x %x %x %x", &b[0], &b[1], &b[2], &b[3]) == 4)
        v.push_back({(uint8_t)b[0], (uint8_t)b[1], (uint8_t)b[2], (uint8_t)b[3]});
    }
    return v;
  }
};

// The converter model's parts at their edges: a reading is rounded and held to 0..4095, the ripple
// follows its sine over the nanosecond clock (none for a wild frequency), the noise stays within its
// amplitude, and a ramp holds "from" before its start and "to" from its end.
TEST(EngineVerbs, ConverterModelAtItsEdges) {
  Sim s;
  sim_engine& e = s.e();
  const std::pair<double, uint16_t> clamps[] = {{-5, 0}, {NAN, 0},        {0.49, 0},     {0.5, 1},
                                                {1, 1},  {4094.4, 4094}, {4095, 4095}, {4096, 4095}};
  for (auto [v, want] : clamps) EXPECT_EQ(clamp_raw(v), want) << v;

  e.ripple_amp = 100;
  e.ripple_hz = 250;  // a quarter turn per millisecond
  const std::pair<int64_t, double> ripples[] = {{0, 0}, {1000000, 100}, {2000000, 0}, {3000000, -100}, {500000, 70.7}};
  for (auto [t, want] : ripples) EXPECT_NEAR(ripple(&e, t), want, 0.1) << t;
  e.ripple_hz = INFINITY;
  EXPECT_EQ(ripple(&e, 1000000), 0);
  e.ripple_amp = 0;
  e.ripple_hz = 250;
  EXPECT_EQ(ripple(&e, 1000000), 0);

  std::set<int> drawn;
  for (uint16_t amp : {0, 1}) {
    e.noise_amp = amp;
    drawn.clear();
    for (int i = 0; i < 200; i++) drawn.insert(noise(s.w));
    EXPECT_EQ(drawn, (amp ? std::set<int>{-1, 0, 1} : std::set<int>{0}));
  }

  e.ramp = engine_ramp{1, 2, 1000, 1000, 100, 200};
  const std::pair<int64_t, double> ramp[] = {{999, 100}, {1000, 100}, {1500, 150}, {2000, 200}, {5000, 200}};
  for (auto [t, want] : ramp) EXPECT_DOUBLE_EQ(base_at(&e, 2, t), want) << t;
  e.ramp.duration_ns = 0;  // a step
  EXPECT_DOUBLE_EQ(ramp_at(&e.ramp, 1000), 200);
  e.ramp.active = 0;

  // A sweep of 10 ms from 5 ms: its level at the end, and the channel holds it after.
  e.sweeps[1] = engine_sweep{1, 1000, 3000, 5, 15};
  const std::pair<int64_t, double> sweep_at[] = {{4999999, 1000}, {5000000, 1000}, {10000000, 2000}};
  for (auto [t, want] : sweep_at) EXPECT_DOUBLE_EQ(base_at(&e, 1, t), want) << t;
  EXPECT_EQ(e.sweeps[1].active, 1);
  EXPECT_DOUBLE_EQ(base_at(&e, 1, 15000000), 3000);
  EXPECT_EQ(e.sweeps[1].active, 0);
  EXPECT_EQ(e.level[1], 3000);
  EXPECT_DOUBLE_EQ(base_at(&e, 1, 0), 3000);
}

// A tap plays however short its hold: one held for less than the debounce still reaches the unit.
TEST(EngineVerbs, TapSendsNoteOnAndOff) {
  for (auto [line, takes] : {std::pair{"tap pad:4:1", 36u}, {"tap pad:4:1 1", 7u}}) {
    Sim s;
    s.run(10);
    uint32_t before = s.now();
    s.verb(line);
    EXPECT_EQ(s.now() - before, takes) << line;
    s.run(10);
    auto midi = s.midi();
    ASSERT_EQ(midi.size(), 2u) << line;
    EXPECT_EQ(midi[0][1], 0x90);
    EXPECT_EQ(midi[0][2], 36);
    EXPECT_EQ(midi[1][1], 0x80);
  }
}

// The harness may read a press and its release in one go (the host's edges queue up while the process
// waits for a core): each edge still stands for the unit's debounce before the next one to the same
// input applies, so the unit takes every press and release the host gave, in order. Steps: "d" a press,
// "u" a release, a number that many milliseconds of the unit.
TEST(EngineVerbs, EveryEdgeReachesTheUnitHoweverCloseTheNext) {
  struct Input {
    const char* name;
    std::function<int(const ka_app*)> taken;  // the unit's debounced state
  };
  uint8_t key = 0;
  ASSERT_TRUE(kc_key_id_parse("pad:1:1", &key));
  const Input inputs[] = {
      {"key pad:1:1", [key](const ka_app* a) { return (int)((a->keys.debounced >> key) & 1u); }},
      {"btn left", [](const ka_app* a) { return (int)a->btn_stable[0]; }},
      {"btn right", [](const ka_app* a) { return (int)a->btn_stable[1]; }},
  };
  struct Case {
    std::string steps;
    int presses, releases;
  };
  std::string flood = "d";
  for (int i = 0; i < 300; i++) flood += " u d";
  const Case cases[] = {
      {"d u", 1, 1},             // a tap in one read
      {"d 1 u", 1, 1},           // the release read a millisecond later
      {"d u d u d u", 3, 3},     // three taps in one read
      {"d d u u", 1, 1},         // a level given again changes nothing
      {"d u d", 2, 1},           // the last press stays down
      {"d 3 u 2 d 40 u", 2, 2},  // some edges in time, some not
      {"1 d u", 1, 1},           // a press between two of the buttons' reads
      {flood, 301, 300},         // more edges than a byte counts
  };
  for (const Input& in : inputs) {
    for (const Case& c : cases) {
      Sim s;
      s.run(10);
      int presses = 0, releases = 0, was = in.taken(s.app());
      auto step = [&](int ms) {
        for (int i = 0; i < ms; i++) {
          s.run(1);
          const int is = in.taken(s.app());
          presses += is && !was;
          releases += was && !is;
          was = is;
        }
      };
      std::istringstream words(c.steps);
      for (std::string word; words >> word;) {
        if (word == "d" || word == "u")
          s.verb(std::string(in.name) + (word == "d" ? " down" : " up"));
        else
          step(std::stoi(word));
      }
      for (int i = 0; s.e().edges_waiting && i < 20000; i++) step(1);
      step(100);
      EXPECT_EQ(presses, c.presses) << in.name << ": " << c.steps.substr(0, 20);
      EXPECT_EQ(releases, c.releases) << in.name << ": " << c.steps.substr(0, 20);
    }
  }
}

// Edges at the page's pace (30 ms apart) apply at once: the hold adds no delay to presses that need none.
TEST(EngineVerbs, EdgesAtAPersonsPaceApplyAtOnce) {
  Sim s;
  sim_engine& e = s.e();
  for (const char* word : {"down", "up", "down"}) {
    s.verb(std::string("key pad:1:1 ") + word);
    s.verb(std::string("btn right ") + word);
    EXPECT_EQ(e.key_bits != 0, *word == 'd') << word;
    EXPECT_EQ(e.buttons[1], *word == 'd') << word;
    s.run(30);
  }
}

TEST(EngineVerbs, FaderSweepEndsAtItsLevel) {
  Sim s;
  s.run(10);
  s.verb("sweep fader 1 0 2048 200");
  s.run(300);
  auto midi = s.midi();
  ASSERT_FALSE(midi.empty());
  EXPECT_EQ(midi.back()[2], 16);
  EXPECT_EQ(midi.back()[3], 63);
  uint16_t raw[8];
  s.verb("fader 2 5000");
  s.run(20);
  engine_inputs(s.w, s.now(), raw, nullptr);
  EXPECT_EQ(raw[1], 4095);
  EXPECT_EQ(engine_verb(s.w, "fader 5 100"), 0);
  EXPECT_EQ(engine_verb(s.w, "key pad:9:9 down"), 0);
}

TEST(EngineVerbs, UsbStateLogsThePowerLines) {
  Sim s;
  s.verb("usb suspend");
  EXPECT_EQ(s.app()->usb_suspended, 1);
  s.verb("key fn:1 down");
  s.verb("key fn:1 up");
  s.verb("btn right down");
  s.verb("btn right up");
  s.verb("tap fn:2 1");
  s.verb("usb resume");
  EXPECT_EQ(s.app()->usb_suspended, 0);
  s.verb("btn left down");
  s.verb("btn left up");
  s.verb("usb unmount");
  EXPECT_EQ(engine_verb(s.w, "usb sideways"), 0);
  s.verb("usb mount");
  std::vector<std::string> want = {
      "usb suspend",
      "power led_supply=off oled=off core1=parked clk_sys=low",
      "remote wakeup requested: key while suspended",
      "remote wakeup requested: config button while suspended",
      "remote wakeup requested: key while suspended",
      "usb resume",
      "power led_supply=on oled=on core1=run clk_sys=run",
      "usb unmount",
      "power led_supply=off oled=on core1=run clk_sys=run",
      "usb mount",
      "power led_supply=on oled=on core1=run clk_sys=run",
  };
  EXPECT_EQ(s.lines(), want);
}

TEST(EngineVerbs, RestartedUnitFindsTheBusAsItWas) {
  for (const char* state : {"usb unmount", "usb suspend"}) {
    Sim s;
    s.verb(state);
    engine_boot(s.w, SIM_DEFAULT_SERIAL);  // the record starts afresh and learns the bus state
    EXPECT_EQ(s.app()->usb_not_mounted, std::string(state) == "usb unmount") << state;
    EXPECT_EQ(s.app()->usb_suspended, std::string(state) == "usb suspend") << state;
  }
}

TEST(EngineVerbs, AdcModesFeedTheSameLevels) {
  const std::map<std::string, std::string> stats = {
      {"adc single",
       "stats fader 3 (single, 200 ms): reading pp=6 sd=1.92, filtered pp=4 sd=0.71 mean=3000.1, values sent=0"},
      {"adc box", "stats fader 3 (box, 200 ms): reading pp=6 sd=1.11, filtered pp=2 sd=0.38 mean=3000.1, values sent=0"},
      {"adc window",
       "stats fader 3 (window, 200 ms): reading pp=2 sd=0.35, filtered pp=2 sd=0.35 mean=3000.0, values sent=0"},
  };
  for (const char* mode : {"adc single", "adc box", "adc window"}) {
    Sim s;
    s.verb(mode);
    s.verb("fader 3 3000");
    s.verb("noise 3");
    s.run(60);
    uint16_t raw[8];
    engine_inputs(s.w, s.now(), raw, nullptr);
    EXPECT_NEAR(raw[2], 3000, 4) << mode;
    EXPECT_LE(raw[0], 3) << mode;  // noise around a level of 0 is clamped at 0
    uint32_t total = 0;
    const kadc_word* conv = engine_conversions(&s.e(), &total);
    EXPECT_EQ(conv == nullptr, std::string(mode) == "adc single") << mode;
    s.clear();
    const size_t fds = open_descriptors();
    s.verb("stats fader 3 200");
    EXPECT_EQ(open_descriptors(), fds) << mode;
    auto lines = s.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], stats.at(mode));
  }
  {
    Sim s;
    EXPECT_EQ(engine_verb(s.w, "adc fancy"), 0);
  }
  // A mode change starts the window filter afresh rather than averaging in what it held before.
  {
    Sim s;
    s.verb("fader 1 1000");
    s.run(50);
    s.verb("adc box");
    s.verb("fader 1 3000");
    s.run(50);
    s.verb("adc window");
    s.run(1);
    uint16_t raw[8];
    engine_inputs(s.w, s.now(), raw, nullptr);
    EXPECT_EQ(raw[0], 3000);
  }
  // A rippling supply reaches the converter.
  {
    Sim s;
    s.verb("fader 1 2000");
    s.verb("ripple 50 1000");
    s.clear();
    s.verb("stats fader 1 100");
    EXPECT_EQ(s.lines(), std::vector<std::string>{"stats fader 1 (window, 100 ms): reading pp=28 sd=4.38, filtered "
                                                  "pp=28 sd=4.38 mean=2001.0, values sent=2"});
  }
  // The smallest noise and ripple still reach the converter.
  {
    Sim s;
    s.verb("adc box");
    s.verb("fader 1 2000");
    s.clear();
    for (const char* line : {"noise 1", "stats fader 1 100", "noise 0", "ripple 1 100", "stats fader 1 100"})
      s.verb(line);
    EXPECT_EQ(s.lines(),
              (std::vector<std::string>{
                  "stats fader 1 (box, 100 ms): reading pp=2 sd=0.49, filtered pp=1 sd=0.27 mean=2000.1, values sent=1",
                  "stats fader 1 (box, 100 ms): reading pp=2 sd=0.77, filtered pp=1 sd=0.10 mean=2000.0, values sent=0"}));
  }
  // A knob swept while measured: its values go out.
  Sim s;
  s.verb("sweep pot 1 0 4000 100");
  s.clear();
  s.verb("stats pot 1 150");
  EXPECT_EQ(s.lines(), std::vector<std::string>{"stats pot 1 (window, 150 ms): reading pp=4000 sd=1383.19, filtered "
                                                "pp=4000 sd=1383.19 mean=2552.6, values sent=101"});
}

// Every channel reads its own level in every mode; the converter restarts on a mode change and then
// runs at its pace (28.4 us a conversion, 31.2 us in box mode), and a single-mode sweep moves in steps
// of whole milliseconds.
TEST(EngineVerbs, ConverterChannelsAndPace) {
  const std::pair<const char*, uint32_t> modes[] = {{"adc box", 32019}, {"adc window", 35176}, {"adc single", 0}};
  for (auto [mode, conversions] : modes) {
    Sim s;
    s.verb(mode);
    uint16_t* level = s.e().level;
    for (int c = 0; c < 8; c++) level[c] = (uint16_t)(100 * (c + 1) + c);
    uint16_t raw[8];
    uint32_t totals[2] = {};
    for (int ms = 1; ms <= 1000; ms++) {
      engine_step_ms(s.w);
      if (ms == 1) engine_conversions(&s.e(), &totals[0]);
    }
    engine_conversions(&s.e(), &totals[1]);
    engine_inputs(s.w, s.now(), raw, nullptr);
    for (int c = 0; c < 8; c++) EXPECT_EQ(raw[c], level[c]) << mode << " channel " << c;
    EXPECT_EQ(totals[1] - totals[0], conversions) << mode;  // in the last 999 ms
  }
  // A converter stopped while core 1 was parked starts afresh rather than catching up on the pause: a
  // gap, then 1.1 ms of conversions from input 7 down (the newest word the unit takes whole is the 38th).
  {
    Sim s;
    s.run(10);
    uint32_t before = 0, after = 0;
    engine_conversions(&s.e(), &before);
    s.verb("usb suspend");
    s.run(300);
    s.verb("usb resume");
    s.run(1);
    engine_conversions(&s.e(), &after);
    EXPECT_EQ(after - before, 129u + 39u);
    EXPECT_EQ(s.e().conv[KADC_RING - 2] & 7, 2);
  }
  // Hours into a run the conversions still keep the clock's time: a sweep is where the clock says.
  {
    Sim s;
    s.w->clock.now = 10000000;
    s.verb("sweep fader 1 0 4000 100");
    s.run(50);
    uint16_t raw[8];
    engine_inputs(s.w, s.now(), raw, nullptr);
    EXPECT_EQ(raw[0], 1845);
  }
  Sim s;
  s.verb("adc single");
  s.verb("sweep fader 1 0 1000 10");
  s.verb("sweep pot 4 1000 0 10");
  std::vector<uint16_t> seen, down;
  for (int ms = 0; ms < 12; ms++) {
    uint16_t raw[8];
    engine_inputs(s.w, s.now(), raw, nullptr);
    seen.push_back(raw[0]);
    down.push_back(raw[7]);
    s.w->clock.now++;
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1000}));
  EXPECT_EQ(down, (std::vector<uint16_t>{1000, 900, 800, 700, 600, 500, 400, 300, 200, 100, 0, 0}));
  EXPECT_FALSE(s.e().sweeps[0].active || s.e().sweeps[7].active);
  // The ripple rides on every channel's reading: a quarter turn at 1 ms past a whole one.
  s.verb("ripple 100 250");
  uint16_t raw[8];
  engine_inputs(s.w, 1001, raw, nullptr);
  EXPECT_EQ(raw[0], 1100);
  EXPECT_EQ(raw[4], 100);
  engine_inputs(s.w, 1000001, raw, nullptr);  // the same phase 1000 s later
  EXPECT_EQ(raw[0], 1100);
}

// Every conversion is counted once: from a restart (which marks a gap longer than the ring), and across
// the reload of the converter's transfer counter at zero.
TEST(EngineVerbs, ConversionCountAcrossRestartAndCounterReload) {
  auto counted = [](uint32_t counter, uint32_t* first) {
    Sim s;
    s.verb("adc window");
    s.run(1);
    engine_conversions(&s.e(), first);
    if (counter) s.e().vcount = s.e().ring_reader.position = counter;
    uint32_t before = 0, after = 0;
    engine_conversions(&s.e(), &before);
    s.run(10);
    engine_conversions(&s.e(), &after);
    return after - before;
  };
  // Each millisecond takes every conversion due by its end, one due right on it too: from 1.1 ms before
  // the restart and 28.4 us apart, the 251st is due 6 ms after it.
  for (const char* noise : {"noise 0", "noise 1"}) {
    Sim s;
    s.verb(noise);
    uint32_t restart = 0, sixth = 0;
    s.run(1);
    engine_conversions(&s.e(), &restart);
    s.run(6);
    engine_conversions(&s.e(), &sixth);
    EXPECT_EQ(sixth - restart, 251u - 39u) << noise;
  }
  uint32_t first = 0;
  const uint32_t plain = counted(0, &first);
  EXPECT_EQ(first, 129u + 39u);  // the gap, then 1.1 ms of conversions 28.4 us apart
  EXPECT_EQ(counted(50, &first), plain);
  EXPECT_EQ(counted(1, &first), plain);
}

// A measurement's figures, in virtual time: a ramp, a step (no ramp), a knob moving down, a move the
// engine never sends, and ramps at the edge of "no measurement".
TEST(EngineVerbs, LatencyOfAFaderRamp) {
  struct Case {
    const char* line;
    int channel;
    uint16_t to;
    const char* want;
    uint32_t clock = 0;  // where the clock stands when the verb is given
  };
  const Case cases[] = {
      {"latency fader 1 0 4000 50", 0, 4000,
       "latency fader 1 0->4000 ramp 50 ms (window): first value 4.31 ms (3.87..4.75) after the move starts, last "
       "6.44 ms after it ends"},
      {"latency fader 1 0 4000", 0, 4000,
       "latency fader 1 0->4000 ramp 0 ms (window): first value 0.81 ms (0.37..1.25) after the move starts, last "
       "7.94 ms after it ends"},
      {"latency pot 2 4000 0 20", 5, 0,
       "latency pot 2 4000->0 ramp 20 ms (window): first value 2.56 ms (2.12..3.00) after the move starts, last "
       "6.06 ms after it ends"},
      {"latency fader 1 100 100 50", 0, 100, "latency fader 1 100->100: nothing sent"},
      {"latency fader 1 0 4000 -99", 0, 4000,
       "latency fader 1 0->4000 ramp -99 ms (window): first value 0.69 ms (0.37..1.00) after the move starts, last "
       "99.69 ms after it ends"},
      {"latency fader 1 0 4000 -100", 0, 4000, "latency fader 1 0->4000: nothing sent"},
      {"latency fader 1 0 4000 50", 0, 4000,
       "latency fader 1 0->4000 ramp 50 ms (window): first value 4.31 ms (3.87..4.75) after the move starts, last "
       "6.44 ms after it ends",
       200000000},  // over two days into the run
  };
  for (const Case& c : cases) {
    Sim s;
    s.w->clock.now = c.clock;
    s.verb("sweep fader 1 0 10 1000");  // a measurement takes over from a sweep
    s.clear();
    const size_t fds = open_descriptors();
    s.verb(c.line);
    EXPECT_EQ(open_descriptors(), fds) << c.line;  // what stood in for the log is closed again
    EXPECT_EQ(s.lines(), std::vector<std::string>{c.want}) << c.line;
    // The channel is left at "to", with no ramp or sweep running.
    EXPECT_EQ(s.e().level[c.channel], c.to) << c.line;
    EXPECT_FALSE(s.e().ramp.active || s.e().sweeps[c.channel].active) << c.line;
  }
}

// Each verb's arguments at their limits: a line a verb does not take falls through (0), and what a
// taken line leaves behind.
TEST(EngineVerbs, ArgumentsAtTheirLimits) {
  Sim s;
  sim_engine& e = s.e();
  const std::pair<const char*, int> taken[] = {
      {"fader 0 100", 0},          {"fader 5 100", 0},         {"pot 0 1", 0},
      {"pot 5 1", 0},              {"sweep pot 0 0 1 10", 0},  {"sweep fader 5 0 1 10", 0},
      {"stats fader 0 10", 0},     {"stats pot 5 10", 0},      {"stats fader 1 0", 0},
      {"stats knob 1 10", 0},      {"latency fader 0 0 1", 0}, {"latency pot 5 0 1", 0},
      {"latency knob 1 0 1", 0},   {"latency fader 1 0", 0},   {"shipping maybe", 0},
      {"adc", 0},                  {"midi-inx", 0},            {"midi-in zz", 0},
      {"trs-inx", 0},              {"key pad:1:1", 0},         {"tap pad:0:1", 0},
      {"stats pot 4 1", 1},        {"stats fader 4 1", 1},     {"latency pot 4 0 1 -100", 1},
  };
  for (auto [line, want] : taken) EXPECT_EQ(engine_verb(s.w, line), want) << line;

  s.verb("fader 4 1234");
  s.verb("pot 1 77");
  s.verb("pot 4 2345");
  EXPECT_EQ(e.level[3], 1234);
  EXPECT_EQ(e.level[4], 77);
  EXPECT_EQ(e.level[7], 2345);

  const uint32_t at = s.now();
  s.verb("sweep pot 4 100 200 10");
  EXPECT_EQ(e.level[7], 100);
  EXPECT_TRUE(e.sweeps[7].active && e.sweeps[7].from == 100 && e.sweeps[7].to == 200 && e.sweeps[7].start == at &&
              e.sweeps[7].end == at + 10);
  s.verb("sweep fader 4 100 300 10");
  EXPECT_TRUE(e.sweeps[3].active);
  s.verb("sweep fader 3 100 300 1");  // the shortest sweep still moves over its millisecond
  EXPECT_TRUE(e.sweeps[2].active && e.sweeps[2].end == at + 1);
  for (const char* step : {"sweep fader 2 100 200 0", "sweep fader 2 100 200 -5"}) {
    s.verb(step);
    EXPECT_FALSE(e.sweeps[1].active) << step;
    EXPECT_EQ(e.level[1], 200) << step;
  }
  s.verb("pot 4 0");
  s.verb("fader 4 0");
  EXPECT_FALSE(e.sweeps[7].active || e.sweeps[3].active);

  s.verb("adc box");
  e.adc_stopped = 0;
  s.verb("adc box");  // no change: the converter runs on
  EXPECT_EQ(e.adc_stopped, 0);
  s.verb("adc window");
  EXPECT_EQ(e.adc_stopped, 1);

  s.verb("noise 7");
  EXPECT_EQ(e.noise_amp, 7);
  s.verb("ripple 5");
  EXPECT_TRUE(e.ripple_amp == 5 && e.ripple_hz == 0);
  s.verb("ripple 5 60");
  EXPECT_TRUE(e.ripple_amp == 5 && e.ripple_hz == 60);
  s.verb("ripple 0");
  s.verb("noise 0");

  const uint8_t& panel_answer = s.app()->link.panel_answer;
  s.clear();
  s.verb("jitter 4");
  EXPECT_EQ(s.w->jitter, 4);
  s.verb("shipping off");
  EXPECT_TRUE(s.w->shipping_image == 0 && panel_answer == 1);
  s.verb("shipping on");
  EXPECT_TRUE(s.w->shipping_image == 1 && panel_answer == 0);
  s.verb("shipping off");
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"jitter 4", "shipping off", "shipping on", "shipping off"}));
  s.verb("jitter 0");

  uint8_t id = 0;
  ASSERT_TRUE(kc_key_id_parse("pad:1:2", &id));
  s.verb("key pad:1:2 down");
  EXPECT_EQ(e.key_bits, 1u << id);
  s.run(KK_DEBOUNCE);
  s.verb("key pad:1:2 sideways");
  EXPECT_EQ(e.key_bits, 0u);
  const uint32_t before = s.now();
  s.verb("tap fn:1 5");
  EXPECT_EQ(s.now() - before, 11u);
  EXPECT_EQ(e.key_bits, 0u);

  const std::pair<const char*, std::array<uint8_t, 2>> presses[] = {
      {"btn lower down", {0, 1}}, {"btn right up", {0, 0}}, {"btn right down", {0, 1}},
      {"btn left down", {1, 1}},  {"btn x up", {0, 1}},     {"btn lower sideways", {0, 0}},
  };
  for (auto& [line, want] : presses) {
    s.verb(line);
    EXPECT_EQ((std::array<uint8_t, 2>{e.buttons[0], e.buttons[1]}), want) << line;
    s.run(30);  // each edge stands before the next
  }

  for (auto [word, cls] : {std::pair{"none", 0}, {"1.5a", 2}, {"3a", 3}, {"default", 1}}) {
    s.verb(std::string("usb cc ") + word);
    EXPECT_EQ(s.app()->usb_cc, cls) << word;
  }

  for (const char* bad : {"midi-in 100", "midi-in 09 zz", "midi-in 09 90 30 7Fz"})
    EXPECT_EQ(engine_verb(s.w, bad), 0) << bad;
  s.clear();
  s.verb("midi-in 09\t90 30 7F\t");
  s.verb("midi-in 0B B0 7B 00");
  s.verb("midi-in");
  s.verb("midi-in 09 90 30");
  s.verb("midi-in 09 90 30 7F FF");
  s.verb("trs-in\0" "90 30 7F");  // nothing past the line's end is read
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"midi-in 1 packet(s), feedback lit 00001 seen 00001",
                                                 "midi-in 1 packet(s), feedback lit 00000 seen 00000",
                                                 "midi-in 0 packet(s), feedback lit 00000 seen 00000",
                                                 "midi-in 0 packet(s), feedback lit 00000 seen 00000",
                                                 "midi-in 1 packet(s), feedback lit 00001 seen 00001",
                                                 "trs-in 0 byte(s), feedback lit 00001 seen 00001"}));
}

TEST(EngineVerbs, UsbCurrentClassSetsTheLedBudget) {
  Sim s;
  s.verb("usb cc default");
  s.verb("usb cc 3a");
  s.verb("budget");
  s.verb("usb cc 5a");
  EXPECT_EQ(s.lines(),
            (std::vector<std::string>{
                "usb cc default: led budget 300 mA (config 350)", "usb cc 3a: led budget 350 mA (config 350)",
                "budget: usb_cc=3 effective 350 mA (config 350)", "unknown usb cc: 5a"}));
}

TEST(EngineVerbs, MidiAndTrsInput) {
  Sim s;
  s.verb("trs-in 90 3C 40 3C 00 err");
  s.verb("midi-in 0C C0 02 00");
  auto lines = s.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "trs-in 6 byte(s), feedback lit 00000 seen 00000");
  EXPECT_EQ(lines[1], "midi-in 1 packet(s), feedback lit 00000 seen 00000");
  EXPECT_EQ(s.app()->trs.packets_out, 2u);
  EXPECT_EQ(s.app()->trs.errors, 1u);
  // Every bit of a byte arrives: note 0x31 lights the second pad.
  s.verb("trs-in 90 31 7F");
  EXPECT_EQ(s.lines().back(), "trs-in 3 byte(s), feedback lit 00002 seen 00002");
  s.verb("shipping on");
  EXPECT_EQ(s.app()->link.panel_answer, 0);
  EXPECT_EQ(s.w->shipping_image, 1);
}

}  // namespace
