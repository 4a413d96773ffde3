// Long unit operations bound to their unit: a failed connect closes its own connection only, and writes,
// previews and calibration give way to a running firmware update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "config/preview_commands.hpp"
#include "config/write_commands.hpp"
#include "firmware_support.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "testbench/bench_commands.hpp"
#include "unit_fixture.hpp"
#include "units/session_commands.hpp"
#include "units/unit_ref.hpp"
#include "units/usb_watch.hpp"

namespace korven::app {
namespace {

using testing::reply_to;
using testing::ScriptedUnit;
using testing::TestBus;

template <typename T>
std::optional<AppError> error_of(Result<T, AppError> r) {
  if (r) return std::nullopt;
  return std::move(r).error();
}

// Waits, up to a deadline, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(UnitBinding, AFailedConnectClosesItsOwnConnectionNotANewerOneToTheSameUnit) {
  auto bus = std::make_shared<TestBus>();
  AppState state = AppState::make_default();
  state.hid = bus;
  bus->plug("hid-b", "SB");
  usb_watch::look(state);
  ASSERT_EQ(state.lock()->selected_id, std::optional<std::string>("usb:hid-b"));

  // A is plugged in but not taken up; `connect` opens it. While it reads A's document, A is unplugged and
  // opened again on the same path: a newer connection, which refuses to hand out the old read's chunks.
  auto a = bus->plug("hid-a", "SA");
  auto again = std::make_shared<ScriptedUnit>("SA");
  again->script = [](const Frame& r) -> std::optional<Frame> {
    if (r.cmd == cmd::CONFIG_READ_CHUNK) return reply_to(r, static_cast<std::uint8_t>(ReplyStatus::BadState));
    return std::nullopt;
  };
  std::atomic<std::uint64_t> newer_link = 0;
  std::thread replug;
  int chunks = 0;
  a->script = [&](const Frame& r) -> std::optional<Frame> {
    if (r.cmd != cmd::CONFIG_READ_CHUNK || ++chunks != 2) return std::nullopt;
    replug = std::thread([&] {
      bus->plug("hid-a", "SA", again);
      auto inner = state.lock();
      // Nothing to keep: closed, B selected again (unless the read had failed and closed it already).
      if (auto kept = inner->unplugged("usb:hid-a")) {
        EXPECT_FALSE(*kept);
      }
      (void)inner->park_selected();
      EXPECT_TRUE(inner->connect_hardware_at(*bus, "hid-a"));
      newer_link = inner->client->link();
    });
    // This step's lock is released once the re-plug waits for it, so the re-plug comes before the next one.
    EXPECT_TRUE(eventually([&] { return state.inner->waiting() > 0; }));
    return std::nullopt;
  };

  auto connected = commands::connect(state, "usb:hid-a");
  replug.join();
  ASSERT_FALSE(connected);
  auto inner = state.lock();
  ASSERT_TRUE(inner->client);
  EXPECT_EQ(inner->selected_id, std::optional<std::string>("usb:hid-a"));
  EXPECT_EQ(inner->client->link(), newer_link.load()) << "the newer connection stays open and selected";
  EXPECT_TRUE(inner->has_device("usb:hid-b"));
}

TEST(UnitBinding, WritesPreviewsAndCalibrationAreRefusedWhileAFirmwareUpdateRuns) {
  testing::UnitFixture f;
  ScriptedUnit* unit = f.open_scripted();
  f.state.lock()->firmware.running = true;
  const std::pair<const char*, std::function<std::optional<AppError>()>> rows[] = {
      {"config_commit", [&] { return error_of(commands::config_commit(f.state)); }},
      {"config_commit_slot", [&] { return error_of(commands::config_commit_slot(f.state, 2)); }},
      {"commit_all", [&] { return error_of(commands::commit_all(f.state)); }},
      {"preview_push", [&] { return error_of(commands::preview_push(f.state, 2)); }},
      {"calibration_start", [&] { return error_of(commands::calibration_start(f.state, 0, 1)); }},
      {"inspect_controls_open", [&] { return error_of(commands::inspect_controls_open(f.state, 0, 1)); }},
  };
  for (const auto& [what, run] : rows) {
    std::optional<AppError> refused = run();
    ASSERT_TRUE(refused) << what;
    EXPECT_EQ(refused->view().message, "A firmware update is running") << what;
  }
  EXPECT_TRUE(unit->log()->empty()) << "nothing reached the unit";

  // Once the update has ended the same write goes through.
  f.state.lock()->firmware.running = false;
  EXPECT_TRUE(commands::config_commit(f.state));
}

}  // namespace
}  // namespace korven::app
