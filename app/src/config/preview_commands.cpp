#include "config/preview_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> preview_push(const AppState& /*state*/, std::uint8_t /*preset*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> preview_stop(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
