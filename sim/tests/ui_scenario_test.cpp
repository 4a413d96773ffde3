// The unit's buttons and OLED through korven-sim: the keyboard question answered on the unit or by
// the host's buttons, the menu by buttons, the host's bitmap and the gauge in the OLED dumps, the
// contrast lines, and the picture mirrored whenever it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "sim_runner.hpp"

using namespace simtest;

namespace {

const char* const kKeyboardDoc = "schema_version = 1\n[usb]\nkeyboard_enabled = true\n";

TEST(UiScenario, KeyboardQuestionAnsweredOnTheUnit) {
  struct Case {
    const char* what;
    const char* answer;
    bool stored;
    const char* event;  // the last confirm event
  };
  const Case cases[] = {
      {"held 1.1 s", "btn right down\nwait 1100\nbtn right up\nwait 20\n", true,
       "event 60 FF 00 03 07 02 01"},
      {"released after 0.5 s", "btn right down\nwait 500\nbtn right up\nwait 600\n", false,
       "event 60 FF 00 03 07 01 01"},
      {"left cancels",
       "btn right down\nwait 500\nbtn right up\nwait 40\nbtn left down\nwait 40\nbtn left up\n", false,
       "event 60 FF 00 03 07 03 01"},
      {"host's right button", "hid 25 03 01 01 00\nwait 1100\nhid 25 03 01 00 00\nwait 20\n", true,
       "event 60 FF 00 03 07 02 01"},
      {"host's button in a shipped image",
       "shipping on\nhid 25 03 01 01 00\nwait 1100\nhid 25 03 01 00 00\nwait 20\n", false,
       "event 60 FF 00 03 07 01 01"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "kb.toml", kKeyboardDoc);
    Result r = run_scenario(dir, std::string("events on\nconfig-write kb.toml\n") + c.answer);
    ASSERT_EQ(r.code, 0) << r.err;
    auto m = messages(r.out);
    // The question's event is out before the next line runs: the write drains the unit at once.
    auto commit = std::find(m.begin(), m.end(), "config-write 49 bytes: COMMIT status=0A payload 01 30 75");
    ASSERT_NE(commit, m.end()) << c.what << r.out;
    ASSERT_NE(commit + 1, m.end()) << r.out;
    EXPECT_EQ(commit[1], "event 60 FF 00 03 07 01 01") << c.what << r.out;
    EXPECT_EQ(has(m, "store config.toml 49 bytes ok"), c.stored) << c.what << r.out;
    auto events = matching(m, "event 60 FF 00 03 07");
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back(), c.event) << c.what << r.out;
    // No button input reached the host as a control while the question showed.
    EXPECT_TRUE(matching(m, "event 60 FF 00 09 03 02").empty()) << c.what;
  }
}

TEST(UiScenario, QuestionScreenInTheDump) {
  TempDir dir;
  write_file(dir / "kb.toml", kKeyboardDoc);
  Result r = run_scenario(dir,
                          "config-write kb.toml\nwait 20\noled dump q\nbtn left down\nwait 40\n"
                          "btn left up\nwait 40\noled dump after\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = messages(r.out);
  // The title in double size over rows 1 and 2, "cancel" and "hold yes" on the bottom row; gone
  // once the left button cancelled.
  EXPECT_TRUE(has(m, "oled q row1 .******************..")) << r.out;
  EXPECT_TRUE(has(m, "oled q row7 ******.......****.***")) << r.out;
  EXPECT_TRUE(has(m, "oled after row7 .....................")) << r.out;
}

TEST(UiScenario, LedLevelByButtonsIsStored) {
  TempDir dir;
  Result r = run_scenario(dir,
                          "events on\nat 1500\n"
                          "btn left down\nwait 1100\nbtn left up\nwait 40\n"  // the menu
                          "btn right down\nwait 40\nbtn right up\nwait 40\n"  // LED LEVEL
                          "btn left down\nwait 40\nbtn left up\nwait 40\n"    // 75
                          "oled dump level\n"
                          "btn right down\nwait 40\nbtn right up\nwait 40\n"  // set
                          "config-grep brightness\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = messages(r.out);
  EXPECT_EQ(matching(m, "config-grep"),
            (std::vector<std::string>{"config-grep brightness = 75", "config-grep idle_brightness = 60"}))
      << r.out;
  // Left and right edges reach the host as controls 24 and 25.
  EXPECT_EQ(matching(m, "event 60 FF 00 09 03 02 18 01 00").size(), 2u) << r.out;
  EXPECT_EQ(matching(m, "event 60 FF 00 09 03 02 19 01 00").size(), 2u) << r.out;
  // The bar under "75 %", and the labels "+25" and "set".
  EXPECT_TRUE(has(m, "oled level row5 .********************")) << r.out;
  EXPECT_TRUE(has(m, "oled level row7 ***...............***")) << r.out;
}

TEST(UiScenario, HostBitmapAndGaugeInTheDumps) {
  TempDir dir;
  Result r = run_scenario(dir,
                          "at 1500\nhid 43 03 00 00 01\nwait 25\noled dump px\nhid 42\n"
                          "fader 1 4095\nwait 50\noled dump g\nwait 2000\noled dump g2\n"
                          // Cells of 40 and 39 lit pixels, one lit only in its sixth column, and 41.
                          "hid 43 03 00 00 FF FF FF FF FF 00 FF FF FF FF 7F 00 00 00 00 00 00 01 FF FF FF FF FF 01\n"
                          "wait 25\noled dump cells\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = messages(r.out);
  EXPECT_TRUE(has(m, "oled px crc=17245E41")) << r.out;
  EXPECT_TRUE(has(m, "oled px row0 *....................")) << r.out;
  EXPECT_EQ(read_file(dir / "px.pbm").size(), 1034u);
  EXPECT_EQ(read_file(dir / "px.png").size(), 1156u);
  EXPECT_TRUE(has(m, "oled g row5 .********************")) << r.out;
  EXPECT_TRUE(has(m, "oled g2 row5 .....................")) << r.out;
  auto cells = matching(m, "oled cells row");
  ASSERT_EQ(cells.size(), 8u) << r.out;
  EXPECT_EQ(cells[0], "oled cells row0 #**#.................");
  EXPECT_EQ(cells[7], "oled cells row7 .....................");

  // A PNG decoder reads the picture back as that one lit pixel.
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no PNG decoder (ImageMagick)";
  FILE* p = popen(("convert '" + (dir / "px.png") + "' -depth 8 gray:-").c_str(), "r");
  ASSERT_TRUE(p);
  std::string gray;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) gray.append(buf, n);
  pclose(p);
  ASSERT_EQ(gray.size(), 128u * 64u);
  EXPECT_EQ((uint8_t)gray[0], 255);
  EXPECT_EQ(std::count(gray.begin(), gray.end(), '\0'), 128 * 64 - 1);
}

TEST(UiScenario, ContrastFollowsTheDimmedScreen) {
  TempDir dir;
  write_file(dir / "dim.toml", "schema_version = 1\n[oled]\ncontrast = 200\ndim_after_s = 2\n");
  Result r = run_scenario(dir,
                          "config-write dim.toml\nwait 2100\nbtn left down\nwait 40\nbtn left up\n"
                          "wait 40\nusb suspend\nwait 10\noled dump dark\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = lines_of(r.out);
  auto contrast = matching(messages(r.out), "oled contrast");
  EXPECT_EQ(contrast,
            (std::vector<std::string>{"oled contrast 200", "oled contrast 50", "oled contrast 200"}))
      << r.out;
  EXPECT_TRUE(has(messages(r.out), "oled dark display off (panel dark)")) << r.out;
  auto dimmed = matching(lines, " oled contrast 50");
  ASSERT_EQ(dimmed.size(), 1u);
  EXPECT_EQ(dimmed[0], "t=2000 oled contrast 50");  // 2 s after the last input
}

TEST(UiServer, PictureIsMirroredWhenItChanges) {
  TempDir dir;
  Server s(dir);
  ASSERT_TRUE(s.connect());
  auto start = s.next_of(6);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->body.size(), 1024u);
  // The start screen gives way to home after 1.5 s: a new picture without asking.
  auto home = s.next_of(6, 5000);
  ASSERT_TRUE(home);
  EXPECT_NE(home->body, start->body);
  // A dump sends the picture as it stands, changed or not.
  s.console("oled dump home");
  auto dumped = s.next_of(6, 5000);
  ASSERT_TRUE(dumped);
  EXPECT_EQ(dumped->body, home->body);
  // A button press that changes the preset changes the picture again.
  s.console("btn right down");
  s.console("wait 40");
  s.console("btn right up");
  auto pressed = s.next_of(6, 5000);
  ASSERT_TRUE(pressed);
  EXPECT_NE(pressed->body, home->body);
  EXPECT_TRUE(s.wait_log("event 60 FF 00 02 02 02")) << s.log();
}

}  // namespace
