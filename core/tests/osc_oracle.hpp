#pragma once
// The liblo command-line tools as oracles of the OSC byte form: `oscsend -` writes a packet to standard
// output, `oscdump` prints what it receives on a Unix datagram socket. Both are installed by scripts/deps.sh.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/spawn.hpp"

namespace korven::osc::oracle {

// oscdump with `args`, its output and its complaints into the pipe `out`.
inline process::Child oscdump(std::vector<std::string> args, const int (&out)[2]) {
  process::Child child;
  child.argv = {"oscdump"};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.search_path = true;
  child.out = process::Stream::fd_of(out[1]);
  child.err = process::Stream::fd_of(out[1]);
  child.close = {out[0]};
  return child;
}

// The next `count` lines oscdump printed on `fd` (partial ones wait in `pending`), each without its leading
// receive time; fewer when the deadline passes.
inline std::vector<std::string> dump_lines(int fd, std::string& pending, std::size_t count,
                                           std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> got;
  while (got.size() < count) {
    const std::size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // "eeccc1d3.a9edf1df /x ifi ...": the time stamp goes; liblo's own complaints stay whole.
      const std::size_t space = line.find(' ');
      if (line.rfind("liblo", 0) != 0 && space != std::string::npos) line.erase(0, space + 1);
      got.push_back(line);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Runs a program with `args`, answering its standard output, or nothing when it cannot start or fails.
inline std::optional<std::vector<std::uint8_t>> run(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  process::Child child;
  child.argv = args;
  child.search_path = true;
  child.out = process::Stream::fd_of(out[1]);
  child.close = {out[0]};
  const pid_t pid = process::spawn(child);
  const bool started = pid > 0;
  ::close(out[1]);
  std::vector<std::uint8_t> bytes;
  if (started) {
    std::uint8_t buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(out[0]);
  if (!started) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return bytes;
}

// oscdump listening on a Unix datagram socket in a fresh folder; stopped when dropped.
class Dump {
 public:
  Dump() {
    char folder[] = "/tmp/korven-oscdump-XXXXXX";
    folder_ = ::mkdtemp(folder);
    path_ = folder_ + "/in.sock";
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = process::spawn(oscdump({"-L", "osc.unix://" + path_}, out));
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Dump() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  // Waits for the socket to appear, up to `limit`.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    struct stat st;
    while (pid_ > 0 && ::stat(path_.c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid_ > 0;
  }

  bool send(const std::vector<std::uint8_t>& datagram) const {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", path_.c_str());
    const auto n =
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    return n == static_cast<ssize_t>(datagram.size());
  }

  // The next `count` printed lines, each without its leading receive time; fewer when the deadline passes.
  std::vector<std::string> lines(std::size_t count,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return dump_lines(out_, pending_, count, limit);
  }

 private:
  std::string folder_;
  std::string path_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace korven::osc::oracle
