#pragma once
// What the selected unit is: the answer of `connect`, `device_select` and `connection_get`.
#include <nlohmann/json.hpp>
#include <optional>

#include "config/config.hpp"
#include "device/capabilities.hpp"
#include "device/device_description.hpp"
#include "device/device_status.hpp"
#include "device/led_budget.hpp"
#include "device/version_info.hpp"
#include "live/osc_state.hpp"
#include "state/app_state.hpp"
#include "units/unit_ref.hpp"
#include "util/result.hpp"

namespace korven::app {

struct Connection {
  DeviceDescription description;
  VersionInfo version;
  Capabilities capabilities;
  DeviceStatus status;
  OscState osc;
  std::optional<LedBudget> led_budget;
  bool adopted_edits = false;
};

nlohmann::ordered_json to_json(const Connection& c);

// Present only when the stored configuration is known and the status carries the USB-C current and the
// effective budget.
std::optional<LedBudget> led_budget_of(const std::optional<config::Config>& stored,
                                       const DeviceStatus& status);

// What a unit says of itself.
struct UnitFacts {
  DeviceDescription description;
  VersionInfo version;
  Capabilities capabilities;
  DeviceStatus status;
};

// The selected unit's connection from what it said; no exchange (the capabilities are kept).
Connection connection_with(Inner& inner, UnitFacts facts);

// Asks the unit afresh for its version, capabilities and status, one exchange per hold of the state lock, and
// answers its connection; NotConnected once it is no longer the selected unit on that connection.
Result<Connection, AppError> connection_of(const AppState& state, const UnitRef& unit);

}  // namespace korven::app
