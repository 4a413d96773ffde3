#pragma once
// The live bridge's OSC state, traffic, statistics, listen addresses, target tests and log.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/osc_state.hpp"
#include "osc/listen_addresses.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "state/osc_stats.hpp"
#include "util/result.hpp"

namespace korven::app {

// One message without arguments to a target of the mapping (by name) or to the selected unit's destination;
// the outcome goes to the bridge log. Never opens a bridge.
Status<AppError> osc_test_target_in(Inner& inner, const std::optional<std::string>& name);

}  // namespace korven::app

namespace korven::app::commands {

OscState osc_state(const AppState& state);
// The incoming OSC traffic since the last call; empties both lists.
OscTraffic osc_poll(const AppState& state);
OscStatsView osc_stats(const AppState& state);
Status<AppError> osc_test_target(const AppState& state, std::optional<std::string> name);
// Reads the interfaces afresh; takes no lock.
std::optional<std::vector<osc::ListenAddress>> osc_listen_addresses();
void osc_stats_reset(const AppState& state);
// The bridge log, oldest first; empties it.
std::vector<std::string> bridge_log(const AppState& state);

}  // namespace korven::app::commands
