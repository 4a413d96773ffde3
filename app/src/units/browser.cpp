#include "units/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "state/background_threads.hpp"

extern char** environ;

namespace korven::app {
namespace {

constexpr const char* kOpener = "xdg-open";

}  // namespace

Status<AppError> open_in_browser(const std::string& url) {
  std::string program = kOpener;
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};

  // Nothing of the app reaches the opener but its standard error: not its output line, not its sockets.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, kOpener, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return Err{AppError::coded("browser_failed", "The browser could not be opened.", {{"url", url}},
                               std::error_code(rc, std::generic_category()).message())};

  try {
    reap_in_background(pid);
  } catch (const std::system_error&) {
    // Without a reaper the opener is left a zombie until the app ends; the page was opened all the same.
  }
  return Unit{};
}

}  // namespace korven::app
