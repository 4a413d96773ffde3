#include "live/osc_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> osc_state(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

OscTraffic osc_poll(const AppState& state) {
  return state.lock()->take_traffic();
}

Result<Unit, AppError> osc_stats(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> osc_test_target(const AppState& /*state*/, std::optional<std::string> /*name*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> osc_listen_addresses() {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> osc_stats_reset(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

std::vector<std::string> bridge_log(const AppState& state) {
  return state.lock()->take_log();
}

}  // namespace korven::app::commands
