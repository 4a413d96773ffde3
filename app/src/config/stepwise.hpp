#pragma once
// Long transfers with the selected unit, one report exchange per hold of the state lock, so the pump, the
// USB watch and the short commands keep running between steps. The caller holds the unit-operation lock.
#include <string>

#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

// The unit's stored config.toml. Stops with NotConnected, sending nothing more, when the selection changes
// between two steps.
Result<std::string, AppError> read_config_stepwise(const AppState& state);

}  // namespace korven::app
