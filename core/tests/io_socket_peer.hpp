/*
 * Plays the far end of the socket for client tests, on a thread of its own. The listener is
 * already listening when the constructor returns, so a client can connect at once and the
 * connection waits until the thread accepts it. The script then exchanges messages made of a type
 * byte, a little-endian 16-bit length and the body. What it reads gathers in the connection and is
 * copied to the peer after the script returns, so tests call join() before looking at it.
 */
#pragma once
// A stand-in for the simulator program: accepts one connection and runs a script against it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "protocol/bytes.hpp"
#include "protocol/frame.hpp"

namespace korven::testing {

struct PeerMessage {
  std::uint8_t type = 0;
  Bytes body;
};

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  // Blocks until a whole message is in. A close or an error, even halfway through a message, gives
  // nullopt, which is how scripts notice that the client has gone.
  std::optional<PeerMessage> read() {
    std::uint8_t header[3];
    if (!read_all(header, 3)) return std::nullopt;
    // The low length byte comes first: 0x2C, 0x01 means 0x2C + 0x01 * 256 = 300 body bytes.
    PeerMessage m{header[0], Bytes(static_cast<std::size_t>(header[1] | (header[2] << 8)))};
    if (!m.body.empty() && !read_all(m.body.data(), m.body.size())) return std::nullopt;
    if (m.type == 4) lines.emplace_back(m.body.begin(), m.body.end());
    seen.push_back(m);
    return m;
  }
  void write(std::uint8_t type, ByteView body) {
    Bytes out{type, static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(body.size() >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    write_raw(out);
  }
  void write_raw(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; otherwise SIGPIPE would end the whole test
      // process.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void report(const Frame& f) {
    auto r = f.to_report();
    write(2, *r);
  }
  // The next host report, skipping console lines (kept in `lines`).
  std::optional<Frame> next_request() {
    while (auto m = read()) {
      if (m->type == 1) return Frame::from_report(m->body).value();
    }
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::vector<PeerMessage> seen;

 private:
  bool read_all(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, out + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  int fd_;
};

class SocketPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // TCP on a free loopback port, or a Unix socket at `unix_path`.
  explicit SocketPeer(Script script, std::string unix_path = {}) : unix_path_(std::move(unix_path)) {
    if (unix_path_.empty()) {
      listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      socklen_t len = sizeof sa;
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
      port_ = ntohs(sa.sin_port);
    } else {
      listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::memcpy(sa.sun_path, unix_path_.c_str(), unix_path_.size());
      ::unlink(unix_path_.c_str());
      ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    ::listen(listener_, 1);
    thread_ = std::thread([this, script = std::move(script)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      PeerConnection conn(fd);
      script(conn);
      lines = conn.lines;
      seen = conn.seen;
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });
  }
  // Shutting the listener down first wakes a thread still blocked in accept, so the join can
  // finish when no client ever came. A running script is not interrupted: if it reads until the
  // client closes, the client must be destroyed before the peer.
  ~SocketPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  }
  // Waits for the script to end.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> lines;
  std::vector<PeerMessage> seen;

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string unix_path_;
  std::thread thread_;
};

}  // namespace korven::testing
