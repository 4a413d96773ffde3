/*
 * Settles a quit the page was asked about, and opens fixed web pages in the browser. Both quit
 * commands read and clear `terminate_pending` under the lock, then act on the app after releasing
 * it, so the app's own code may take that lock.
 */
#include "shell/shell_commands.hpp"

#include "dispatch/command_entry.hpp"
#include "links.hpp"
#include "units/browser.hpp"

namespace korven::app::commands {

Result<Unit, AppError> quit_confirmed(AppHandle& app, const AppState& state) {
  bool pending = false;
  {
    auto inner = state.lock();
    pending = inner->terminate_pending;
    inner->quit_confirmed = true;
    inner->terminate_pending = false;
  }
  // A pending terminate request is waiting for a reply, so it gets one; otherwise the app is told
  // to quit directly.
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
  // With no request pending there is nobody to answer, and the app just keeps running.
  if (pending) app.reply_to_terminate(false);
  return Unit{};
}

Result<Unit, AppError> open_manual() {
  return open_in_browser(std::string(links::kManual));
}

Result<Unit, AppError> open_product() {
  return open_in_browser(std::string(links::kProduct));
}

Result<Unit, AppError> open_download() {
  return open_in_browser(std::string(links::kDownload));
}

Result<Unit, AppError> open_community() {
  return open_in_browser(std::string(links::kCommunity));
}

}  // namespace korven::app::commands
