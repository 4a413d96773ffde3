/*
 * Drives the shared application state in one process: its bounded lists, its two locks, its
 * default values, its JSON form and the choice of data folder. The lock tests start real threads
 * and use waiting(), an atomic flag or a promise to bring both threads to a known point before
 * checking. A lock becomes poisoned when an exception unwinds through a live guard, so these tests
 * throw inside a guard's scope and then look at the lock from outside. Where a guard must go
 * before its scope ends, it sits in a std::optional and is released with reset().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "dispatch/answer.hpp"
#include "state/app_state.hpp"
#include "state/data_dir.hpp"
#include "state/device_summary.hpp"
#include "state/thread_guard.hpp"

namespace korven::app {
namespace {

TEST(Inner, FreshStateIsEmpty) {
  AppState state = AppState::make_default();
  auto inner = state.lock();
  EXPECT_TRUE(inner->take_log().empty());
  EXPECT_EQ(inner->take_traffic(), OscTraffic{});
  EXPECT_FALSE(inner->selected_id);
  EXPECT_TRUE(inner->parked.empty());
  EXPECT_TRUE(inner->midi_out_choice.empty());
  EXPECT_EQ(inner->sim_count, 0u);
}

TEST(Inner, LogKeepsTheNewest300) {
  Inner inner;
  // One push more than the limit, so exactly the oldest line, number 1, has to go.
  for (int i = 1; i <= 301; ++i) inner.push_log("sent      " + std::to_string(i));
  auto lines = inner.take_log();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front(), "sent      2");
  EXPECT_EQ(lines.back(), "sent      301");
  EXPECT_TRUE(inner.take_log().empty());
}

TEST(Inner, TrafficListsKeepTheirNewest300Each) {
  Inner inner;
  OscTraffic pass;
  for (int i = 0; i < 250; ++i) pass.accepted.push_back("a" + std::to_string(i));
  pass.rejected = {"r0"};
  inner.record_traffic(pass);
  // The two passes bring 500 accepted entries, so the oldest 200 go: a200 to a249 of the first
  // pass stay, then a0 to a249 of the second. The rejected list is counted by itself and keeps
  // both of its entries.
  inner.record_traffic(pass);
  OscTraffic got = inner.take_traffic();
  ASSERT_EQ(got.accepted.size(), 300u);
  EXPECT_EQ(got.accepted.front(), "a200");  // the second pass's a200..a249 follow the first's a50..a249
  EXPECT_EQ(got.accepted.back(), "a249");
  EXPECT_EQ(got.rejected, (std::vector<std::string>{"r0", "r0"}));
  EXPECT_EQ(inner.take_traffic(), OscTraffic{});
}

TEST(StateLock, AHolderLeavingByAnExceptionPoisonsItForEveryLaterTaker) {
  AppState state = AppState::make_default();
  EXPECT_THROW(
      {
        auto inner = state.lock();
        inner->push_log("half done");
        throw std::runtime_error("failed midway");
      },
      std::runtime_error);
  // poisoned() is asked on the lock object itself, because state.lock() would throw from here on.
  EXPECT_TRUE(state.inner->poisoned());
  EXPECT_THROW(state.lock(), PoisonedLock);
  EXPECT_THROW(state.lock(), PoisonedLock);  // never cleared
  // A copy shares the same lock.
  AppState copy = state;
  EXPECT_THROW(copy.lock(), PoisonedLock);
}

// A long transfer lets go of the lock only for threads it sees waiting, whichever way they take it.
TEST(StateLock, EveryBlockedTakerCountsAsWaiting) {
  AppState state = AppState::make_default();
  // Lambdas without captures convert to plain function pointers, so both ways of taking the lock
  // fit one table. Each drops its guard at once.
  const std::pair<const char*, void (*)(const AppState&)> takers[] = {
      {"lock", [](const AppState& s) { (void)s.lock(); }},
      {"lock_ignoring_poison", [](const AppState& s) { (void)s.inner->lock_ignoring_poison(); }},
  };
  for (const auto& [name, take] : takers) {
    std::optional<StateLock::Guard> held(state.lock());
    std::thread taker([&, take = take] { take(state); });
    // The limit turns a taker that is never counted into a failed expectation instead of a test
    // that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state.inner->waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(state.inner->waiting(), 1) << name;
    // The taker is blocked until this release, so joining it first would deadlock.
    held.reset();
    taker.join();
    EXPECT_EQ(state.inner->waiting(), 0) << name;
  }
}

// A thread that lets go of the lock and takes it straight back, as a long transfer does between its steps,
// lets a blocked taker have it first: by the time it returns the taker holds the lock, whoever would have won
// the race for it. A few rounds, as a lost race can hide the missing hand-over once.
TEST(StateLock, LettingWaitersInHandsTheLockToTheBlockedTaker) {
  AppState state = AppState::make_default();
  for (int round = 0; round < 20; ++round) {
    std::optional<StateLock::Guard> held(state.lock());
    std::atomic<bool> had_it = false;
    std::thread taker([&] {
      auto inner = state.lock();
      had_it = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state.inner->waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(state.inner->waiting(), 1);
    held.reset();
    state.inner->let_waiters_in(std::chrono::seconds(10));  // returns as soon as the taker holds it
    // Read before the lock is taken back, so that it shows what let_waiters_in() left behind.
    const int still_waiting = state.inner->waiting();
    held.emplace(state.lock());
    // The taker sets the flag while holding the lock. Reading it under the lock therefore tells
    // whether the taker's turn came before this one.
    const bool first = had_it;
    held.reset();
    taker.join();
    // Checked only after join(): a failed ASSERT leaves the function, and destroying a thread that
    // is still joinable ends the process.
    ASSERT_EQ(still_waiting, 0) << "round " << round;
    ASSERT_TRUE(first) << "round " << round << ": the lock was taken back before the waiting thread had it";
  }
}

TEST(StateLock, AnExceptionCaughtInsideTheHolderDoesNotPoison) {
  AppState state = AppState::make_default();
  {
    auto inner = state.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  // Unwinding that started before the lock was taken does not count against it either.
  try {
    struct TakesLockWhileUnwinding {
      AppState& s;
      // The outer exception is already in flight when this guard is made and still is when it
      // goes, so an exception in flight is not by itself a sign that the holder failed.
      ~TakesLockWhileUnwinding() { s.lock()->push_log("cleanup"); }
    } cleanup{state};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.inner->poisoned());
  EXPECT_EQ(state.lock()->take_log(), std::vector<std::string>{"cleanup"});
}

TEST(StateLock, AThreadThatFindsItPoisonedEndsWithOneLine) {
  AppState state = AppState::make_default();
  EXPECT_THROW(
      {
        auto inner = state.lock();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  int passes = 0;
  testing::internal::CaptureStderr();
  std::thread([&] {
    run_guarded("osc-pump", [&] {
      // The loop has no exit of its own: only the exception from lock() ends it, and run_guarded
      // turns that into the one line on stderr.
      for (;;) {
        auto inner = state.lock();
        ++passes;
      }
    });
  }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "osc-pump: internal error: the shared state is unusable after an earlier failure\n");
  EXPECT_EQ(passes, 0);
}

TEST(UnitOpLock, TakenEvenWhenPoisoned) {
  AppState state = AppState::make_default();
  std::thread([&] {
    try {
      auto held = state.lock_unit_op();
      throw std::runtime_error("failed during a unit operation");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_TRUE(state.unit_op->poisoned());
  auto held = state.lock_unit_op();
  // The two locks keep separate poison flags.
  EXPECT_FALSE(state.inner->poisoned());
}

TEST(UnitOpLock, SerialisesLongOperationsWhileTheStateLockStaysFree) {
  AppState state = AppState::make_default();
  std::promise<void> release;
  std::atomic<bool> taken{false};
  std::thread holder([&] {
    auto held = state.lock_unit_op();
    taken = true;
    release.get_future().wait();
  });
  while (!taken) std::this_thread::yield();
  state.lock()->push_log("the state lock is free meanwhile");
  std::atomic<bool> second{false};
  std::thread waiter([&] {
    auto held = state.lock_unit_op();
    second = true;
  });
  // The holder is still waiting on the promise, so this could be true only if both threads had the
  // lock at once.
  EXPECT_FALSE(second);
  release.set_value();
  holder.join();
  waiter.join();
  EXPECT_TRUE(second);
}

TEST(UnitOpLockDeathTest, TakingItWhileHoldingTheStateLockIsCaughtInTestBuilds) {
  AppState state = AppState::make_default();
  // With assertions on, the statement must end a child process with this message; with NDEBUG it
  // simply runs. The order to keep is the unit-operation lock first, then the state lock.
  EXPECT_DEBUG_DEATH(
      {
        auto inner = state.lock();
        auto held = state.lock_unit_op();
      },
      "unit-operation lock taken while holding the state lock");
}

TEST(ParkedDefaults, CapabilitiesOfAUnitNeverAsked) {
  Capabilities c = default_capabilities();
  EXPECT_EQ(c.faders, 4);
  EXPECT_EQ(c.keys, 24);
  EXPECT_EQ(c.presets, 8);
  EXPECT_EQ(c.adc_max, 4095);
  EXPECT_EQ(c.config_max_bytes, 0x1FF00u);
  EXPECT_EQ(c.flags, 0u);
}

TEST(Records, JsonMembersInDeclarationOrder) {
  DeviceSummary s{"usb:/dev/hidraw1", "K1", "", "hid", false, 1, true, {2, 5}, true, "1"};
  // Compared as text, since parsing would lose the order of the members.
  EXPECT_EQ(answer_text(s),
            R"({"id":"usb:/dev/hidraw1","serial":"K1","name":"","transport":"hid","simulated":false,)"
            R"("active_preset":1,"dirty":true,"changed_presets":[2,5],"selected":true,"tag":"1"})");
  DeviceSummary none;
  EXPECT_NE(answer_text(none).find(R"("changed_presets":[])"), std::string::npos);
  EXPECT_EQ(answer_text(OscTraffic{}), R"({"accepted":[],"rejected":[]})");
}

TEST(DataDir, FromTheEnvironment) {
  const std::string_view id = "app.ostrelwerk.korven-tobrin";
  EXPECT_EQ(data_dir_from("/x/conf", "/home/u", id),
            std::filesystem::path("/x/conf/app.ostrelwerk.korven-tobrin"));
  EXPECT_EQ(data_dir_from(nullptr, "/home/u", id),
            std::filesystem::path("/home/u/.config/app.ostrelwerk.korven-tobrin"));
  // A relative base folder is passed over, as if it were not set.
  EXPECT_EQ(data_dir_from("relative", "/home/u", id),
            std::filesystem::path("/home/u/.config/app.ostrelwerk.korven-tobrin"));
  EXPECT_EQ(data_dir_from("", "", id), std::nullopt);
  // With neither a base folder nor a home there is no path at all, rather than one relative to the
  // working directory.
  EXPECT_EQ(data_dir_from(nullptr, nullptr, id), std::nullopt);
}

}  // namespace
}  // namespace korven::app
