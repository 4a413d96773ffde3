#pragma once
// A raw TCP connection to a server on 127.0.0.1, for what a well-behaved HTTP client would never send: bytes
// in any pieces, answers left unread, connections held open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace korven::apptest {

class RawConnection {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes (0: the system's), so that an answer left unread
  // stays with the server instead of in this side's kernel.
  explicit RawConnection(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ >= 0 && receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Sends no more (the server sees the end), still reading.
  void stop_sending() { ::shutdown(fd_, SHUT_WR); }
  // Goes away with a reset, as a client that crashed.
  void reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }
  // Everything the server sends until it closes the connection, or until the deadline, or (when given) until
  // `marker` arrived; `closed` tells whether it closed.
  std::string read_all(bool& closed, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000),
                       std::string_view marker = {}) {
    std::string got;
    closed = false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return got;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return got;
      }
      got.append(buf, static_cast<std::size_t>(n));
      if (!marker.empty() && got.find(marker) != std::string::npos) return got;
    }
  }
  // Reads and drops up to `bytes` bytes within the deadline; how many came.
  std::size_t take(std::size_t bytes, bool& closed,
                   std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
    std::size_t got = 0;
    closed = false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got < bytes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, bytes - got), 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  // Whether the server ended the connection (its end of sending, or a reset) within the deadline. Bytes
  // waiting to be read neither count nor are taken: a client that does not read waits the whole deadline.
  bool hung_up_within(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(deadline.count())) > 0;
  }
  // Whether the server closed the connection within the deadline (what it sent is dropped).
  bool closed_within(std::chrono::milliseconds deadline) {
    bool closed = false;
    read_all(closed, deadline);
    return closed;
  }
  // Whether the server has closed the connection for good within the deadline: a byte sent after that is
  // answered with a reset, which a connection it still drains after a closing answer never sees. What the
  // server sends meanwhile is dropped.
  bool gone_within(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (::send(fd_, "x", 1, MSG_NOSIGNAL) < 0) return true;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
        // At the end of what the server sends, the reset (if any) is all that can still come.
        if (n == 0) ::poll(nullptr, 0, 10);
      }
    }
    return false;
  }
  // Whether some bytes wait to be read, within the deadline (none are taken).
  bool readable_within(std::chrono::milliseconds deadline) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(deadline.count())) > 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status of an answer's first line, 0 when there is none.
inline int status_of(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
}

}  // namespace korven::apptest
