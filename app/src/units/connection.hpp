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

// Asks the selected unit afresh for its version, capabilities and status (keeping the capabilities).
Result<Connection, AppError> connection_of(Inner& inner);

}  // namespace korven::app
