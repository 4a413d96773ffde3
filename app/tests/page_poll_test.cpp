/*
 * Checks what the page's poll and display commands answer, by calling them directly on an
 * application state with no dispatcher or pump running. A poll gathers events from up to three
 * places in a fixed order: those queued for the page, those another reader already took from the
 * unit, and those the unit still holds. It empties each of them as it goes and updates the state
 * for events such as the end of a preview. The display command has three outcomes: an error
 * without a unit, null for a unit that has no display state, and otherwise the screen as an
 * object.
 */
#include "units/page_poll.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "device/simulator_device.hpp"
#include "device_scripted_unit.hpp"
#include "dispatch/answer.hpp"
#include "protocol/commands.hpp"

namespace korven::app {
namespace {

// The first payload byte picks the kind of event and the rest are its fields: {2, 5} is read as
// PresetChanged{5}.
Frame event_frame(Bytes payload) {
  return Frame{cmd::EVENT, kEventSeq, 0, std::move(payload)};
}

DeviceEvent moved(std::uint8_t index, std::uint16_t value) {
  return {event::ControlMoved{0, index, value, std::nullopt, std::nullopt, 0}};
}

TEST(PollEvents, WithoutAUnitOnlyTheQueuedEventsAreHandedOut) {
  AppState state = AppState::make_default();
  state.lock()->page_events = {DeviceEvent{event::PresetChanged{3}}, DeviceEvent{event::ConfigChanged{}}};
  EXPECT_EQ(answer_text(commands::poll_events(state)),
            R"([{"event":"preset_changed","preset":3},{"event":"config_changed"}])");
  // The queue was emptied by the first poll, so no event reaches the page twice.
  EXPECT_EQ(answer_text(commands::poll_events(state)), "[]");

  auto display = commands::device_display(state);
  ASSERT_FALSE(display);
  EXPECT_EQ(display.error().kind(), AppError::Kind::NotConnected);
}

TEST(PollEvents, QueuedEventsComeFirstThenTheUnitsOwnInOrder) {
  AppState state = AppState::make_default();
  testing::Scripted unit;
  // The 16-bit fields have their low byte first: 0x40, 0x00 is 64 and 0x7F, 0x00 is 127.
  unit.script->events = {event_frame({3, 0, 2, 0x40, 0x00, 0x7F, 0x00, 1, 0}), event_frame({6, 2}),
                         event_frame({2, 5})};
  {
    auto inner = state.lock();
    // The client goes into the state while the script stays with the test, which can then see that
    // its events were read.
    inner->client.emplace(std::move(unit.client));
    inner->preview_live = true;
    inner->page_events = {DeviceEvent{event::ConfigChanged{}}};
    inner->events = {moved(1, 10)};  // read earlier, by another reader of the unit
  }
  const auto got = commands::poll_events(state);
  const std::vector<DeviceEvent> want = {
      DeviceEvent{event::ConfigChanged{}}, moved(1, 10),
      DeviceEvent{event::ControlMoved{0, 2, 64, std::uint16_t{127}, std::uint8_t{1}, 0}},
      DeviceEvent{event::PreviewEnded{2}}, DeviceEvent{event::PresetChanged{5}}};
  EXPECT_EQ(got, want);
  auto inner = state.lock();
  EXPECT_FALSE(inner->preview_live) << "a preview the unit ended is no longer live";
  EXPECT_TRUE(inner->events.empty());
  EXPECT_TRUE(inner->page_events.empty());
  EXPECT_TRUE(unit.script->events.empty());
}

TEST(DeviceDisplay, NullForATransportWithoutDisplayStateElseTheUnitsScreen) {
  AppState state = AppState::make_default();
  testing::Scripted usb;
  state.lock()->client.emplace(std::move(usb.client));
  auto none = commands::device_display(state);
  ASSERT_TRUE(none);
  EXPECT_EQ(answer_text(*none), "null");

  auto clock = std::make_shared<testing::FakeClock>();
  // Replaces the scripted client in place; the same command now finds a unit that has a screen.
  state.lock()->client.emplace(std::make_unique<SimulatorDevice>(clock));
  auto shown = commands::device_display(state);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->has_value());
  const auto json = nlohmann::json::parse(answer_text(*shown));
  for (const char* key : {"leds", "leds_shown", "led_host_control", "oled_lines", "oled_inverted",
                          "oled_softkeys", "oled_shown", "oled_host_control", "oled_frame"})
    EXPECT_TRUE(json.contains(key)) << key;
  EXPECT_EQ(json["oled_softkeys"], nlohmann::json::parse(R"(["MENU","PRESET"])"));
}

}  // namespace
}  // namespace korven::app
