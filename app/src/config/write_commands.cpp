#include "config/write_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> config_commit(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_commit_slot(const AppState& /*state*/, std::uint8_t /*n*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_read_slot(const AppState& /*state*/, std::uint8_t /*n*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> commit_all(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
