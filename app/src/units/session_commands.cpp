#include "units/session_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> devices_list(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> device_watch(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> device_rename(const AppState& /*state*/, std::string /*serial*/,
                                     std::string /*name*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> device_rescan(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> device_unplugged(const AppState& /*state*/, std::string /*id*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> connect(const AppState& /*state*/, std::string /*target*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> device_select(const AppState& /*state*/, std::string /*id*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> disconnect(const AppState& /*state*/, std::optional<std::string> /*id*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> connection_get(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> device_status(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
