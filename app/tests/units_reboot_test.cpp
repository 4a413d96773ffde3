// Restarting the selected unit, with its confirmation question, in virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/commands.hpp"
#include "protocol/reply_status.hpp"
#include "units/control_commands.hpp"
#include "units_support.hpp"

namespace korven::app {
namespace {

using testing::FakeClock;
using testing::ScriptedUnit;
using testing::reply_to;

// A clock that can act while reboot_in sleeps between polls, the state lock released.
class HookedClock : public FakeClock {
 public:
  // The hook runs once the time has moved, on the thread that called reboot_in, so a test changes
  // the state at a known poll without a second thread.
  void sleep_us(std::uint64_t us) override {
    FakeClock::sleep_us(us);
    if (on_sleep) on_sleep();
  }
  std::function<void()> on_sleep;
};

// An AppState on virtual time whose selected unit answers REBOOT and CONFIRM by script. The script
// holds `this`, so a Restart must stay where it was built.
struct Restart {
  explicit Restart(bool asks_first, std::function<std::uint8_t(int)> answer) {
    state.clock = clock;
    auto unit = std::make_unique<ScriptedUnit>("R1");
    unit->script = [this, asks_first, answer](const Frame& req) -> std::optional<Frame> {
      if (req.cmd == cmd::REBOOT)
        return reply_to(req, asks_first ? static_cast<std::uint8_t>(ReplyStatus::Pending) : 0);
      if (req.cmd == cmd::CONFIRM) {
        const std::uint8_t op = req.payload.at(0);
        ops.push_back(op);
        // `answer` gets the number of the query, counted from 1; a withdrawal is answered 5 and
        // does not count as a poll. The case without a question passes an empty function, so a
        // query there would throw std::bad_function_call.
        const std::uint8_t s = op == 0 ? answer(++polls) : 5;
        return reply_to(req, 0, Bytes{s, 1, 0, 0, 0, 0});
      }
      return std::nullopt;
    };
    auto inner = state.lock();
    inner->client.emplace(std::move(unit));
    inner->selected_id = "usb:/dev/hidraw9";
    inner->serial = "R1";
  }

  double seconds() const { return static_cast<double>(clock->now_us() - start) / 1e6; }

  AppState state = AppState::make_default();
  std::shared_ptr<HookedClock> clock = std::make_shared<HookedClock>();
  // Read from `clock`, so it must stay declared below it: members are initialised in the order of
  // their declaration.
  std::uint64_t start = clock->now_us();
  std::vector<std::uint8_t> ops;  // the CONFIRM operations sent: 0 query, 1 withdraw
  int polls = 0;
};

TEST(Reboot, TheConfirmationDecides) {
  struct Case {
    const char* what;
    bool asks_first;
    std::function<std::uint8_t(int)> answer;  // the state answered to the n-th query
    std::optional<std::uint8_t> refused;      // the confirmation error's state; none: restarted
    std::vector<std::uint8_t> ops;
    double seconds;
  };
  // 100 ms pass before each query, the first included, so a yes to query 3 comes at 0.3 s. By 40
  // s, 400 queries have been answered 1 and one withdrawal follows; the error then carries state
  // 4, as when the unit's own time ran out, not the 5 that answered the withdrawal.
  const std::vector<Case> cases = {
      {"no question", false, nullptr, std::nullopt, {}, 0},
      {"yes on the third poll", true, [](int n) -> std::uint8_t { return n < 3 ? 1 : 2; }, std::nullopt,
       {0, 0, 0}, 0.3},
      {"cancelled on the unit", true, [](int n) -> std::uint8_t { return n < 2 ? 1 : 3; }, 3, {0, 0}, 0.2},
      {"the unit's own 30 s ran out", true, [](int) -> std::uint8_t { return 4; }, 4, {0}, 0.1},
      {"never answered: withdrawn at 40 s", true, [](int) -> std::uint8_t { return 1; }, 4,
       [] {
         std::vector<std::uint8_t> v(400, 0);
         v.push_back(1);
         return v;
       }(),
       40.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart r(c.asks_first, c.answer);
    auto done = reboot_in(r.state, false);
    EXPECT_EQ(r.ops, c.ops);
    EXPECT_NEAR(r.seconds(), c.seconds, 1e-6);
    if (c.refused) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().view(), AppError::device(DeviceError::confirm(*c.refused)).view());
      EXPECT_EQ(r.state.lock()->selected_id, "usb:/dev/hidraw9");  // still open and selected
    } else {
      ASSERT_TRUE(done) << done.error().view().message;
      EXPECT_FALSE(r.state.lock()->client);  // closed; the USB watch takes it up when it returns
      EXPECT_FALSE(r.state.lock()->selected_id);
    }
  }
}

TEST(Reboot, AnotherUnitSelectedMeanwhileIsLeftAlone) {
  Restart r(true, [](int n) -> std::uint8_t { return n < 2 ? 1 : 2; });
  // `polls` is 0 during the first sleep and 1 during the second, so the other unit is opened
  // between the first query and the second. A second query would be answered 2, a yes, but by then
  // the unit asked is parked and the restart has to end in an error.
  r.clock->on_sleep = [&] {
    if (r.polls != 1) return;
    auto inner = r.state.lock();
    (void)testing::open_sim(*inner);
  };
  auto done = reboot_in(r.state, false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().view().code, "not_connected");
  auto inner = r.state.lock();
  // Neither the unit now selected nor the one asked is closed.
  EXPECT_EQ(inner->selected_id, "sim:1");
  EXPECT_TRUE(inner->client);
  EXPECT_TRUE(inner->has_device("usb:/dev/hidraw9"));
}

TEST(Reboot, NothingSelected) {
  AppState state = AppState::make_default();
  auto done = reboot_in(state, true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().view().code, "not_connected");
}

}  // namespace
}  // namespace korven::app
