#pragma once
// Web pages open in the system's browser.
#include <optional>
#include <string>

#include "state/app_error.hpp"
#include "util/result.hpp"

namespace korven::app {

// Starts the desktop's opener with `target` as its one argument (no shell) and reaps it in the background.
// Nothing of the app reaches it but its standard error: not its output line, not its sockets. Answers the
// error number when it cannot be started.
std::optional<int> start_opener(const std::string& target);

// Starts the system opener with the address as its one argument (no shell) and does not wait for it; the
// child is reaped in the background. "browser_failed" when the opener cannot be started.
Status<AppError> open_in_browser(const std::string& url);

}  // namespace korven::app
