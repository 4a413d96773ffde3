// The USB watch over the scripted HID layer, in virtual time.
#include <gtest/gtest.h>

#include <fstream>

#include "app_process.hpp"
#include "config/factory_default.hpp"
#include "units/scripted_hid.hpp"
#include "units/usb_watch.hpp"
#include "units_support.hpp"

namespace korven::app {
namespace {

using apptest::TempDir;
using testing::FakeClock;

// Each test drives look() by hand on a fake clock, with no watch thread and no real waiting. The
// scripted HID layer and the clock are shared between the fixture and state, so what a test plugs
// or unplugs is what the next look() finds.
class UsbWatch : public ::testing::Test {
 protected:
  UsbWatch() {
    state.hid = hid;
    state.clock = clock;
  }

  void plug(std::string path, std::string serial, std::optional<std::string> open_error = std::nullopt) {
    hid->plug({std::move(path), std::move(serial), "KORVEN", std::move(open_error), std::nullopt});
  }
  // One pass, then the half second to the next.
  void pass() {
    usb_watch::look(state);
    // The clock moves after the look, so once pass() returns it stands half a second past the
    // moment the devices were looked at.
    clock->sleep_us(500'000);
  }
  double seconds() const { return static_cast<double>(clock->now_us() - start) / 1e6; }
  // Asking for a report also takes the collected notices out of the state, so a second call shows
  // only those that came after the first.
  WatchReport report() { return usb_watch::report(*state.lock(), instant_of(*clock)); }

  std::shared_ptr<ScriptedHid> hid = std::make_shared<ScriptedHid>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  AppState state = AppState::make_default();
  // Initialised from clock, so it has to stay declared below it.
  std::uint64_t start = clock->now_us();
};

TEST_F(UsbWatch, AUnitInUseIsRetriedAfter1_2_4ThenEvery5Seconds) {
  plug("/dev/hidraw7", "BUSY", "hidraw: Resource busy");
  std::vector<double> tries;
  std::uint32_t seen = 0;
  // The last look falls at 22.5 s, past the try at 22 s and well before the next one at 27 s.
  while (seconds() < 23) {
    pass();
    // The guard goes at the end of each round, so the next pass() finds the state unlocked.
    auto inner = state.lock();
    auto f = inner->watch.failures.find("usb:/dev/hidraw7");
    ASSERT_NE(f, inner->watch.failures.end());
    if (f->second.attempts != seen) {
      seen = f->second.attempts;
      // pass() has already moved the clock on; the first try is seen at 0.5 s and recorded as 0.
      tries.push_back(seconds() - 0.5);
    }
  }
  // The waits of 1, 2, 4, 5, 5 and 5 s add up to these times. Comparing doubles exactly works
  // because each one is a multiple of a half.
  EXPECT_EQ(tries, (std::vector<double>{0, 1, 3, 7, 12, 17, 22}));

  WatchReport r = report();
  EXPECT_FALSE(r.running);  // look() alone, no thread
  EXPECT_TRUE(r.scanned);
  EXPECT_FALSE(r.pending);  // waiting out its back-off
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].id, "usb:/dev/hidraw7");
  EXPECT_EQ(r.failures[0].code, "device_in_use");
  EXPECT_EQ(r.failures[0].detail, "transport failed: hidraw: Resource busy");

  // A rescan tries it at the next pass; failing again it waits 5 s, its count kept.
  usb_watch::rescan(*state.lock(), instant_of(*clock));
  // The rescan alone makes the unit due, before another pass has run.
  EXPECT_TRUE(report().pending);
  pass();
  EXPECT_EQ(state.lock()->watch.failures.begin()->second.attempts, seen + 1);
  // The try set the next one 5 s after its own look, and pass() has since used up half a second of
  // that.
  EXPECT_EQ(state.lock()->watch.failures.begin()->second.retry_at,
            instant_of(*clock) + std::chrono::milliseconds(4500));

  // Freed, it is taken up; unplugged, its failure goes with it.
  plug("/dev/hidraw7", "BUSY");
  // The failed try at 23 s put the next at 28 s, and the clock stands at 23.5 s. The rescan makes
  // the unit due for the single pass that follows.
  usb_watch::rescan(*state.lock(), instant_of(*clock));
  pass();
  EXPECT_TRUE(report().failures.empty());
  EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw7");
}

TEST_F(UsbWatch, APluggedUnitIsTakenUpSelectedAndRemembered) {
  TempDir dir;
  state.lock()->session_path = dir / "tobrin-session.toml";
  plug("/dev/hidraw1", "K0001");
  pass();
  {
    auto inner = state.lock();
    EXPECT_EQ(inner->selected_id, "usb:/dev/hidraw1");
    EXPECT_EQ(inner->serial, "K0001");
    ASSERT_TRUE(inner->stored && inner->draft);
    // A unit just read has no edits: the draft starts as a copy of what is stored.
    EXPECT_EQ(*inner->stored, *inner->draft);
    EXPECT_EQ(inner->session.last_selected_serial, "K0001");
  }
  // Read back from the file, since the check above only covers the session held in memory.
  EXPECT_EQ(usb_watch::load_session(dir / "tobrin-session.toml").last_selected_serial, "K0001");
  // It asked who the unit is, switched control events on and read its document.
  std::vector<std::uint8_t> commands;
  for (const Frame& f : hid->received("/dev/hidraw1")) commands.push_back(f.cmd);
  // Guards the slice of four below. Only the first four commands are pinned.
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(commands.begin(), commands.begin() + 4),
            (std::vector<std::uint8_t>{0x02, 0x01, 0x7F, 0x10}));

  // A second unit, neither returning nor remembered, leaves a clean selection alone.
  plug("/dev/hidraw2", "K0002");
  pass();
  EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");
  EXPECT_TRUE(state.lock()->has_device("usb:/dev/hidraw2"));
  EXPECT_TRUE(report().notices.empty());
}

TEST_F(UsbWatch, UnpluggingAndPluggingBack) {
  plug("/dev/hidraw1", "K0001");
  plug("/dev/hidraw2", "K0002");
  pass();
  // With both units found in the same pass, the first one plugged holds the selection.
  ASSERT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");

  // Clean: let go of, the other unit takes over, and the lost one is wanted back.
  hid->unplug("/dev/hidraw1");
  pass();
  EXPECT_EQ(report().notices, (std::vector<WatchNotice>{{"gone", "KORVEN", ""}}));  // its stored name
  EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw2");
  EXPECT_EQ(state.lock()->watch.returning_serial, "K0001");
  plug("/dev/hidraw1", "K0001");
  pass();
  // The wanted serial takes the selection back from the clean K0002, and the wish is dropped once
  // it is met.
  EXPECT_EQ(state.lock()->selected_id, "usb:/dev/hidraw1");
  EXPECT_FALSE(state.lock()->watch.returning_serial);

  // Edited: kept as a stale unit, still selected; back, it carries the edits and nothing is "switched".
  state.lock()->draft->device.name = "Edited";
  hid->unplug("/dev/hidraw1");
  pass();
  // The notice carries the stored name, not the draft's "Edited". The edit is all that differs
  // from the clean case above, which gave "gone".
  EXPECT_EQ(report().notices, (std::vector<WatchNotice>{{"kept", "KORVEN", ""}}));
  EXPECT_EQ(state.lock()->selected_id, "stale:usb:/dev/hidraw1");
  plug("/dev/hidraw1", "K0001");
  pass();
  {
    auto inner = state.lock();
    EXPECT_EQ(inner->selected_id, "usb:/dev/hidraw1");
    EXPECT_EQ(inner->draft->device.name, "Edited");
    EXPECT_FALSE(inner->has_device("stale:usb:/dev/hidraw1"));
  }
  EXPECT_TRUE(report().notices.empty());
}

TEST_F(UsbWatch, AVirtualUnitWithEditsGivesWayWithANotice) {
  {
    auto inner = state.lock();
    testing::open_sim(*inner);
    inner->selected_id = "virtual";
    inner->stored = config::factory_default();
    inner->draft = config::factory_default();
    // A draft that differs from stored counts as edits, which are parked instead of lost when the
    // USB unit takes the selection.
    inner->draft->device.name = "Sketch";
    inner->unit_names["K0001"] = "Desk";
  }
  plug("/dev/hidraw1", "K0001");
  pass();
  // Held to the end of the test, so the report is taken from inner directly; the fixture's
  // report() would lock the state a second time.
  auto inner = state.lock();
  EXPECT_EQ(inner->selected_id, "usb:/dev/hidraw1");
  ASSERT_EQ(inner->parked.size(), 1u);
  EXPECT_EQ(inner->parked[0].draft.device.name, "Sketch");
  // The unit taken up comes first, under the name kept for its serial, then the one left, which is
  // not called by its draft name "Sketch".
  EXPECT_EQ(usb_watch::report(*inner, instant_of(*clock)).notices,
            (std::vector<WatchNotice>{{"switched", "Desk", "KORVEN"}}));
}

TEST_F(UsbWatch, StandsStillWhileAFirmwareUpdateRuns) {
  state.lock()->firmware.running = true;
  plug("/dev/hidraw1", "K0001");
  pass();
  EXPECT_FALSE(state.lock()->has_device("usb:/dev/hidraw1"));
  // A pass during an update does not count as a scan either.
  EXPECT_FALSE(report().scanned);
  state.lock()->firmware.running = false;
  pass();
  EXPECT_TRUE(state.lock()->has_device("usb:/dev/hidraw1"));
}

TEST(UsbWatchNotices, OnlyTheLast16AreKept) {
  Inner inner;
  for (int i = 0; i < 20; ++i) usb_watch::notice(inner, "gone", std::to_string(i), "");
  auto notices = usb_watch::report(inner, Instant{}).notices;
  ASSERT_EQ(notices.size(), 16u);
  // Of the notices 0 to 19 the oldest four are dropped, which leaves 4 to 19.
  EXPECT_EQ(notices.front().name, "4");
  EXPECT_TRUE(usb_watch::report(inner, Instant{}).notices.empty());
  EXPECT_EQ(usb_watch::name_of(inner, "usb:none"), "KORVEN");
}

TEST(UsbWatchSession, FileForms) {
  TempDir dir;
  const auto path = std::filesystem::path(dir.path()) / "s" / "tobrin-session.toml";
  // The folder "s" does not exist yet, so saving has to create it. The quote in the serial must
  // survive being written and read.
  usb_watch::save_session(path, {"K\"1"});
  EXPECT_EQ(usb_watch::load_session(path).last_selected_serial, "K\"1");
  usb_watch::save_session(path, {});
  EXPECT_EQ(usb_watch::load_session(path), usb_watch::Session{});

  struct Case {
    const char* text;
    std::optional<std::string> serial;
  };
  // Unknown keys are passed over, while a wrong type, a repeated key or an unclosed string yields
  // no serial at all, not a partial one.
  for (const Case& c : {Case{"last_selected_serial = \"A1\"\nother = 3\n", "A1"},
                        Case{"last_selected_serial = 12\n", std::nullopt},
                        Case{"last_selected_serial = \"A\"\nlast_selected_serial = \"B\"\n", std::nullopt},
                        Case{"last_selected_serial = \"A", std::nullopt}, Case{"", std::nullopt}}) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is loaded.
    std::ofstream(path) << c.text;
    EXPECT_EQ(usb_watch::load_session(path).last_selected_serial, c.serial) << c.text;
  }
  EXPECT_EQ(usb_watch::load_session(dir / "missing.toml"), usb_watch::Session{});
}

}  // namespace
}  // namespace korven::app
