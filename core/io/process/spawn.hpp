#pragma once
// Starting a program from an argument vector, never through a shell. Header-only, so the test programs that
// link none of our libraries start their children the same way.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace korven::process {

// Where one of the child's standard streams goes.
struct Stream {
  enum class Kind : unsigned char { Inherit, Null, File, Fd };
  Kind kind = Kind::Inherit;
  std::string path;  // File: created or emptied
  int fd = -1;       // Fd: one of ours, or a stream of the child set up before this one

  static Stream inherit() { return {}; }
  static Stream null() { return {Kind::Null, {}, -1}; }
  static Stream file(std::string path) { return {Kind::File, std::move(path), -1}; }
  static Stream fd_of(int fd) { return {Kind::Fd, {}, fd}; }
};

struct Child {
  std::vector<std::string> argv;  // the program first
  bool search_path = false;       // the program is looked up in PATH
  Stream in, out, err;
  std::vector<int> close;         // descriptors of ours the child must not hold, such as a pipe's other end
  bool close_others = false;      // no descriptor of ours from 3 up reaches the child
  std::optional<std::vector<int>> blocked;  // the child's signal mask; none: ours
  std::vector<int> defaults;      // signals whose action is reset to the default for the child
  std::optional<std::vector<std::string>> environment;  // "NAME=value" texts; none: ours
};

// The child's process id, or -1 with the error number in `error` when it could not be started.
inline pid_t spawn(const Child& child, int* error = nullptr) {
  std::vector<std::string> words = child.argv;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words = child.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (std::string& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto route = [&actions](int to, const Stream& s, int flags) {
    switch (s.kind) {
      case Stream::Kind::Inherit: break;
      case Stream::Kind::Null: posix_spawn_file_actions_addopen(&actions, to, "/dev/null", flags, 0); break;
      case Stream::Kind::File:
        posix_spawn_file_actions_addopen(&actions, to, s.path.c_str(), flags | O_CREAT | O_TRUNC, 0644);
        break;
      case Stream::Kind::Fd: posix_spawn_file_actions_adddup2(&actions, s.fd, to); break;
    }
  };
  route(0, child.in, O_RDONLY);
  route(1, child.out, O_WRONLY);
  route(2, child.err, O_WRONLY);
  for (int fd : child.close) posix_spawn_file_actions_addclose(&actions, fd);
  if (child.close_others) posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = 0;
  if (child.blocked) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : *child.blocked) sigaddset(&mask, sig);
    posix_spawnattr_setsigmask(&attr, &mask);
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  if (!child.defaults.empty()) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : child.defaults) sigaddset(&set, sig);
    posix_spawnattr_setsigdefault(&attr, &set);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  char** env = child.environment ? envp.data() : environ;
  const int rc = child.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                                   : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) *error = rc;
  return rc == 0 ? pid : -1;
}

}  // namespace korven::process
