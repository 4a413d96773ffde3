// Long unit operations bound to their unit: a failed connect closes its own connection only, a reference to
// a closed connection reaches no newer one, a unit that keeps silent while it is connected holds up no other
// command, and writes, previews and calibration give way to a running firmware update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "config/preview_commands.hpp"
#include "config/stepwise.hpp"
#include "config/write_commands.hpp"
#include "firmware/job.hpp"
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

// Holds the thread that runs into it until the test opens it.
class Gate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_held(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return held_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

// A scripted bus on which unit B has been taken up and selected.
struct BusWithB {
  std::shared_ptr<TestBus> bus = std::make_shared<TestBus>();
  AppState state = AppState::make_default();

  BusWithB() {
    state.hid = bus;
    bus->plug("hid-b", "SB");
    usb_watch::look(state);
  }
};

TEST(UnitBinding, AFailedConnectClosesItsOwnConnectionNotANewerOneToTheSameUnit) {
  BusWithB f;
  auto& bus = f.bus;
  AppState& state = f.state;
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
  int chunks = 0;
  a->script = [&](const Frame& r) -> std::optional<Frame> {
    if (r.cmd != cmd::CONFIG_READ_CHUNK || ++chunks != 2) return std::nullopt;
    // On another thread, as the USB watch or the page would; done before the read's next step.
    std::thread replug([&] {
      bus->plug("hid-a", "SA", again);
      auto inner = state.lock();
      // Nothing to keep where the connect had already shared A: closed, B selected again.
      if (auto kept = inner->unplugged("usb:hid-a")) {
        EXPECT_FALSE(*kept);
      }
      (void)inner->park_selected();
      EXPECT_TRUE(inner->connect_hardware_at(*bus, "hid-a"));
      newer_link = inner->client->link();
    });
    replug.join();
    return std::nullopt;
  };

  auto connected = commands::connect(state, "usb:hid-a");
  ASSERT_FALSE(connected);
  auto inner = state.lock();
  ASSERT_TRUE(inner->client);
  EXPECT_EQ(inner->selected_id, std::optional<std::string>("usb:hid-a"));
  EXPECT_EQ(inner->client->link(), newer_link.load()) << "the newer connection stays open and selected";
  EXPECT_TRUE(inner->has_device("usb:hid-b"));
}

TEST(UnitBinding, AReferenceToAClosedConnectionReachesNoNewerConnectionOfTheSameUnit) {
  // The newer connection of the same unit, under the same identifier, either parked or selected.
  for (const bool newer_selected : {false, true}) {
    SCOPED_TRACE(newer_selected ? "newer connection selected" : "newer connection parked");
    auto bus = std::make_shared<TestBus>();
    AppState state = AppState::make_default();
    state.hid = bus;
    std::shared_ptr<ScriptedUnit> a = bus->plug("hid-a", "SA");
    UnitRef old;
    {
      auto inner = state.lock();
      ASSERT_TRUE(inner->connect_hardware_at(*bus, "hid-a"));
      old = *selected_unit(*inner);
      (void)inner->park_selected();  // kept while parked ...
      inner->remove_device("usb:hid-a");  // ... until the unit is closed and opened again
      ASSERT_TRUE(inner->connect_hardware_at(*bus, "hid-a"));
      ASSERT_EQ(inner->selected_id, std::optional<std::string>(old.id));
      if (!newer_selected) (void)inner->park_selected();
      ASSERT_TRUE(inner->has_device(old.id));
    }
    a->log()->clear();

    firmware::Job job{state, old, testing::korven_image(2), "korven.uf2", Method::Hid, "0.11.4", {}};
    const std::pair<const char*, std::function<std::optional<AppError>()>> rows[] = {
        {"write to an open unit", [&] { return error_of(write_config_to_open(state, old, "x = 1\n")); }},
        {"write to the selected unit", [&] { return error_of(write_config_stepwise(state, old, "x = 1\n")); }},
        {"read", [&] { return error_of(read_config_stepwise(state, old)); }},
        {"firmware job", [&] { return error_of(firmware::run_hid(job)); }},
    };
    for (const auto& [what, run] : rows) {
      std::optional<AppError> refused = run();
      ASSERT_TRUE(refused) << what;
      EXPECT_EQ(refused->view().code, "not_connected") << what;
    }
    EXPECT_TRUE(a->log()->empty()) << "nothing reached the newer connection";
  }
}

// A unit that holds back its answer while `connect` opens it: the page's polls go on meanwhile. The unit stays
// silent until the other command has answered, so what is checked is that nothing waits on it, not a time.
TEST(UnitBinding, ConnectingAUnitThatKeepsSilentHoldsUpNoOtherCommand) {
  const std::pair<const char*, std::uint8_t> silent_at[] = {
      {"capabilities", cmd::GET_CAPABILITIES},
      {"version", cmd::GET_VERSION},
      {"stored document", cmd::CONFIG_READ_CHUNK},
      {"status", cmd::GET_STATUS},
  };
  for (const auto& [what, held_cmd] : silent_at) {
    SCOPED_TRACE(what);
    BusWithB f;
    auto& bus = f.bus;
    AppState& state = f.state;
    ASSERT_EQ(state.lock()->selected_id, std::optional<std::string>("usb:hid-b"));

    auto a = bus->plug("hid-a", "SA");
    Gate gate;
    std::atomic<bool> once = false;
    a->script = [&, held_cmd = held_cmd](const Frame& r) -> std::optional<Frame> {
      if (r.cmd == held_cmd && !once.exchange(true)) gate.hold();
      return std::nullopt;
    };
    std::optional<Result<Connection, AppError>> connected;
    std::thread connecting([&] { connected = commands::connect(state, "usb:hid-a"); });
    const bool silent = gate.wait_held(std::chrono::seconds(10));

    auto listed = std::async(std::launch::async, [&] { return commands::devices_list(state); });
    const bool answered = silent && listed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gate.open();
    connecting.join();

    ASSERT_TRUE(silent) << "the unit was never asked";
    ASSERT_TRUE(answered) << "devices_list waited for the silent unit";
    const std::vector<DeviceSummary> rows = listed.get();
    ASSERT_EQ(rows.size(), 1u) << "a unit is listed once it has answered";
    EXPECT_EQ(rows[0].id, "usb:hid-b");
    EXPECT_TRUE(rows[0].selected);

    // Once it speaks, the connect goes through.
    ASSERT_TRUE(connected && *connected) << connected->error().view().message;
    EXPECT_EQ((*connected)->version.serial, "SA");
    EXPECT_EQ(state.lock()->selected_id, std::optional<std::string>("usb:hid-a"));
    EXPECT_TRUE(state.lock()->has_device("usb:hid-b"));
  }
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
