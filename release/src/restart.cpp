/*
 * Replaces this process with the installed program through execv. The hook runs first, then output
 * is flushed and descriptors are marked close-on-exec. The marks act only when execv succeeds, so
 * after a failure they are still open.
 */
#include "restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "install.hpp"
#include "util/str_cat.hpp"

namespace korven::release {
namespace {

void close_on_exec_from(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: mark them one by one.
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    // "." and ".." become 0 and fall below `first`. The listing's own descriptor is skipped, as
    // closedir() closes it.
    if (fd >= first && fd != dirfd(d)) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(d);
}

}  // namespace

std::string restart(const RestartSettings& settings) {
  // Two exit paths may both ask; the first one execs and the second never runs.
  static std::mutex once;
  std::lock_guard lock(once);
  if (settings.before) settings.before();
  std::string program = str_cat({settings.install_folder, "/", kAppProgram});
  std::vector<char*> argv;
  argv.push_back(program.data());
  // argv holds bare pointers, so these writable copies must live until execv.
  std::vector<std::string> args = settings.arguments;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards unwritten stdio buffers.
  std::fflush(nullptr);
  close_on_exec_from(3);
  execv(program.c_str(), argv.data());
  return str_cat({"Tobrin could not be started again: ", std::strerror(errno)});
}

}  // namespace korven::release
