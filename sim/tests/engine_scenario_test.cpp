// The control-surface engine through korven-sim scenarios: what a tapped pad, a moved fader and USB
// state changes leave in the log.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_runner.hpp"

using namespace simtest;

namespace {

TEST(EngineScenario, TappedPadSendsItsNoteAndEvents) {
  TempDir dir;
  Result r = run_scenario(dir, "events on\nwait 10\ntap pad:4:1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = lines_of(r.out);
  // Pressed at 10 and released at 40; each edge counts after 5 ms of debounce.
  EXPECT_TRUE(has(lines, "t=14 midi 09 90 24 7F")) << r.out;
  EXPECT_TRUE(has(lines, "t=44 midi 08 80 24 00")) << r.out;
  // control_moved: key 12, value 1 then 0, full scale 127, channel 1.
  EXPECT_TRUE(has(lines, "t=14 event 60 FF 00 09 03 02 0C 01 00 7F 00 01 00")) << r.out;
  EXPECT_TRUE(has(lines, "t=44 event 60 FF 00 09 03 02 0C 00 00 7F 00 01 00")) << r.out;
}

// The panel's buttons are read on the unit's 5 ms interface ticks: an edge is seen on the tick after
// it and taken 20 ms later. Control 25 is the right button.
TEST(EngineScenario, PanelButtonsAreReadOnFiveMillisecondTicks) {
  TempDir dir;
  Result r = run_scenario(dir, "events on\nat 1\nbtn right down\nwait 100\nbtn right up\nwait 100\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(matching(after_boot(r.out), " event "),
            (std::vector<std::string>{"t=25 event 60 FF 00 09 03 02 19 01 00 7F 00 00 00",
                                      "t=125 event 60 FF 00 09 03 02 19 00 00 7F 00 00 00"}));
}

TEST(EngineScenario, FaderToMidScaleRisesToTheHysteresisValue) {
  TempDir dir;
  Result r = run_scenario(dir, "wait 10\nsweep fader 1 0 2048 200\nwait 300\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto cc = matching(messages(r.out), "midi 0B B0 10 ");
  ASSERT_GT(cc.size(), 30u);
  for (size_t i = 1; i < cc.size(); i++) EXPECT_LT(cc[i - 1], cc[i]);  // two hex digits: text order is value order
  EXPECT_EQ(cc.back(), "midi 0B B0 10 3F");
}

TEST(EngineScenario, UsbStatesGiveThePowerLines) {
  TempDir dir;
  Result r = run_scenario(dir, "usb suspend\nkey fn:1 down\nusb resume\nusb unmount\nusb mount\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = after_boot(r.out);
  std::vector<std::string> want = {
      "usb suspend",
      "power led_supply=off oled=off core1=parked clk_sys=low",
      "remote wakeup requested: key while suspended",
      "usb resume",
      "power led_supply=on oled=on core1=run clk_sys=run",
      "usb unmount",
      "power led_supply=off oled=on core1=run clk_sys=run",
      "usb mount",
      "power led_supply=on oled=on core1=run clk_sys=run",
  };
  EXPECT_EQ(messages([&] {
              std::string s;
              for (auto& l : m) s += l + "\n";
              return s;
            }()),
            want);
}

TEST(EngineScenario, TrsAndUsbMidiInputAreTaken) {
  TempDir dir;
  Result r = run_scenario(dir, "trs-in 90 3C 40 3C 00 err\nmidi-in 0C C0 02 00\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = messages(r.out);
  EXPECT_TRUE(has(m, "trs-in 6 byte(s), feedback lit 00000 seen 00000")) << r.out;
  EXPECT_TRUE(has(m, "midi-in 1 packet(s), feedback lit 00000 seen 00000")) << r.out;
}

}  // namespace
