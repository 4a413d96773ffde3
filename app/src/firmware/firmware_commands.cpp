#include "firmware/firmware_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> firmware_status(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> firmware_start_image(const AppState& /*state*/, std::string /*name*/, Bytes /*image*/,
                                            Method /*method*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> firmware_start(const AppState& /*state*/, std::string /*path*/, Method /*method*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
