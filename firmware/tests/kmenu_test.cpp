// The on-unit menu: button edges and times to states, actions and messages; gauge, notes and the
// helpers; what the screens show.
#include "kmenu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One expected or recorded action. The defaulted equality lets whole vectors of them be compared,
// so order and number count as well as content.
struct Act {
  uint8_t code;
  uint32_t value;
  bool operator==(const Act&) const = default;
};

// Lets a failed comparison print as {11,75}. The cast to int is needed because a uint8_t would be
// streamed as a character.
std::ostream& operator<<(std::ostream& o, const Act& a) {
  return o << "{" << int(a.code) << "," << a.value << "}";
}

// The record starts as all zeros, so flags such as calibrating and showcase are off unless a test
// sets them. The level of 60 and channel of 1 are the starting points the rows below count from.
kmenu_live default_live() {
  kmenu_live l;
  std::memset(&l, 0, sizeof l);
  l.preset = 1;
  l.level = 60;
  l.channel = 1;
  std::strcpy(l.version, "1.4.1");
  std::strcpy(l.serial, "SIM0000000000001");
  std::strcpy(l.usb_name, "KORVEN");
  l.cal_count = 4;
  return l;
}

// Runs a script of button edges ("L@0" presses left at 0 ms, "l@80" releases it; R/r the right)
// with a menu tick every 5 ms up to the end time; previews of the LED level and showcase feed back
// into the live record as the engine does. Times are relative to a start of 100000.
struct MenuRun {
  // The menu under test. Tests also write its fields directly to reach a situation without playing
  // the presses that lead there.
  kmenu m;
  kmenu_live live = default_live();
  std::vector<Act> acts;
  // The clock is kept between calls of play, so a second call carries on where the first stopped.
  // Its end time and edge times still count from t0, not from the moment of the call.
  uint32_t t0 = 100000, now = t0;

  // The state is forced, so whatever entering it by a button would do has not happened. Setting
  // last_activity to t0 makes idle times count from the start of the script: a 10 s limit is
  // reached at 10000.
  explicit MenuRun(uint8_t state, uint8_t item = 0) {
    kmenu_init(&m);
    m.state = state;
    m.item = item;
    m.last_activity = t0;
  }
  // Records an action; code 0 means that nothing happened and is not recorded, which is why rows
  // without actions expect an empty list.
  void take(kmenu_action a) {
    if (!a.code) return;
    acts.push_back({a.code, a.value});
    // Without this feedback the next press would step from the old level again. With it three
    // presses go from 60 to 75, from 75 to 100 and from 100 to 25.
    if (a.code == KMENU_PREVIEW_LEVEL) live.level = (uint8_t)a.value;
    if (a.code == KMENU_PREVIEW_SHOWCASE) live.showcase = (uint8_t)a.value;
  }
  // Steps through each millisecond up to and including the end time. Edges must be in ascending
  // order and not earlier than the current time: one already passed never equals the clock, and
  // holds back all those after it.
  void play(const std::string& script, uint32_t end) {
    std::istringstream in(script);
    std::string edge;
    // Each entry is the time, read from the third character on, and the letter: "l@80" gives 80
    // and "l".
    std::vector<std::pair<uint32_t, std::string>> edges;
    while (in >> edge) edges.push_back({(uint32_t)std::stoul(edge.substr(2)), edge.substr(0, 1)});
    size_t next = 0;
    for (; now <= t0 + end; now++) {
      // A loop, not a single test, because both buttons may change in the same millisecond, as in
      // "L@0 R@0". They are handed over in script order.
      while (next < edges.size() && t0 + edges[next].first == now) {
        char c = edges[next].second[0];
        // The first flag picks the side, true for right; the second is true for a press, which the
        // script writes in upper case.
        take(kmenu_button(&m, &live, c == 'R' || c == 'r', c == 'L' || c == 'R', now));
        next++;
      }
      // The tick comes after the edges of the same millisecond, and falls on multiples of 5 from
      // t0. A time-out is therefore noticed at the first such multiple at or after its deadline.
      if ((now - t0) % 5 == 0) take(kmenu_tick(&m, &live, now));
    }
  }
};

// One script with its outcome. The state and message are those at the end time, while the actions
// are all those given on the way, in order.
struct Row {
  const char* what;
  uint8_t state, item;
  const char* script;
  uint32_t end;
  uint8_t want_state;
  std::vector<Act> want_acts;
  const char* message;  // first line shown, "" none
};

TEST(MenuRuns, ButtonsToStatesActionsAndMessages) {
  // Actions are written as plain numbers. In these rows 1 carries the new preset, 11 a level being
  // tried and 2 the level set, 5 the calibration step just confirmed, 6 a calibration given up and
  // 9 a panic. An empty list is a check too: no action may come.
  const Row rows[] = {
      {"home right: next preset", KMENU_HOME, 0, "R@0 r@80", 200, KMENU_HOME, {{1, 2}}, ""},
      {"home left wraps to 8", KMENU_HOME, 0, "L@0 l@80", 200, KMENU_HOME, {{1, 8}}, ""},
      {"home long left opens the menu", KMENU_HOME, 3, "L@0 l@1100", 1200, KMENU_LIST, {}, ""},
      {"home long right opens the menu", KMENU_HOME, 3, "R@0 r@1100", 1200, KMENU_LIST, {}, ""},
      {"999 ms is a short press", KMENU_HOME, 0, "L@0 l@990", 1200, KMENU_HOME, {{1, 8}}, ""},
      {"menu left: next item", KMENU_LIST, 7, "L@0 l@50", 100, KMENU_LIST, {}, ""},
      {"menu right enters LED LEVEL", KMENU_LIST, 0, "R@0 r@50", 100, KMENU_LED_LEVEL, {}, ""},
      {"menu long left goes home", KMENU_LIST, 1, "L@0 l@1200", 1300, KMENU_HOME, {}, ""},
      {"EXIT goes home", KMENU_LIST, 7, "R@0 r@50", 100, KMENU_HOME, {}, ""},
      {"CALIBRATE starts", KMENU_LIST, 2, "R@0 r@50", 100, KMENU_CALIBRATE, {{4, 0}}, ""},
      {"LED LEVEL 60: 75, 100, 25",
       KMENU_LED_LEVEL,
       0,
       "L@0 l@40 L@100 l@140 L@200 l@240",
       300,
       KMENU_LED_LEVEL,
       {{11, 75}, {11, 100}, {11, 25}},
       ""},
      {"LED LEVEL set", KMENU_LED_LEVEL, 0, "L@0 l@40 R@100 r@140", 300, KMENU_LIST, {{11, 75}, {2, 75}}, ""},
      {"MIDI CH unchanged set", KMENU_MIDI_CH, 0, "R@0 r@40", 100, KMENU_LIST, {}, ""},
      {"five ok presses calibrate",
       KMENU_CALIBRATE,
       0,
       "R@0 r@40 R@100 r@140 R@200 r@240 R@300 r@340 R@400 r@440",
       600,
       KMENU_HOME,
       {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}},
       "CAL SAVED"},
      {"calibration quit before the faders",
       KMENU_CALIBRATE,
       0,
       "R@0 r@40 L@100 l@1200",
       1300,
       KMENU_HOME,
       {{5, 0}, {6, 0}},
       "CAL QUIT"},
      {"calibration left does nothing", KMENU_CALIBRATE, 0, "L@0 l@40", 100, KMENU_CALIBRATE, {}, ""},
      {"calibration idles out after 60 s", KMENU_CALIBRATE, 0, "", 60000, KMENU_HOME, {{6, 0}}, "CAL QUIT"},
      {"both for 1.5 s: panic and home",
       KMENU_LIST,
       2,
       "L@0 R@100 l@1700 r@1800",
       2000,
       KMENU_HOME,
       {{9, 0}},
       ""},
      {"both too short: nothing", KMENU_HOME, 0, "L@0 R@100 l@700 r@800", 1000, KMENU_HOME, {}, ""},
      {"panic in calibration stays",
       KMENU_CALIBRATE,
       0,
       "L@0 R@0 l@1600 r@1600",
       1700,
       KMENU_CALIBRATE,
       {{9, 0}},
       ""},
      {"factory reset held 2 s", KMENU_RESET, 0, "R@0 r@2100", 3200, KMENU_RESET_DONE, {{7, 0}, {8, 0}}, ""},
      {"reset released early", KMENU_RESET, 0, "R@0 r@1990", 2500, KMENU_RESET, {}, ""},
      {"reset cancel", KMENU_RESET, 0, "L@0 l@50", 100, KMENU_LIST, {}, ""},
      {"reset long left goes home", KMENU_RESET, 0, "L@0 l@1100", 1200, KMENU_HOME, {}, ""},
      {"INFO next page, back", KMENU_INFO, 0, "L@0 l@40 R@100 r@140", 200, KMENU_LIST, {}, ""},
      {"SHOWCASE preview on, set",
       KMENU_SHOWCASE,
       0,
       "L@0 l@40 R@100 r@140",
       200,
       KMENU_LIST,
       {{12, 1}, {10, 1}},
       ""},
      {"GAMES start WHACK", KMENU_GAMES, 0, "R@0 r@40", 100, KMENU_GAME, {}, ""},
      {"GAMES BACK",
       KMENU_GAMES,
       0,
       "L@0 l@10 L@20 l@30 L@40 l@50 L@60 l@70 R@100 r@110",
       200,
       KMENU_LIST,
       {},
       ""},
      {"a game is left by a long press", KMENU_GAMES, 1, "R@0 r@40 L@100 l@1200", 1300, KMENU_GAMES, {}, ""},
      {"menu idles home after 10 s", KMENU_LIST, 0, "", 10000, KMENU_HOME, {}, ""},
      {"start screen for 1.5 s", KMENU_START, 0, "", 1600, KMENU_HOME, {}, ""},
      {"buttons do nothing on the start screen", KMENU_START, 0, "R@0 r@40", 100, KMENU_START, {}, ""},
  };
  // Each row gets a new menu and live record, so nothing carries over and rows can be added or
  // reordered freely.
  for (const Row& r : rows) {
    MenuRun run(r.state, r.item);
    run.play(r.script, r.end);
    EXPECT_EQ(int(run.m.state), int(r.want_state)) << r.what;
    EXPECT_EQ(run.acts, r.want_acts) << r.what;
    // The text counts only while message_until is not zero. A message that has run out may leave
    // its text behind, and that must not pass for one on show.
    std::string shown = run.m.message_until ? run.m.message[0] : "";
    EXPECT_EQ(shown, r.message) << r.what;
  }
}

TEST(MenuRuns, ChannelEditAndCalibrationQuitTexts) {
  MenuRun ch(KMENU_MIDI_CH);
  ch.m.channel = 16;  // 16 wraps to 1, then 2
  ch.play("L@0 l@40 L@100 l@140 R@200 r@240", 300);
  // Stepping through channels gives no action; only the right press that sets the channel does. It
  // reports 2 because that differs from the live channel 1, whereas setting an unchanged channel
  // reports nothing.
  EXPECT_EQ(ch.acts, (std::vector<Act>{{3, 2}}));

  // Two confirmed steps take the calibration past the faders, so quitting now loses only the knobs
  // and the second message line says so.
  MenuRun cal(KMENU_CALIBRATE);
  cal.play("R@0 r@40 R@100 r@140 L@200 l@1300", 1500);
  EXPECT_EQ(cal.acts, (std::vector<Act>{{5, 0}, {5, 1}, {6, 0}}));
  EXPECT_STREQ(cal.m.message[1], "knobs not saved");
}

TEST(MenuRuns, CalibrationMovesKeepItOpen) {
  MenuRun cal(KMENU_CALIBRATE);
  cal.live.calibrating = 1;
  cal.play("", 50000);
  // The clock stands at 50001 here, so the tick at 50005 is the first to see the move and restarts
  // the 60 s. Calibration is thus still open at 100000, well past the first limit of 60000, and
  // closes at 110005, just before the last check.
  cal.live.cal[2] = 41;  // a move of more than 40 counts
  cal.play("", 100000);
  EXPECT_EQ(int(cal.m.state), KMENU_CALIBRATE);
  cal.play("", 110010);
  EXPECT_EQ(int(cal.m.state), KMENU_HOME);
}

// A running game may idle for 60 s and a finished one for 10 s, both ending at home. The phase is
// set by hand, so the test does not depend on how a game is played.
TEST(MenuRuns, GameIdleRules) {
  MenuRun play(KMENU_GAMES, 0);
  play.m.game_choice = KG_LIGHTS;  // never ends by itself
  play.play("R@0 r@40", 59000);
  EXPECT_EQ(int(play.m.state), KMENU_GAME);
  // The last edge was at 40 ms, so the 60 s are over by 60040 at the latest.
  play.play("", 60100);
  EXPECT_EQ(int(play.m.state), KMENU_HOME);

  MenuRun over(KMENU_GAMES, 0);
  over.play("R@0 r@40", 1000);
  over.m.games.phase = KG_OVER;
  // A right press on a finished game starts it again without leaving the game state.
  over.play("R@5000 r@5040", 6000);  // again
  EXPECT_EQ(int(over.m.state), KMENU_GAME);
  EXPECT_EQ(int(over.m.games.phase), KG_READY);
  over.play("", 50000);
  over.m.games.phase = KG_OVER;  // the first tick over stamps activity: 10 s from then
  // The first tick after the change comes at 50005, so the 10 s end at 60005: between this check
  // and the next one.
  over.play("", 60000);
  EXPECT_EQ(int(over.m.state), KMENU_GAME);
  over.play("", 60010);
  EXPECT_EQ(int(over.m.state), KMENU_HOME);

  MenuRun back(KMENU_GAMES, 0);
  back.play("R@0 r@40", 100);
  back.m.games.phase = KG_OVER;
  // A left press on a finished game returns to the list of games, not to home and not to another
  // round.
  back.play("L@200 l@240", 300);
  EXPECT_EQ(int(back.m.state), KMENU_GAMES);
}

TEST(MenuRuns, ReleaseButtonsForgetsAHold) {
  MenuRun r(KMENU_HOME);
  r.play("L@0", 500);
  kmenu_release_buttons(&r.m);  // a question opened: its release will be swallowed
  // The run goes past the 1000 ms of a long press with no release edge. The forgotten hold must
  // neither open the menu nor change the preset.
  r.play("", 1300);
  EXPECT_EQ(int(r.m.state), KMENU_HOME);
  EXPECT_TRUE(r.acts.empty());
}

// The first field is 0 for a fader, 1 for a knob, 2 for a key and 3 for incoming MIDI, and the
// index counts from 0. The rest are the message letter, its number, the channel, the value and the
// value of a full bar.
kmenu_gauge gauge(uint8_t kind, uint8_t index, uint16_t value) {
  return kmenu_gauge{kind, index, 'C', 7, 1, value, 127};
}

// The calls share one time line, and each result depends on the calls before it, so the order and
// the times matter. Incoming MIDI is held off 140 ms after the accepted fader move, but gets
// through 350 ms after the key.
TEST(MenuGauge, WhoTakesIt) {
  kmenu m;
  kmenu_init(&m);
  kmenu_gauge f1 = gauge(0, 0, 10), f2 = gauge(0, 1, 20), key = gauge(2, 3, 1), in = gauge(3, 0, 5);
  kmenu_note_gauge(&m, &f1, 1000);
  kmenu_note_gauge(&m, &f2, 1010);  // a fresh move takes it
  EXPECT_EQ(m.gauge.index, 1);
  kmenu_note_gauge(&m, &f1, 1100);  // fader 1 moved at 1000 too: fader 2 keeps it
  EXPECT_EQ(m.gauge.index, 1);
  kmenu_note_gauge(&m, &in, 1150);  // incoming MIDI waits while a control is fresh
  EXPECT_EQ(m.gauge.kind, 0);
  kmenu_note_gauge(&m, &key, 1200);  // a key always takes it
  EXPECT_EQ(m.gauge.kind, 2);
  kmenu_note_gauge(&m, &in, 1550);  // stale: incoming MIDI shows
  EXPECT_EQ(m.gauge.kind, 3);
  EXPECT_EQ(m.gauge_until, 1550u + 1500);
  // A full value of 0 is stored as 1, which keeps it usable as a divisor when the bar is scaled.
  kmenu_gauge zero = gauge(0, 2, 0);
  zero.full = 0;
  kmenu_note_gauge(&m, &zero, 2000);
  EXPECT_EQ(m.gauge.full, 1);
  // Knob indexes run from 0 to 3, so 4 is refused and the fader noted at 2000 stays.
  kmenu_gauge bad = gauge(1, 4, 3);
  kmenu_note_gauge(&m, &bad, 3000);  // out of range: ignored
  EXPECT_EQ(m.gauge.index, 2);
  kmenu_live live = default_live();
  // The fader accepted at 2000 is due to go at 2000 + 1500 = 3500. The refused knob at 3000 must
  // not have prolonged that.
  kmenu_tick(&m, &live, 3499);
  EXPECT_NE(m.gauge_until, 0u);
  kmenu_tick(&m, &live, 3500);
  EXPECT_EQ(m.gauge_until, 0u);
}

TEST(MenuNotes, MessagesStatusAndDeadlines) {
  kmenu m;
  kmenu_init(&m);
  kmenu_live live = default_live();
  // A line holds 21 characters, as many as fit in 128 pixels at 6 each, and the rest is cut off. A
  // null second line becomes an empty one.
  kmenu_message(&m, "A 30 CHARACTER LONG FIRST LINE", nullptr, 500);
  EXPECT_STREQ(m.message[0], "A 30 CHARACTER LONG F");
  EXPECT_STREQ(m.message[1], "");
  // The new message replaces the one before and brings its own duration: 500 + 60000 = 60500, the
  // first tick at which it is gone.
  kmenu_message_ms(&m, "SAFE START", "settings not read", 500, 60000);
  kmenu_tick(&m, &live, 60499);
  EXPECT_NE(m.message_until, 0u);
  kmenu_tick(&m, &live, 60500);
  EXPECT_EQ(m.message_until, 0u);
  // There are two status lines, 0 and 1. Any other number leaves them as they are, and a null text
  // clears the line.
  kmenu_status(&m, 1, "line one");
  kmenu_status(&m, 2, "ignored");
  kmenu_status(&m, 0, nullptr);
  EXPECT_STREQ(m.status[1], "line one");
  EXPECT_STREQ(m.status[0], "");
  // Both marks start at 700. The activity dot is gone 100 ms later, while the preset highlight is
  // still there then and gone after 600 ms.
  kmenu_note_preset(&m, 700);
  kmenu_note_activity(&m, 700);
  kmenu_tick(&m, &live, 800);
  EXPECT_EQ(m.dot_until, 0u);
  EXPECT_NE(m.preset_until, 0u);
  kmenu_tick(&m, &live, 1300);
  EXPECT_EQ(m.preset_until, 0u);
}

TEST(MenuHelpers, KnobChannelListWindowAndLabels) {
  struct Knob {
    int32_t position, full, current;
    uint8_t want;
  };
  // Each channel spans 256 counts, and the knob must go 64 beyond the edge of the current one to
  // leave it. From channel 1, 318 stays and 319 gives 2; from channel 2, 192 stays and 191 gives
  // 1. Positions outside the range are clamped, an unusable full value keeps the current channel,
  // raised to at least 1, and a current channel of 20 is ignored: 2048 / 256 = 8 gives 9.
  const Knob knobs[] = {
      {0, 0, 5, 5},           {0, -1, 0, 1},          {0, 4095, 0, 1},        {4095, 4095, 0, 16},
      {5000, 4095, 3, 16},    {-9, 4095, 0, 1},       {256, 4095, 1, 1},      {255 + 63, 4095, 1, 1},
      {255 + 64, 4095, 1, 2}, {256 - 64, 4095, 2, 2}, {256 - 65, 4095, 2, 1}, {2048, 4095, 20, 9},
  };
  for (const Knob& k : knobs)
    EXPECT_EQ(kmenu_knob_channel(k.position, k.full, k.current), k.want)
        << k.position << "/" << k.full << " at " << k.current;

  // Three entries are shown with the chosen one in the middle, except at the ends: item 4 of 8
  // starts at 3, item 7 at 8 - 3 = 5. A list of 2 starts at 0, where the same subtraction would
  // fall below zero.
  EXPECT_EQ(kmenu_list_first(0, 8), 0u);
  EXPECT_EQ(kmenu_list_first(1, 8), 0u);
  EXPECT_EQ(kmenu_list_first(4, 8), 3u);
  EXPECT_EQ(kmenu_list_first(7, 8), 5u);
  EXPECT_EQ(kmenu_list_first(4, 5), 2u);
  EXPECT_EQ(kmenu_list_first(0, 2), 0u);

  char b[16];
  kmenu_hw_label(0, b, sizeof b);
  EXPECT_STREQ(b, "HW proto");
  // The last digit is the minor version: 12 reads as 1.2. Zero has a label of its own.
  kmenu_hw_label(12, b, sizeof b);
  EXPECT_STREQ(b, "HW v1.2");
  EXPECT_STREQ(kmenu_item_label(5), "GAMES");
  EXPECT_STREQ(kmenu_item_label(8), "");
  EXPECT_STREQ(CAL_TEXT[2][1], "(CCW end stop)");
}

// Screens: text found at a grid position, as ko_text or ko_text2x would draw it.
bool shows(const ko_frame& f, int column, int line, const char* text, bool big = false, bool inv = false) {
  // Draws the wanted text into an empty frame and compares the pixels of its area. Blank cells are
  // compared too, so spaces at the end of a text prove that nothing else is drawn there.
  ko_frame t;
  std::memset(&t, 0, sizeof t);
  if (big)
    ko_text2x(&t, column, line, text, inv);
  else
    ko_text(&t, column, line, text, inv);
  // A column is 6 pixels for both sizes, and a large character takes two columns and two lines.
  // What would pass the right edge at 128 is not compared.
  int width = (big ? 12 : 6) * (int)std::strlen(text);
  for (int l = line; l <= line + (big ? 1 : 0); l++)
    for (int k = 0; k < width && 6 * column + k < 128; k++)
      if (f.px[l * 128 + 6 * column + k] != t.px[l * 128 + 6 * column + k]) return false;
  return true;
}

// A menu as kmenu_init leaves it, which is on the start screen, with default settings and an empty
// frame. The frame is kept from one draw to the next.
struct Screen {
  kmenu m;
  kmenu_live live = default_live();
  kc_config config;
  ko_frame f;
  Screen() {
    kmenu_init(&m);
    kc_defaults(&config);
    std::memset(&f, 0, sizeof f);
  }
  // At the default time, notes made at 4900 are 100 ms old, so preset highlight, gauge and message
  // are all still on show.
  void draw(uint32_t now = 5000) { kmenu_render(&m, &config, &live, &f, now); }
};

TEST(MenuScreens, StartHomeAndGauge) {
  Screen s;
  s.draw();
  EXPECT_TRUE(shows(s.f, 1, 1, "KORVEN", true));
  EXPECT_TRUE(shows(s.f, 1, 3, "FW 1.4.1"));
  EXPECT_TRUE(shows(s.f, 1, 4, "SN SIM0000000000001"));
  EXPECT_TRUE(shows(s.f, 1, 5, "HW proto"));

  s.m.state = KMENU_HOME;
  s.draw();
  EXPECT_TRUE(shows(s.f, 1, 1, "1", true));
  EXPECT_TRUE(shows(s.f, 4, 1, "Preset 1", true));
  kmenu_note_preset(&s.m, 4900);
  s.draw();
  EXPECT_TRUE(shows(s.f, 1, 1, "1", true, true));
  EXPECT_TRUE(shows(s.f, 4, 1, "Preset 1", true, true));
  // The large number covers x 6 to 17 and the name starts at 24. The gap between them must be lit
  // over all 8 rows, or the highlight would be in two pieces.
  EXPECT_EQ(s.f.px[128 + 18], 0xFF);  // the block joining number and name

  struct G {
    kmenu_gauge g;
    const char* line3;
    const char* line6;
  };
  // The large line has nine cells: a three-digit number shortens the prefix from CC to C, and even
  // so 16383 loses its last digit. Key numbers do not follow the index: index 0 is key 13.
  const G gauges[] = {
      {{0, 0, 'C', 7, 1, 127, 127}, "CC7   127", "fader 1  ch 1"},
      {{0, 3, 'C', 100, 2, 16383, 16383}, "C100 1638", "fader 4  ch 2"},
      {{1, 1, '-', 0, 1, 64, 127}, "       64", "knob 2  no CC"},
      {{2, 0, 'N', 48, 3, 1, 127}, "N48     1", "key 13  ch 3"},  // the top left pad
      {{3, 0, 'B', 0, 16, 8192, 16383}, "PB   8192", "in  ch 16"},
  };
  for (const G& g : gauges) {
    Screen h;
    h.m.state = KMENU_HOME;
    kmenu_note_gauge(&h.m, &g.g, 4900);
    h.draw();
    std::string line3 = std::string(g.line3).substr(0, 9);
    EXPECT_TRUE(shows(h.f, 1, 3, line3.c_str(), true)) << g.line3;
    EXPECT_TRUE(shows(h.f, 1, 6, g.line6)) << g.line6;
  }
  // A full bar for the first: 112 pixels from x 8 on row 43.
  Screen b;
  b.m.state = KMENU_HOME;
  kmenu_note_gauge(&b.m, &gauges[0].g, 4900);
  b.draw();
  int filled = 0;
  for (int x = 0; x < 128; x++) filled += (b.f.px[5 * 128 + x] >> 3) & 1;  // y 43
  EXPECT_EQ(filled, 112 + 2);
  // A message outranks the gauge; status lines show when neither does.
  kmenu_message(&b.m, "PANIC", "all notes off", 4900);
  b.draw();
  // The spaces after the word cover all nine cells, so they would show remains of the gauge, which
  // has not run out yet.
  EXPECT_TRUE(shows(b.f, 1, 3, "PANIC    ", true));
  EXPECT_TRUE(shows(b.f, 1, 5, "all notes off"));
  Screen st;
  st.m.state = KMENU_HOME;
  kmenu_status(&st.m, 0, "Scene 12 of the night");
  kmenu_status(&st.m, 1, "next: encore");
  st.draw();
  EXPECT_TRUE(shows(st.f, 1, 3, "Scene 12 ", true));
  EXPECT_TRUE(shows(st.f, 1, 5, "next: encore"));
}

TEST(MenuScreens, ShiftMap) {
  Screen s;
  s.m.state = KMENU_HOME;
  s.live.shift_preset = 3;
  // The masks count from bit 0: faders 1 is the first fader, pots 2 the second knob, and the key
  // bits 0 and 17 are keys with a shift function.
  s.live.shift_held = 1u << 20;
  s.live.shift_keys = (1u << 0) | (1u << 17);
  s.live.shift_faders = 1;
  s.live.shift_pots = 2;
  s.draw();
  EXPECT_TRUE(shows(s.f, 1, 1, "SHIFT", true));
  EXPECT_TRUE(shows(s.f, 1, 3, "3", true));
  EXPECT_TRUE(shows(s.f, 4, 3, "Prese", true));
  // A frame byte holds 8 pixels of one column, the lowest bit at the top. Controls in the map are
  // 6 pixels apart, and the points probed are their centres, which tell filled from outlined.
  auto px = [&](int x, int y) { return (s.f.px[(y / 8) * 128 + x] >> (y & 7)) & 1; };
  EXPECT_EQ(px(99, 10), 0);   // knob 1 outlined
  EXPECT_EQ(px(105, 10), 1);  // knob 2 filled
  EXPECT_EQ(px(99, 17), 1);   // pad 0 filled
  EXPECT_EQ(px(105, 17), 0);  // pad 1 outlined
  EXPECT_EQ(px(99, 53), 1);   // ch:1 held: outline with a centre dot
  EXPECT_EQ(px(98, 53), 0);
  EXPECT_EQ(px(99, 45), 1);  // fader 1 filled
  EXPECT_EQ(px(105, 45), 0);
}

TEST(MenuScreens, MenuListsAndQuestions) {
  Screen s;
  s.m.state = KMENU_LIST;
  // With item 4 of 8 chosen the list starts at 3, so INFO, SHOWCASE and GAMES show and the chosen
  // one is inverted over the full nine cells.
  s.m.item = 4;
  s.draw();
  EXPECT_TRUE(shows(s.f, 1, 0, "MENU"));
  EXPECT_TRUE(shows(s.f, 1, 1, "INFO", true));
  EXPECT_TRUE(shows(s.f, 1, 3, "SHOWCASE ", true, true));
  EXPECT_TRUE(shows(s.f, 1, 5, "GAMES", true));
  EXPECT_TRUE(shows(s.f, 0, 7, "next"));
  EXPECT_TRUE(shows(s.f, 7, 7, "ok / hold exit"));

  Screen g;
  g.m.state = KMENU_GAMES;
  // The last of five entries cannot be in the middle, so it is highlighted on the bottom row.
  g.m.game_choice = 4;
  g.draw();
  EXPECT_TRUE(shows(g.f, 1, 5, "BACK     ", true, true));
  EXPECT_TRUE(shows(g.f, 19, 7, "ok"));

  Screen l;
  l.m.state = KMENU_LED_LEVEL;
  l.draw();
  EXPECT_TRUE(shows(l.f, 1, 3, "60 %", true));
  EXPECT_TRUE(shows(l.f, 18, 7, "set"));

  ko_frame q;
  std::memset(&q, 0, sizeof q);
  kmenu_render_confirm(&q, 1, 500, 1000);
  EXPECT_TRUE(shows(q, 1, 1, "KEYBOARD?", true));
  EXPECT_TRUE(shows(q, 1, 3, "Tobrin turns typing"));
  EXPECT_TRUE(shows(q, 1, 4, "on"));
  EXPECT_TRUE(shows(q, 1, 5, "hold RIGHT 1 s"));
  EXPECT_EQ((q.px[6 * 128 + 8 + 55] >> 3) & 1, 1);  // the bar half way: x 8 to 63 on y 51
  // Half the time gives 56 of the 112 pixels, so the 57th is the first one dark.
  EXPECT_EQ((q.px[6 * 128 + 8 + 56] >> 3) & 1, 0);
  kmenu_render_confirm(&q, 2, 0, 1000);
  EXPECT_TRUE(shows(q, 1, 3, "Tobrin: new"));
  EXPECT_TRUE(shows(q, 1, 4, "firmware"));
  kmenu_render_update(&q);
  EXPECT_TRUE(shows(q, 1, 3, "UPDATING", true));
  EXPECT_TRUE(shows(q, 1, 5, "do not unplug"));
}

TEST(MenuScreens, InfoCalibrationAndReset) {
  Screen s;
  s.m.state = KMENU_INFO;
  s.m.info_page = 2;
  // The name is split after 19 characters, wherever that falls in a word.
  std::strcpy(s.live.usb_name, "Studio controller left side");
  s.draw();
  EXPECT_TRUE(shows(s.f, 1, 0, "INFO 3/4"));
  EXPECT_TRUE(shows(s.f, 1, 4, "Studio controller l"));
  EXPECT_TRUE(shows(s.f, 1, 5, "eft side"));

  Screen c;
  c.m.state = KMENU_CALIBRATE;
  // Steps count from 0 but are shown from 1, so 2 reads as 3/5.
  c.m.cal_step = 2;
  c.live.cal[0] = 12;
  c.live.cal[1] = 4095;
  c.draw();
  EXPECT_TRUE(shows(c.f, 1, 1, "CAL 3/5", true));
  EXPECT_TRUE(shows(c.f, 1, 3, "Knobs: full left"));
  EXPECT_TRUE(shows(c.f, 1, 5, "  12 4095    0    0"));

  Screen r;
  r.m.state = KMENU_RESET;
  // Index 1 is the right button. Held from 4000 to 5000, it fills 1000 / 2000 of 112 pixels, which
  // is x 8 to 63.
  r.m.held[1] = 1;
  r.m.press_time[1] = 4000;
  r.draw(5000);  // held 1 s of 2: the bar half full
  EXPECT_EQ((r.f.px[6 * 128 + 63] >> 3) & 1, 1);
  EXPECT_EQ((r.f.px[6 * 128 + 64] >> 3) & 1, 0);
}

}  // namespace
