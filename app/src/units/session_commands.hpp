#pragma once
// Device session commands: opening, selecting, listing and letting go of units.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> devices_list(const AppState& state);
Result<Unit, AppError> device_watch(const AppState& state);
Result<Unit, AppError> device_rename(const AppState& state, std::string serial, std::string name);
Result<Unit, AppError> device_rescan(const AppState& state);
Result<Unit, AppError> device_unplugged(const AppState& state, std::string id);
Result<Unit, AppError> connect(const AppState& state, std::string target);
Result<Unit, AppError> device_select(const AppState& state, std::string id);
Result<Unit, AppError> disconnect(const AppState& state, std::optional<std::string> id);
Result<Unit, AppError> connection_get(const AppState& state);
Result<Unit, AppError> device_status(const AppState& state);

}  // namespace korven::app::commands
