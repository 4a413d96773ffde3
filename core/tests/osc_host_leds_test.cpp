// Host-held key colours: what changed goes out, everything held is repeated before the unit's time-out, and
// a unit that takes frames gets the whole frame once every key is held.
#include <gtest/gtest.h>

#include "osc/host_leds.hpp"

using namespace korven;
using namespace korven::osc;
using namespace std::chrono_literals;
using config::Rgb;

namespace {

const Instant t0 = Instant{} + 1h;

HostLedWrite keys(std::vector<HostLedWrite::Key> k) {
  return HostLedWrite{HostLedWrite::Keys{std::move(k)}};
}
const HostLedWrite kNothing{};

TEST(OscHostLeds, RefreshIntervalFollowsTheHoldTime) {
  struct Case {
    std::uint32_t hold_ms;
    std::chrono::milliseconds interval;
  } cases[] = {{2000, 500ms},  {300, 100ms},  {30, 20ms},  {1, 20ms},
               {60000, 500ms}, {1500, 500ms}, {999, 333ms}};
  for (const Case& c : cases) {
    HostLeds h;
    h.set_key(3, {1, 2, 3});
    EXPECT_EQ(h.take(t0, false, c.hold_ms), keys({{3, {1, 2, 3}}}));
    EXPECT_EQ(h.take(t0 + c.interval - 1ms, false, c.hold_ms), kNothing) << c.hold_ms;
    EXPECT_EQ(h.take(t0 + c.interval, false, c.hold_ms), keys({{3, {1, 2, 3}}})) << c.hold_ms;
  }
  // Without a hold time nothing repeats, however long ago the last write was.
  HostLeds h;
  h.set_key(0, {9, 9, 9});
  h.take(t0, false, 0);
  EXPECT_EQ(h.take(t0 + 24h, false, 0), kNothing);
}

TEST(OscHostLeds, WholeFrameOnceEveryKeyIsHeld) {
  HostLeds h;
  h.set_all({1, 1, 1});
  EXPECT_EQ(h.dirty(), 0xFFFFFFu);
  h.take(t0, true, 2000);
  h.set_key(5, {200, 0, 0});
  HostLeds copy = h;

  const HostLedWrite frame = h.take(t0 + 1ms, true, 2000);
  ASSERT_TRUE(std::holds_alternative<HostLedWrite::Frame>(frame.write));
  const auto& rgb = std::get<HostLedWrite::Frame>(frame.write).rgb;
  EXPECT_EQ(rgb.size(), 72u);
  EXPECT_EQ(rgb[15], 200);
  EXPECT_EQ(rgb[16], 0);
  EXPECT_EQ(rgb[0], 1);
  EXPECT_EQ(rgb[71], 1);
  EXPECT_EQ(h.last_write(), t0 + 1ms);

  EXPECT_EQ(copy.take(t0 + 1ms, false, 2000), keys({{5, {200, 0, 0}}}));
  // A refresh without frames repeats every held key.
  const HostLedWrite refresh = copy.take(t0 + 501ms, false, 2000);
  EXPECT_EQ(std::get<HostLedWrite::Keys>(refresh.write).keys.size(), 24u);
}

TEST(OscHostLeds, OnlyChangesAreMarked) {
  HostLeds h;
  h.set_key(2, {1, 2, 3});
  h.set_key(7, {4, 5, 6});
  EXPECT_EQ(h.take(t0, true, 2000), keys({{2, {1, 2, 3}}, {7, {4, 5, 6}}}));
  h.set_key(2, {1, 2, 3});
  h.set_all({4, 5, 6});
  EXPECT_EQ(h.dirty(), 0xFFFFFFu & ~(1u << 7));
  h.set_key(24, {1, 1, 1});  // no such LED
  EXPECT_EQ(h.dirty() >> 24, 0u);
}

TEST(OscHostLeds, FramesAndTheirTimeOut) {
  HostLeds h;
  EXPECT_FALSE(h.frame_expired(t0, 1000ms));
  h.set_frame_at(std::vector<Rgb>(30, Rgb{1, 2, 3}), t0);
  EXPECT_EQ(h.dirty(), 0xFFFFFFu);
  h.set_all({0, 0, 0});
  h.set_frame_at(std::vector<Rgb>(5, Rgb{9, 9, 9}), t0 - 5s);  // an older frame keeps the later time
  EXPECT_EQ(h.frame_at(), t0);
  EXPECT_EQ(h.slot(4), (Rgb{9, 9, 9}));
  EXPECT_EQ(h.slot(5), (Rgb{0, 0, 0}));
  EXPECT_FALSE(h.frame_expired(t0 + 999ms, 1000ms));
  EXPECT_TRUE(h.frame_expired(t0 + 1000ms, 1000ms));
  EXPECT_FALSE(h.frame_expired(t0 - 1h, 1000ms));
}

TEST(OscHostLeds, ReleaseForgetsEverything) {
  HostLeds h;
  h.set_all({1, 2, 3});
  h.set_frame_at({{1, 1, 1}}, t0);
  h.take(t0, true, 2000);
  h.release();
  EXPECT_FALSE(h.holds_any());
  EXPECT_EQ(h, HostLeds{});
  EXPECT_EQ(h.take(t0 + 1h, true, 2000), kNothing);
  // The first write after a release is driven by changes alone.
  h.set_key(0, {5, 5, 5});
  EXPECT_EQ(h.take(t0 + 2h, true, 2000), keys({{0, {5, 5, 5}}}));
}

TEST(OscHostLeds, AFailedWriteIsHandedOutAgain) {
  HostLeds h;
  h.set_key(1, {1, 1, 1});
  h.set_key(9, {2, 2, 2});
  h.take(t0, false, 2000);
  h.mark_all_changed();
  h.forget_last_write();
  EXPECT_EQ(h.take(t0 + 1ms, false, 2000), keys({{1, {1, 1, 1}}, {9, {2, 2, 2}}}));
}

}  // namespace
