#include "units/browser.hpp"

#include <system_error>

#include "process/spawn.hpp"
#include "state/background_threads.hpp"

namespace korven::app {

std::optional<int> start_opener(const std::string& target) {
  process::Child opener;
  opener.argv = {"xdg-open", target};
  opener.search_path = true;
  opener.in = process::Stream::null();
  opener.out = process::Stream::null();
  opener.close_others = true;
  opener.blocked = std::vector<int>{};
  int error = 0;
  const pid_t pid = process::spawn(opener, &error);
  if (pid < 0) return error;
  try {
    reap_in_background(pid);
  } catch (const std::system_error&) {
    // Without a reaper the opener is left a zombie until the app ends; it was started all the same.
  }
  return std::nullopt;
}

Status<AppError> open_in_browser(const std::string& url) {
  if (auto error = start_opener(url))
    return Err{AppError::coded("browser_failed", "The browser could not be opened.", {{"url", url}},
                               std::error_code(*error, std::generic_category()).message())};
  return Unit{};
}

}  // namespace korven::app
