#include "shell/shell_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> quit_confirmed(AppHandle& app, const AppState& state) {
  {
    auto inner = state.lock();
    inner->quit_confirmed = true;
    inner->terminate_pending = false;
  }
  // No platform terminate reply waits on this backend: the exit is the app's own, with code 0.
  app.quit();
  return Unit{};
}

Result<Unit, AppError> quit_cancelled(AppHandle& /*app*/, const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> open_manual() {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> open_product() {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> open_download() {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> open_community() {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
