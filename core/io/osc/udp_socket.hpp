#pragma once
// One IPv4 UDP socket. Bound without SO_REUSEADDR or SO_REUSEPORT, so a port another program holds shows as
// in use instead of being shared with it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "osc/endpoint.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven::osc {

struct SocketError {
  int code = 0;  // errno
  std::string text;
  static SocketError last();  // from errno
  bool operator==(const SocketError&) const = default;
};

class UdpSocket {
 public:
  static Result<std::shared_ptr<UdpSocket>, SocketError> bind(Endpoint at);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Each receive waits at most this long.
  Status<SocketError> set_read_timeout(std::chrono::milliseconds limit);
  // One datagram.
  Status<SocketError> send_to(ByteView bytes, Endpoint to) const;
  // Each datagram to the same place, with as few system calls as the system allows; the outcome of each.
  std::vector<Status<SocketError>> send_all(const std::vector<Bytes>& datagrams, Endpoint to) const;
  // The size of the next datagram (cut to the buffer), or none on a time-out or error.
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from) const;
  // Asks the system to tell, with each datagram, how many it dropped for want of room; false when it
  // cannot.
  bool count_drops() const;
  // receive, and the system's count of datagrams it dropped on this socket when it tells one. Answers the
  // datagram's whole size, which is more than the buffer holds when it was cut to fit.
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from,
                                     std::optional<std::uint32_t>& dropped) const;
  // 0 when the system cannot tell.
  std::uint16_t local_port() const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace korven::osc
