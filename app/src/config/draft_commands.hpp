#pragma once
// Draft commands: reading, editing and reloading the configuration the page edits.
#include <string>

#include "config/config.hpp"
#include "config/draft.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Draft, AppError> config_get(const AppState& state);
Result<Draft, AppError> config_set(const AppState& state, config::Config config);
Result<Draft, AppError> config_set_toml(const AppState& state, std::string toml);
Result<Draft, AppError> config_factory_default(const AppState& state);
// Throws the draft away and starts again from what the unit holds.
Result<Draft, AppError> config_reload(const AppState& state);
// The unit's stored document changed behind the app's back: keep the edits, take the unit's changes.
Result<FollowStored, AppError> config_follow_stored(const AppState& state);

}  // namespace korven::app::commands
