/*
 * Decodes event frames sent by the unit and turns them into JSON. The first payload byte selects
 * the event type, and fields missing from a short payload keep defaults, so decoding never fails.
 * to_json then visits the stored alternative and writes an object whose "event" key names it.
 */
#include "device/device_event.hpp"

namespace korven {

DeviceEvent DeviceEvent::decode(const Frame& frame) {
  const Bytes& p = frame.payload;
  const std::size_t n = p.size();
  // An empty payload has no type byte to read and is reported as unknown type 0.
  if (n == 0) return {event::Unknown{0}};
  switch (p[0]) {
    case 1:
      return {event::ConfigChanged{}};
    case 4:
      return {event::Panic{}};
    case 5:
      return {event::Reenumerating{}};
    case 2:
      return {event::PresetChanged{n >= 2 ? p[1] : std::uint8_t{1}}};
    case 6:
      return {event::PreviewEnded{n >= 2 ? p[1] : std::uint8_t{0}}};
    case 7:
      return {event::Confirm{n >= 2 ? p[1] : std::uint8_t{0}, n >= 3 ? p[2] : std::uint8_t{0}}};
    // Each field has its own length test, so a 7-byte payload fills everything up to the full
    // scale but neither channel nor flags.
    case 3: {
      event::ControlMoved m;
      if (n >= 2) m.kind = p[1];
      if (n >= 3) m.index = p[2];
      if (n >= 5) m.value = get_u16(p, 3);
      if (n >= 7) {
        const std::uint16_t fs = get_u16(p, 5);
        // Only the largest 7-bit and 14-bit values are accepted as a scale; anything else leaves
        // the field at its default.
        if (fs == 127 || fs == 16383) m.full_scale = fs;
      }
      // Channels count from 1; 0 or 17 is ignored.
      if (n >= 8 && p[7] >= 1 && p[7] <= 16) m.channel = p[7];
      if (n >= 9) m.flags = p[8];
      return {m};
    }
    default:
      return {event::Unknown{p[0]}};
  }
}

namespace {

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  // An absent value is written as null, so the key is present either way.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Needs an overload for each alternative of the event variant; std::visit does not compile if one
// is not covered.
struct ToJson {
  nlohmann::ordered_json operator()(const event::ConfigChanged&) const {
    return {{"event", "config_changed"}};
  }
  nlohmann::ordered_json operator()(const event::PresetChanged& e) const {
    return {{"event", "preset_changed"}, {"preset", e.preset}};
  }
  nlohmann::ordered_json operator()(const event::ControlMoved& e) const {
    nlohmann::ordered_json j;
    j["event"] = "control_moved";
    j["kind"] = e.kind;
    j["index"] = e.index;
    j["value"] = e.value;
    j["full_scale"] = optional_json(e.full_scale);
    j["channel"] = optional_json(e.channel);
    j["flags"] = e.flags;
    return j;
  }
  nlohmann::ordered_json operator()(const event::Panic&) const { return {{"event", "panic"}}; }
  nlohmann::ordered_json operator()(const event::Reenumerating&) const {
    return {{"event", "reenumerating"}};
  }
  nlohmann::ordered_json operator()(const event::PreviewEnded& e) const {
    return {{"event", "preview_ended"}, {"reason", e.reason}};
  }
  nlohmann::ordered_json operator()(const event::Confirm& e) const {
    return {{"event", "confirm"}, {"state", e.state}, {"action", e.action}};
  }
  nlohmann::ordered_json operator()(const event::Unknown& e) const {
    return {{"event", "unknown"}, {"event_type", e.event_type}};
  }
};

}  // namespace

nlohmann::ordered_json to_json(const DeviceEvent& e) {
  return std::visit(ToJson{}, e.kind);
}

}  // namespace korven
