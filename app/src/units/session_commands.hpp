#pragma once
// Device session commands: opening, selecting, listing, naming and letting go of units.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/device_status.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "state/device_summary.hpp"
#include "state/watch_state.hpp"
#include "units/connection.hpp"
#include "units/unit_ref.hpp"
#include "util/result.hpp"

namespace korven::app {

// Reads the stored configuration of `unit`, the unit just selected, again and brings its draft in line
// (nothing for none or a stale unit); NotConnected once it is no longer selected. Called without the state
// lock, holding the unit-operation lock.
Status<AppError> reread_selected(const AppState& state, const std::optional<UnitRef>& unit);
// "devices.toml" into the names map; a missing file leaves it as it is, one that cannot be read or holds
// anything but names is set aside (load_data_file).
void load_device_names(Inner& inner);

}  // namespace korven::app

namespace korven::app::commands {

std::vector<DeviceSummary> devices_list(const AppState& state);
WatchReport device_watch(const AppState& state);
Result<Unit, AppError> device_rename(const AppState& state, std::string serial, std::string name);
Unit device_rescan(const AppState& state);
// Whether the unit's edits were kept.
Result<bool, AppError> device_unplugged(const AppState& state, std::string id);
Result<Connection, AppError> connect(const AppState& state, std::string target);
Result<Connection, AppError> device_select(const AppState& state, std::string id);
Unit disconnect(const AppState& state, std::optional<std::string> id);
Result<Connection, AppError> connection_get(const AppState& state);
Result<DeviceStatus, AppError> device_status(const AppState& state);

}  // namespace korven::app::commands
