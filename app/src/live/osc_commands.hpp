#pragma once
// The live bridge's OSC state, traffic, statistics and log.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> osc_state(const AppState& state);
// The incoming OSC traffic since the last call; empties both lists.
OscTraffic osc_poll(const AppState& state);
Result<Unit, AppError> osc_stats(const AppState& state);
Result<Unit, AppError> osc_test_target(const AppState& state, std::optional<std::string> name);
Result<Unit, AppError> osc_listen_addresses();
Result<Unit, AppError> osc_stats_reset(const AppState& state);
// The bridge log, oldest first; empties it.
std::vector<std::string> bridge_log(const AppState& state);

}  // namespace korven::app::commands
