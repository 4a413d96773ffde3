#pragma once
// korven-sim on its own, served on a Unix socket as korven-app's virtual unit runs it: a console line until
// the first message of a type comes back. The share of an end-to-end figure that is the simulated unit's.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/socket_device.hpp"
#include "loopback_app.hpp"

namespace korven::bench {

class SimAlone {
 public:
  using Steady = std::chrono::steady_clock;

  // Starts `program` serving in `dir` with its events on; null (said on standard error) when it cannot be
  // reached within 10 s.
  static std::unique_ptr<SimAlone> start(const std::string& program, const std::string& dir) {
    const std::string path = dir + "/sim.sock";
    // Its log and its listening line would go between the figures.
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn_program({program, "--flash", dir + "/sim-flash.bin", "--serve", "--unix", path},
                                    null_out, true);
    if (null_out >= 0) ::close(null_out);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    for (int i = 0; pid > 0 && i < 1000; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        std::unique_ptr<SimAlone> sim(new SimAlone(pid, fd));
        sim->write_line("events on");
        sim->drain(std::chrono::milliseconds(300));
        return sim;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "korven-sim could not be reached on %s\n", path.c_str());
    stop_program(pid);
    return nullptr;
  }

  ~SimAlone() {
    ::close(fd_);
    stop_program(pid_);
  }
  SimAlone(const SimAlone&) = delete;
  SimAlone& operator=(const SimAlone&) = delete;

  // Microseconds from writing `line` to the first message of `type`; none within a second.
  std::optional<double> time_to(const std::string& line, std::uint8_t type) {
    while (!closed_ && readable(0)) (void)read_some(0, type);
    const auto t0 = Steady::now();
    write_line(line);
    while (!closed_ && Steady::now() - t0 < std::chrono::seconds(1))
      if (auto at = read_some(100, type)) return std::chrono::duration<double, std::micro>(*at - t0).count();
    return std::nullopt;
  }

  // Reads and drops what arrives during `span`.
  void drain(std::chrono::milliseconds span) {
    const auto until = Steady::now() + span;
    while (!closed_ && Steady::now() < until) (void)read_some(static_cast<int>(span.count()), 0);
  }

 private:
  SimAlone(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  // One read within `wait_ms`: its arrival time when it completed a message of `type`. The stream's
  // messages are taken whole, a partial one kept for the next read.
  std::optional<Steady::time_point> read_some(int wait_ms, std::uint8_t type) {
    if (!readable(wait_ms)) return std::nullopt;
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return std::nullopt;
    }
    const auto at = Steady::now();
    buffer_.insert(buffer_.end(), chunk, chunk + n);
    bool seen = false;
    std::size_t i = 0;
    while (buffer_.size() - i >= 3) {
      const std::size_t length = buffer_[i + 1] | (std::size_t{buffer_[i + 2]} << 8);
      if (buffer_.size() - i < 3 + length) break;
      seen = seen || buffer_[i] == type;
      i += 3 + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(i));
    return seen ? std::optional(at) : std::nullopt;
  }

  bool readable(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) > 0;
  }

  void write_line(const std::string& line) {
    std::vector<std::uint8_t> out{msg::CONSOLE, static_cast<std::uint8_t>(line.size()),
                                  static_cast<std::uint8_t>(line.size() >> 8)};
    out.insert(out.end(), line.begin(), line.end());
    (void)::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }

  pid_t pid_;
  int fd_;
  std::vector<std::uint8_t> buffer_;
  bool closed_ = false;
};

}  // namespace korven::bench
