#include "osc/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korven::osc {
namespace {

sockaddr_in to_sockaddr(Endpoint e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(e.ip);
  sa.sin_port = htons(e.port);
  return sa;
}

}  // namespace

SocketError SocketError::last() {
  const int code = errno;
  return SocketError{code, std::strerror(code)};
}

Result<std::shared_ptr<UdpSocket>, SocketError> UdpSocket::bind(Endpoint at) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err{SocketError::last()};
  const sockaddr_in sa = to_sockaddr(at);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    SocketError e = SocketError::last();
    ::close(fd);
    return Err{std::move(e)};
  }
  return std::shared_ptr<UdpSocket>(new UdpSocket(fd));
}

UdpSocket::~UdpSocket() {
  ::close(fd_);
}

Status<SocketError> UdpSocket::set_read_timeout(std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Err{SocketError::last()};
  return Unit{};
}

Status<SocketError> UdpSocket::send_to(ByteView bytes, Endpoint to) const {
  const sockaddr_in sa = to_sockaddr(to);
  ssize_t n;
  do {
    n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                 sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Err{SocketError::last()};
  return Unit{};
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, Endpoint& from) const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0) return std::nullopt;
  from = Endpoint{sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0u, ntohs(sa.sin_port)};
  return static_cast<std::size_t>(n);
}

std::uint16_t UdpSocket::local_port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace korven::osc
