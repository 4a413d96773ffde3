#include "shell/shell_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> quit_confirmed(AppHandle& app, const AppState& state) {
  bool pending = false;
  {
    auto inner = state.lock();
    pending = inner->terminate_pending;
    inner->quit_confirmed = true;
    inner->terminate_pending = false;
  }
  if (pending) {
    app.reply_to_terminate(true);
  } else {
    app.quit();
  }
  return Unit{};
}

Result<Unit, AppError> quit_cancelled(AppHandle& app, const AppState& state) {
  bool pending = false;
  {
    auto inner = state.lock();
    pending = inner->terminate_pending;
    inner->terminate_pending = false;
  }
  if (pending) app.reply_to_terminate(false);
  return Unit{};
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
