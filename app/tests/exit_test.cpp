// The app's end while its own threads work: the pump in its passes, the USB watch in its scans and a firmware
// job in its transfer or in a wait are each told to stop and waited for, so none of them still runs when the
// process's static objects go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "firmware/start.hpp"
#include "firmware_support.hpp"
#include "live/pump.hpp"
#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "state/background_threads.hpp"
#include "units/usb_watch.hpp"

namespace korven::app {
namespace {

using namespace std::chrono_literals;
using testing::korven_image;
using testing::reply_to;
using testing::ScriptedUnit;
using testing::TestBus;

constexpr std::uint8_t kStatusPending = static_cast<std::uint8_t>(ReplyStatus::Pending);

template <typename Pred>
bool within(std::chrono::milliseconds limit, Pred done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(AppExit, ThePumpTheWatchAndAFirmwareJobAreStoppedAndWaitedFor) {
  struct Case {
    const char* name;
    Method method;
    ScriptedUnit::Script script;
    const char* phase;  // where the job is when the app ends
  };
  const Case cases[] = {
      {"in the transfer", Method::Hid,
       [](const Frame& r) -> std::optional<Frame> {
         if (r.cmd == cmd::FW_CHUNK) std::this_thread::sleep_for(1ms);  // a unit on a slow bus
         return std::nullopt;
       },
       "transferring"},
      {"waiting for the user's answer on the unit", Method::Bootsel,
       [](const Frame& r) -> std::optional<Frame> {
         if (r.cmd == cmd::REBOOT) return reply_to(r, kStatusPending);
         if (r.cmd == cmd::CONFIRM) return reply_to(r, 0, Bytes{1, 1, 0, 0, 0, 0});  // still waiting
         return std::nullopt;
       },
       "confirm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Real time: the threads run as in the app.
    AppState state = AppState::make_default();
    auto bus = std::make_shared<TestBus>();
    state.hid = bus;
    std::shared_ptr<ScriptedUnit> unit = bus->plug("hid-1", "SIM0000000000001");
    usb_watch::look(state);
    ASSERT_EQ(state.lock()->selected_id, std::optional<std::string>("usb:hid-1"));
    unit->script = c.script;

    ASSERT_TRUE(usb_watch::spawn(state));
    pump::spawn(state);
    ASSERT_TRUE(firmware::start_image(state, korven_image(4096), "korven.uf2", c.method));
    ASSERT_TRUE(within(10s, [&] {
      auto inner = state.lock();
      return inner->firmware.phase == c.phase && (c.method != Method::Hid || inner->firmware.sent > 0);
    }));
    const std::vector<std::string> running = background_threads().running();
    for (const char* name : {"usb-watch", "osc-pump", "firmware-update"})
      EXPECT_NE(std::find(running.begin(), running.end(), name), running.end()) << name;

    auto stopped = std::async(std::launch::async, [] { background_threads().stop_all(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "a thread did not stop";
    EXPECT_TRUE(background_threads().running().empty());
    const FirmwareJob job = state.lock()->firmware;
    EXPECT_FALSE(job.running);
    EXPECT_FALSE(job.ok);
    EXPECT_EQ(job.message, std::optional<std::string>("The update was stopped: Tobrin was closed"));
    // The transfer is abandoned on the unit, not left open.
    if (c.method == Method::Hid) {
      EXPECT_EQ(unit->log()->back(), cmd::FW_ABORT);
    }
    // Nothing talks to the unit any more: every other thread that talked to it has ended.
    const std::size_t sent = unit->log()->size();
    std::set<pid_t> talkers = unit->callers();
    talkers.erase(::gettid());
    EXPECT_TRUE(within(10s, [&] {
      return std::none_of(talkers.begin(), talkers.end(), [](pid_t tid) {
        return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
      });
    })) << "a thread that talked to the unit still runs";
    EXPECT_EQ(unit->log()->size(), sent);
  }
}

TEST(AppExit, ThreadsStartedAfterAStopRunOnAndFinishedOnesAreLetGo) {
  BackgroundThreads threads;
  std::promise<void> first_ran;
  threads.start("one", [&](std::stop_token) { first_ran.set_value(); });
  first_ran.get_future().wait();
  ASSERT_TRUE(within(5s, [&] { return threads.running().empty(); }));

  std::promise<void> asked;
  threads.start("waits", [&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    asked.set_value();
  });
  EXPECT_EQ(threads.running(), std::vector<std::string>{"waits"});
  threads.stop_all();
  EXPECT_EQ(asked.get_future().wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(threads.running().empty());

  std::atomic<bool> later{false};
  threads.start("later", [&](std::stop_token stop) {
    later = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(within(5s, [&] { return later.load(); }));
  EXPECT_EQ(threads.running(), std::vector<std::string>{"later"});
}  // the destructor stops and joins "later"

}  // namespace
}  // namespace korven::app
