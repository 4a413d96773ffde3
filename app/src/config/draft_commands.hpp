#pragma once
// Draft commands: reading, editing and reloading the configuration the page edits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> config_get(const AppState& state);
Result<Unit, AppError> config_set(const AppState& state, config::Config config);
Result<Unit, AppError> config_set_toml(const AppState& state, std::string toml);
Result<Unit, AppError> config_factory_default(const AppState& state);
Result<Unit, AppError> config_reload(const AppState& state);
Result<Unit, AppError> config_follow_stored(const AppState& state);

}  // namespace korven::app::commands
