/*
 * Models each decoded report as one alternative of a variant inside DeviceEvent. decode picks the
 * alternative from a frame's payload, and to_json turns the result into ordered JSON. Comparison
 * is memberwise, so two events are equal when they hold the same alternative with equal fields.
 */
#pragma once
// Unsolicited reports of a unit, decoded.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "protocol/frame.hpp"

namespace korven {

namespace event {
struct ConfigChanged {
  bool operator==(const ConfigChanged&) const = default;
};
struct PresetChanged {
  std::uint8_t preset = 1;
  bool operator==(const PresetChanged&) const = default;
};
struct ControlMoved {
  std::uint8_t kind = 0;
  std::uint8_t index = 0;
  std::uint16_t value = 0;
  // Empty differs from zero here: an event without a channel is not equal to one with channel 0.
  std::optional<std::uint16_t> full_scale;
  std::optional<std::uint8_t> channel;
  std::uint8_t flags = 0;
  bool operator==(const ControlMoved&) const = default;
};
struct Panic {
  bool operator==(const Panic&) const = default;
};
struct Reenumerating {
  bool operator==(const Reenumerating&) const = default;
};
struct PreviewEnded {
  std::uint8_t reason = 0;
  bool operator==(const PreviewEnded&) const = default;
};
struct Confirm {
  std::uint8_t state = 0;
  std::uint8_t action = 0;
  bool operator==(const Confirm&) const = default;
};
// Keeps the type byte, so unrecognised events of different types stay distinguishable.
struct Unknown {
  std::uint8_t event_type = 0;
  bool operator==(const Unknown&) const = default;
};
}  // namespace event

struct DeviceEvent {
  std::variant<event::ConfigChanged, event::PresetChanged, event::ControlMoved, event::Panic,
               event::Reenumerating, event::PreviewEnded, event::Confirm, event::Unknown>
      kind;

  // Reads the payload only; never fails.
  static DeviceEvent decode(const Frame& frame);
  bool operator==(const DeviceEvent&) const = default;
};

nlohmann::ordered_json to_json(const DeviceEvent& e);

}  // namespace korven
