// Runs the built korven-sim program for black-box tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kc_write.h"
#include "process/spawn.hpp"

namespace simtest {

// Starts the simulator as a child process and gives tests its results as text or messages. For a
// scenario, the script goes into a TempDir, the program runs to its end with its output sent to
// files there, and those files are read back and cut into lines. Server instead keeps the program
// running and talks to it over a loopback socket, in frames of a type byte, a two-byte length and
// a body; connect must succeed before anything is sent or awaited. The folder is the shared state:
// its flash.bin carries over from one run to the next.
inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// A fresh folder per test, removed at the end.
struct TempDir {
  // The destructor deletes this folder, so pass a TempDir by reference: a copy would remove it
  // while the first is still in use.
  std::string path;
  TempDir() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/korven-sim-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The code stays -1 when the program was ended by a signal, which includes the kill at the
// time-out.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// The caller owns the returned process and must wait for it, or it stays behind as a zombie.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  korven::process::Child sim;
  sim.argv = {KORVEN_SIM_PATH};
  sim.argv.insert(sim.argv.end(), args.begin(), args.end());
  sim.in = korven::process::Stream::null();
  sim.out = korven::process::Stream::file(out);
  sim.err = korven::process::Stream::file(err);
  return korven::process::spawn(sim);
}

// Runs the program to its end (killed after 60 s).
inline Result run(const TempDir& dir, const std::vector<std::string>& args) {
  std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  pid_t pid = spawn(args, out, err);
  Result r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // WNOHANG answers 0 while the child still runs, so the loop can watch the deadline between
  // polls.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // A blocking wait reaps the killed child and fills in the status used below.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after the child has ended, when nothing more will be written.
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// Runs a scenario text with a flash file in the folder; the scenario is written there.
inline Result run_scenario(const TempDir& dir, const std::string& text, std::vector<std::string> more = {}) {
  write_file(dir / "scenario.txt", text);
  std::vector<std::string> args = {"--flash",    dir / "flash.bin", "--scenario", dir / "scenario.txt",
                                   "--oled-out", dir.path};
  args.insert(args.end(), more.begin(), more.end());
  return run(dir, args);
}

// A final line break adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b".
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) v.push_back(line);
  return v;
}

// Log lines without their "t=N " prefix.
inline std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> v;
  for (auto& l : lines_of(log)) {
    // Cuts at the first blank, so "t=10 led 0 #990000" becomes "led 0 #990000". A line without a
    // blank is kept whole.
    auto sp = l.find(' ');
    v.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return v;
}

// Log lines after the boot line.
inline std::vector<std::string> after_boot(const std::string& log) {
  auto all = lines_of(log);
  size_t i = 0;
  while (i < all.size() && all[i].find(" boot: config ") == std::string::npos) i++;
  // Without a boot line i equals the line count, and the min keeps the start at the end, giving an
  // empty list.
  return std::vector<std::string>(all.begin() + (long)std::min(i + 1, all.size()), all.end());
}

// The port is left 0 in the bind, so the system picks a free one and getsockname tells which. The
// socket is closed so that the simulator can bind that number itself.
inline int free_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr*)&sa, sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, (sockaddr*)&sa, &len);
  close(fd);
  return ntohs(sa.sin_port);
}

struct Message {
  uint8_t type = 0;
  std::vector<uint8_t> body;
};

// A served korven-sim and one client connection to it.
class Server {
 public:
  // Returns without waiting for the program to listen; connect_tcp retries for that reason. Only a
  // reference to the folder is kept, so the TempDir must outlive the Server.
  Server(const TempDir& dir, std::vector<std::string> extra = {}) : dir_(dir) {
    port_ = free_tcp_port();
    std::vector<std::string> args = {"--flash",       dir / "flash.bin",     "--serve",
                                     "--port",        std::to_string(port_), "--log",
                                     dir / "log.txt", "--oled-out",          dir.path};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = spawn(args, dir / "stdout.txt", dir / "stderr.txt");
  }
  ~Server() {
    if (fd_ >= 0) close(fd_);
    // Skipped once wait_exit has reaped the process, as its number may by then belong to another.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

  // The program's exit code once it has ended within the time-out; -1 while it runs on.
  int wait_exit(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      // The process number is kept here, so the destructor still ends the program.
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Up to 500 tries, 10 ms apart, give the program about five seconds to start listening. Each try
  // takes a new socket, since one whose connect failed cannot be relied on again. The caller owns
  // the result.
  int connect_tcp() {
    for (int i = 0; i < 500; i++) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons((uint16_t)port_);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, (sockaddr*)&sa, sizeof sa) == 0) return fd;
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  bool connect() {
    adopt(connect_tcp());
    // Leftover bytes of an earlier connection would shift the frame boundaries of the new one.
    buf_.clear();
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  // Takes over the descriptor and closes the one held before. Buffered bytes stay, unlike in
  // connect.
  void adopt(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

  void send_raw(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error instead of a signal that would end the test program.
      ssize_t w = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (w <= 0) return;
      at += (size_t)w;
    }
  }
  // The length goes low byte first: a body of 300 bytes (0x012C) gives 2C 01. Two bytes hold at
  // most 65535.
  static std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> m = {type, (uint8_t)body.size(), (uint8_t)(body.size() >> 8)};
    m.insert(m.end(), body.begin(), body.end());
    return m;
  }
  void send(uint8_t type, const std::vector<uint8_t>& body) { send_raw(frame(type, body)); }
  void console(const std::string& line) { send(4, std::vector<uint8_t>(line.begin(), line.end())); }

  // Next message within the time-out, or none.
  std::optional<Message> next(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // The buffer is served before the socket and the clock, since one recv can bring several
      // messages or only part of one. An incomplete message stays buffered for a later call.
      if (buf_.size() >= 3) {
        size_t n = buf_[1] | (buf_[2] << 8);
        if (buf_.size() >= 3 + n) {
          Message m{buf_[0], std::vector<uint8_t>(buf_.begin() + 3, buf_.begin() + 3 + (long)n)};
          buf_.erase(buf_.begin(), buf_.begin() + 3 + (long)n);
          return m;
        }
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, (int)left.count()) <= 0) return std::nullopt;
      uint8_t tmp[65536];
      ssize_t r = recv(fd_, tmp, sizeof tmp, 0);
      // A closed connection looks the same to the caller as a time-out.
      if (r <= 0) return std::nullopt;
      buf_.insert(buf_.end(), tmp, tmp + r);
    }
  }
  // Next message of a type, skipping pictures and others.
  std::optional<Message> next_of(uint8_t type, int timeout_ms = 10000) {
    // One deadline covers all skipped messages, so a steady flow of pictures cannot prolong the
    // wait. Skipped messages are dropped for good.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next((int)left.count());
      if (!m) return std::nullopt;
      if (m->type == type) return m;
    }
  }

  // One request report; answers the reply report (events in between are skipped).
  std::optional<std::vector<uint8_t>> request(uint8_t cmd, const std::vector<uint8_t>& payload,
                                              int timeout_ms = 10000) {
    std::vector<uint8_t> r(64, 0);
    r[0] = cmd;
    // Runs from 1 to 254, then 0, then 1 again. 255 is left out because events carry it in the
    // same place.
    r[1] = ++seq_ == 255 ? (seq_ = 0) : seq_;
    r[3] = (uint8_t)payload.size();
    std::copy(payload.begin(), payload.end(), r.begin() + 4);
    send(1, r);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next_of(2, (int)left.count());
      if (!m) return std::nullopt;
      // Both bytes must match, so a late reply to an earlier request is not taken for this one.
      if (m->body[0] == cmd && m->body[1] == r[1]) return m->body;
      // Events met while waiting are kept for events(); those that next_of skips elsewhere are
      // not.
      if (m->body[0] == 0x60 && m->body[1] == 0xFF) events_.push_back(m->body);
    }
  }
  std::vector<std::vector<uint8_t>>& events() { return events_; }

  // Waits until the log holds a line containing the text.
  bool wait_log(const std::string& text, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      // The whole file is read anew each time, and one that does not exist yet reads as empty.
      // Text logged before the call counts too.
      if (read_file(dir_ / "log.txt").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string log() const { return read_file(dir_ / "log.txt"); }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int fd_ = -1;
  uint8_t seq_ = 0;
  std::vector<uint8_t> buf_;
  std::vector<std::vector<uint8_t>> events_;
};

}  // namespace simtest

// Bytes as upper-case hex pairs separated by blanks, as the log shows them.
inline void hex_of(char* out, const void* bytes, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  // Each pair writes over the previous closing zero. The last has no blank, so n bytes need 3 * n
  // characters: two give "AB CD" and its zero, six in all. For n of 0 one character is still
  // needed.
  for (size_t i = 0; i < n; i++) snprintf(out + 3 * i, 4, i + 1 < n ? "%02X " : "%02X", b[i]);
  if (n == 0) out[0] = 0;
}

// Reading the log's lines and the replies in them.
namespace simtest {

inline std::string hex(const void* p, size_t n) {
  std::string out(3 * n + 1, '\0');
  hex_of(out.data(), p, n);
  // Drops the closing zero and the spare room, leaving 3 * n - 1 characters.
  out.resize(n ? 3 * n - 1 : 0);
  return out;
}

// A 32-bit number as the four little-endian bytes of a report.
inline std::string le32(uint32_t v) {
  // 0x12345678 comes out as "78 56 34 12".
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  return hex(b, 4);
}

// The text the unit stores when it has none of its own.
inline std::string factory() {
  std::string buf(200000, '\0');
  // The writer's return value is the text's length, and the oversized buffer is cut to it.
  buf.resize(kc_write_factory_text(buf.data(), buf.size()));
  return buf;
}

// The messages of the log lines that start with the text, in order.
inline std::vector<std::string> starting(const std::string& log, const std::string& start) {
  std::vector<std::string> v;
  for (auto& m : messages(log))
    if (m.rfind(start, 0) == 0) v.push_back(m);
  return v;
}

// A hid log line with its sequence byte masked: the harness numbers its own requests.
inline std::string no_seq(const std::string& line) {
  // Expects a line without its time: in "hid cmd=30 status=00 rsp 30 01" the sequence is at 28 and
  // 29. A shorter line has no such byte and passes unchanged.
  return line.size() < 30 ? line : line.substr(0, 28) + "??" + line.substr(30);
}

// The lines that contain the text, in order.
inline std::vector<std::string> matching(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// The whole line must be equal; matching also accepts a part.
inline bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace simtest
