#pragma once
// What the end-to-end benchmarks share: programs started and ended, and korven-app in loopback mode on a
// free port with its page's calls.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process/spawn.hpp"

namespace korven::bench {

// Starts `args` (the program looked up on PATH unless it is a path), its standard output into `out_fd`
// when that is not -1 and its standard error dropped when `quiet_errors`; -1 when it could not start.
inline pid_t spawn_program(std::vector<std::string> args, int out_fd, bool quiet_errors = false) {
  process::Child child;
  child.argv = std::move(args);
  child.search_path = true;
  if (out_fd >= 0) child.out = process::Stream::fd_of(out_fd);
  if (quiet_errors) child.err = process::Stream::null();
  return process::spawn(child);
}

inline void stop_program(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The value below which the fraction `p` of `v` lies (0 for none).
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// korven-app serving its page over loopback; ended when this goes.
class LoopbackApp {
 public:
  // Starts `program` with "--loopback --port 0" and `extra` arguments and reads the address it prints
  // first; null (said on standard error) when it printed none within 20 s.
  static std::unique_ptr<LoopbackApp> start(const std::string& program, std::vector<std::string> extra = {}) {
    int out[2];
    if (pipe(out) != 0) return nullptr;
    std::vector<std::string> args{program, "--loopback", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = spawn_program(std::move(args), out[1]);
    close(out[1]);
    std::string line;
    char buf[256];
    while (pid > 0 && line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    const auto colon = line.find(':', 7);
    const auto slash = line.find("/?token=");
    if (colon == std::string::npos || slash == std::string::npos) {
      std::fprintf(stderr, "korven-app printed no URL\n");
      stop_program(pid);
      close(out[0]);
      return nullptr;
    }
    const int port = std::stoi(line.substr(colon + 1, slash - colon - 1));
    const std::string token = line.substr(slash + 8, line.find('\n') - slash - 8);
    return std::unique_ptr<LoopbackApp>(new LoopbackApp(pid, out[0], port, token));
  }

  ~LoopbackApp() { stop(); }
  LoopbackApp(const LoopbackApp&) = delete;
  LoopbackApp& operator=(const LoopbackApp&) = delete;

  // A command as the page calls it; its answer, or null when none came.
  nlohmann::json call(const char* name, const std::string& body) {
    auto r = client_.Post((std::string("/invoke/") + name).c_str(), headers_, body, "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }

  void stop() {
    stop_program(pid_);
    pid_ = -1;
    // Kept open until the app has ended: a closed pipe would end it at its next line.
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

 private:
  LoopbackApp(pid_t pid, int output, int port, const std::string& token)
      : pid_(pid), output_(output), client_("127.0.0.1", port), headers_{{"X-Korven-Session", token}} {
    client_.set_keep_alive(true);
    // As a browser does: a body written after its head is not held back until the head is acknowledged,
    // which on loopback costs a delayed ACK (40 ms) per call.
    client_.set_tcp_nodelay(true);
    client_.set_read_timeout(std::chrono::seconds(60));
  }

  pid_t pid_;
  int output_;
  httplib::Client client_;
  httplib::Headers headers_;
};

}  // namespace korven::bench
