#include "config/draft_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> config_get(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_set(const AppState& /*state*/, config::Config /*config*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_set_toml(const AppState& /*state*/, std::string /*toml*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_factory_default(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_reload(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_follow_stored(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
