// The key LEDs through korven-sim: what `leds` and the LED watch log for host commands, presses,
// MIDI feedback, USB power states and a document with an ambient light, and what the socket mirrors.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_runner.hpp"

using namespace simtest;

namespace {

// `leds` with every LED in one colour.
std::string all_leds(const std::string& colour, int ma) {
  std::string s = "leds";
  for (int i = 0; i < 24; i++) s += " " + colour;
  return s + " (" + std::to_string(ma) + " mA)";
}

std::string leds_with(const std::string& first, const std::string& rest, int ma) {
  std::string s = "leds " + first;
  for (int i = 1; i < 24; i++) s += " " + rest;
  return s + " (" + std::to_string(ma) + " mA)";
}

// The virtual millisecond of a log line.
long time_of(const std::string& line) {
  return std::stol(line.substr(2));
}

const std::string kIdle = "4C4C4C";  // #808080 at brightness 60

TEST(LightsScenario, IdleFrameAndUsbPowerStates) {
  TempDir dir;
  Result r = run_scenario(dir,
                          "leds\n"
                          "usb suspend\nwait 100\nleds\noled dump dark\nusb resume\nwait 60\nleds\n"
                          "usb unmount\nwait 10\nleds\nusb mount\nwait 60\nleds\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = matching(messages(r.out), "leds");
  std::vector<std::string> want = {all_leds(kIdle, 62), "leds supply off (0 mA)", all_leds(kIdle, 62),
                                   "leds supply off (0 mA)", all_leds(kIdle, 62)};
  EXPECT_EQ(m, want) << r.out;
  auto oled = matching(messages(r.out), "oled dark");
  EXPECT_EQ(oled, (std::vector<std::string>{"oled dark display off (panel dark)"})) << r.out;
  EXPECT_EQ(matching(lines_of(r.out), " leds ").front(), "t=0 " + all_leds(kIdle, 62));
}

TEST(LightsScenario, HostColourHoldsUntilItsTimeOutOrRelease) {
  TempDir dir;
  Result r = run_scenario(dir,
                          "led-watch pad:1:1\nwait 10\nhid 30 01 00 FF 00 00\nwait 2100\n"
                          "hid 30 01 00 FF 00 00\nwait 100\nhid 32\nwait 10\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = lines_of(r.out);
  auto hid = matching(lines, " hid cmd=");
  auto led = matching(lines, " led 0 ");
  ASSERT_EQ(hid.size(), 3u) << r.out;
  ASSERT_EQ(led.size(), 4u) << r.out;
  EXPECT_EQ(hid[0], "t=10 hid cmd=30 status=00 rsp 30 01 00 00");
  // Shown at once; back to the preset's colour 2 s after the last host LED command (at most one
  // 50 ms refresh later); released at once by command 0x32.
  EXPECT_EQ(led[0], "t=10 led 0 #990000");
  EXPECT_EQ(led[1].substr(led[1].find(' ')), " led 0 #" + kIdle);
  EXPECT_GE(time_of(led[1]), 2009);
  EXPECT_LE(time_of(led[1]), 2060);
  EXPECT_EQ(led[2], "t=2110 led 0 #990000");
  EXPECT_EQ(led[3], "t=2210 led 0 #" + kIdle);
}

// From the first pad to the last channel key.
TEST(LightsScenario, WatchAllCoversEveryKey) {
  TempDir dir;
  Result r = run_scenario(dir, "led-watch all\nhid 30 03 00 FF 00 00 13 00 FF 00 17 00 00 FF\nwait 5\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = messages(r.out);
  EXPECT_NE(std::find(m.begin(), m.end(), "led 0 #990000"), m.end()) << r.out;
  EXPECT_NE(std::find(m.begin(), m.end(), "led 19 #009900"), m.end()) << r.out;
  EXPECT_NE(std::find(m.begin(), m.end(), "led 23 #000099"), m.end()) << r.out;
}

TEST(LightsScenario, WatchStartsFromTheColoursItFinds) {
  struct Case {
    const char* what;
    const char* scenario;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"lit before the watch", "hid 30 01 00 FF 00 00\nwait 5\nled-watch pad:1:1\nwait 5\nhid 32\nwait 5\n",
       {"led 0 #" + kIdle}},
      {"none ends it", "led-watch all\nled-watch none\nhid 30 01 00 FF 00 00\nwait 5\n", {}},
      {"not a key", "led-watch pad:9:9\n", {"unknown command: led-watch pad:9:9"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Result r = run_scenario(dir, c.scenario);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> got;
    for (auto& m : messages(r.out))
      if (m.rfind("led ", 0) == 0 || m.rfind("unknown", 0) == 0) got.push_back(m);
    EXPECT_EQ(got, c.want) << c.what << r.out;
  }
}

TEST(LightsScenario, PressesBrightnessAndAmbient) {
  TempDir dir;
  // Eight presets (a document has none or all); the first lights every key solid red.
  std::string doc =
      "schema_version = 1\n\n[[preset]]\nname = \"Solid\"\n\n[preset.ambient]\nkind = \"solid\"\n"
      "color = \"#FF0000\"\n";
  for (int i = 2; i <= 8; i++) doc += "\n[[preset]]\nname = \"P" + std::to_string(i) + "\"\n";
  write_file(dir / "solid.toml", doc);
  Result r = run_scenario(dir,
                          "key pad:1:1 down\nwait 500\nleds\nkey pad:1:1 up\nwait 60\n"
                          "hid 34 0A\nwait 5\nleds\nhid 34 FF\nwait 5\nleds\n"
                          "config-write solid.toml\nwait 60\nleds\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = matching(messages(r.out), "leds");
  std::vector<std::string> want = {
      leds_with("999999", kIdle, 69),  // a held key stays in its pressed colour, #FFFFFF at 60 %
      all_leds("0C0C0C", 13),          // host brightness 10 %
      all_leds(kIdle, 62),             // 255: the host's brightness withdrawn
      all_leds("990000", 63),          // an ambient of solid red under every key
  };
  EXPECT_EQ(m, want) << r.out;
}

TEST(LightsScenario, MidiFeedbackLightsAndReleasesKeys) {
  TempDir dir;
  Result r = run_scenario(dir,
                          "led-watch pad:1:1\n"
                          "midi-in 09 90 30 7F\nwait 5\nleds\n"
                          "trs-in 80 30 00\nwait 5\n"
                          "midi-in 09 90 30 7F 0B B0 7B 00\nwait 5\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = messages(r.out);
  auto feedback = matching(m, "feedback lit");
  std::vector<std::string> want = {
      "midi-in 1 packet(s), feedback lit 00001 seen 00001",
      "trs-in 3 byte(s), feedback lit 00000 seen 00001",     // claimed, but off
      "midi-in 2 packet(s), feedback lit 00000 seen 00000",  // all notes off releases channel 1
  };
  EXPECT_EQ(feedback, want) << r.out;
  // Lit in the key's host colour #0080FF at 60 %, then back to its idle colour.
  EXPECT_NE(std::find(m.begin(), m.end(), leds_with("004C99", kIdle, 64)), m.end()) << r.out;
  // Lit and released within one millisecond shows nothing.
  EXPECT_EQ(matching(m, "led 0 #"), (std::vector<std::string>{"led 0 #004C99", "led 0 #" + kIdle})) << r.out;
}

TEST(LightsServer, ColoursAreMirroredAtConnectAndOnChange) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.connect());
  auto first = s.next_of(7);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->body.size(), 72u);
  for (int i = 0; i < 72; i++) ASSERT_EQ(first->body[i], 0x4C) << i;
  // "leds" sends the colours as they stand, changed or not.
  s.console("leds");
  auto asked = s.next_of(7);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->body, first->body);
  auto reply = s.request(0x30, {1, 0, 0xFF, 0, 0});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[2], 0);
  auto next = s.next_of(7);
  ASSERT_TRUE(next);
  EXPECT_EQ(std::vector<uint8_t>(next->body.begin(), next->body.begin() + 6),
            (std::vector<uint8_t>{0x99, 0x00, 0x00, 0x4C, 0x4C, 0x4C}));
}

}  // namespace
