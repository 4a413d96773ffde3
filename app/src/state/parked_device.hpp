#pragma once
// The whole per-unit state of an open unit that is not selected.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/report.hpp"
#include "device/capabilities.hpp"
#include "device/client.hpp"
#include "device/device_event.hpp"
#include "osc/engine.hpp"
#include "osc/host_leds.hpp"
#include "state/instant.hpp"

namespace korven::app {

struct ParkedDevice {
  std::string id;  // begins with "stale:" once unplugged with unwritten edits
  Client client;   // for a stale unit, the vanished connection's client
  std::string serial;
  config::Config draft;
  config::Config stored;
  std::vector<config::Issue> notices;
  std::deque<DeviceEvent> events;
  osc::MappingEngine engine{osc::MappingSet::make_default()};
  osc::HostLeds leds;  // what the OSC bridge holds on it; empty when nothing
  std::optional<Instant> back_off_until;
  Capabilities capabilities;
};

// What a parked unit gets when it was parked before its capabilities were ever asked.
Capabilities default_capabilities();

}  // namespace korven::app
