#pragma once
// A JACK server of a test's own (dummy driver, no real-time), so MIDI tests run on machines without sound
// hardware and never meet another test's ports. Stopped by its process id, never by name.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app_process.hpp"

namespace korven::apptest {

// A child process started with the server's environment, its output in a file; killed when dropped.
class JackChild {
 public:
  JackChild() = default;
  JackChild(pid_t pid, std::string output) : pid_(pid), output_(std::move(output)) {}
  JackChild(JackChild&& other) noexcept { *this = std::move(other); }
  JackChild& operator=(JackChild&& other) noexcept;
  ~JackChild() { stop(); }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string output() const;
  // SIGTERM, then SIGKILL after the deadline; the exit status, or -1.
  int stop(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
  // Whether it ended by itself (reaped); its status in `status`.
  bool ended(int& status);

 private:
  pid_t pid_ = -1;
  std::string output_;
};

// JACK allows only a few servers per machine, so the tests that start one take turns (across processes).
class JackTurn {
 public:
  JackTurn();
  ~JackTurn();
  JackTurn(const JackTurn&) = delete;
  JackTurn& operator=(const JackTurn&) = delete;

 private:
  int fd_ = -1;
};

class JackServer {
 public:
  // Starts `jackd -S -n <unique name> -r -d dummy` and waits for it with `jack_wait -w`. Synchronous: in the
  // default mode a client late for its cycle on a loaded machine has its MIDI dropped.
  JackServer();
  ~JackServer() { stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::string& name() const { return name_; }
  // JACK_DEFAULT_SERVER (this server) and JACK_NO_START_SERVER=1, for every client of the test.
  std::map<std::string, std::string> env() const;
  // Runs a JACK program against this server, its output in a file of the test's folder.
  JackChild spawn(const std::vector<std::string>& args);
  // Runs a JACK program to its end: its exit status, or -1 when it did not end within the deadline.
  int run(const std::vector<std::string>& args, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000));
  void stop() { server_.stop(); }

 private:
  JackTurn turn_;  // first member: released only after the server is gone
  TempDir dir_;
  std::string name_;
  JackChild server_;
  std::string failure_;
  int spawned_ = 0;
};

}  // namespace korven::apptest
