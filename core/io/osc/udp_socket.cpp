/*
 * Owns one IPv4 datagram descriptor, from the bind factory that opens it to the destructor that
 * closes it. Sending goes one datagram at a time or, on Linux, in batches; receiving has a plain
 * form and one that also tells the full size and the kernel's drop count, which count_drops must
 * first switch on. Endpoints hold host byte order and are converted around the system calls.
 * System call failures come back as values, not exceptions.
 */
#include "osc/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
  // Copied first, because the calls that build the text may change errno.
  const int code = errno;
  return SocketError{code, std::strerror(code)};
}

Result<std::shared_ptr<UdpSocket>, SocketError> UdpSocket::bind(Endpoint at) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err{SocketError::last()};
  const sockaddr_in sa = to_sockaddr(at);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // The error is taken before close can overwrite errno. No UdpSocket owns the descriptor yet,
    // so it is closed by hand.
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
  // 1500 ms becomes 1 s and 500000 us. A zero limit means waiting without end, not returning at
  // once.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Err{SocketError::last()};
  return Unit{};
}

Status<SocketError> UdpSocket::send_to(ByteView bytes, Endpoint to) const {
  const sockaddr_in sa = to_sockaddr(to);
  ssize_t n;
  // A signal can interrupt the call before anything is sent, so that case is retried rather than
  // reported.
  do {
    n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                 sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Err{SocketError::last()};
  return Unit{};
}

std::vector<Status<SocketError>> UdpSocket::send_all(const std::vector<Bytes>& datagrams, Endpoint to) const {
  std::vector<Status<SocketError>> out;
  out.reserve(datagrams.size());
#ifdef __linux__
  sockaddr_in sa = to_sockaddr(to);
  constexpr std::size_t kChunk = 256;
  // Sized for the largest batch and refilled each round: 600 datagrams are offered as 256, 256 and
  // 88 when each call takes its whole batch.
  std::vector<mmsghdr> headers(std::min(datagrams.size(), kChunk));
  std::vector<iovec> parts(headers.size());
  std::size_t next = 0;
  while (next < datagrams.size()) {
    const std::size_t n = std::min(datagrams.size() - next, kChunk);
    for (std::size_t i = 0; i < n; ++i) {
      const Bytes& d = datagrams[next + i];
      // iovec has no const form; sending only reads the bytes.
      parts[i] = iovec{const_cast<std::uint8_t*>(d.data()), d.size()};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = &sa;
      headers[i].msg_hdr.msg_namelen = sizeof sa;
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    int sent;
    do {
      sent = ::sendmmsg(fd_, headers.data(), static_cast<unsigned>(n), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // An error is returned only when the first datagram of the batch fails; a later failure shows
    // as a short count. If the third of five cannot be sent, the calls give 2, an error, then 2,
    // and the outcomes stay in datagram order.
    if (sent <= 0) {
      // The first of them failed; the rest are tried after it.
      out.push_back(Err{SocketError::last()});
      ++next;
      continue;
    }
    for (int i = 0; i < sent; ++i) out.push_back(Unit{});
    next += static_cast<std::size_t>(sent);
  }
#else
  for (const Bytes& d : datagrams) out.push_back(send_to(d, to));
#endif
  return out;
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, Endpoint& from) const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  // An empty datagram gives 0, which is distinct from no result.
  if (n < 0) return std::nullopt;
  from = Endpoint{sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0u, ntohs(sa.sin_port)};
  return static_cast<std::size_t>(n);
}

bool UdpSocket::count_drops() const {
#ifdef SO_RXQ_OVFL
  const int one = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one) == 0;
#else
  return false;
#endif
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, Endpoint& from,
                                              std::optional<std::uint32_t>& dropped) const {
  sockaddr_in sa{};
  iovec part{buffer.data(), buffer.size()};
  // Control headers are read in place, so the buffer needs their alignment, and CMSG_SPACE adds
  // the header and padding to the four bytes of the count.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
  msghdr m{};
  m.msg_name = &sa;
  m.msg_namelen = sizeof sa;
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
#ifdef __linux__
  // Answers the whole datagram's length even when only the buffer's worth was kept.
  constexpr int kFlags = MSG_TRUNC;
#else
  constexpr int kFlags = 0;
#endif
  const ssize_t n = ::recvmsg(fd_, &m, kFlags);
  if (n < 0) return std::nullopt;
#ifdef SO_RXQ_OVFL
  // Without such a control message, dropped keeps the value the caller gave it.
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t count = 0;
      std::memcpy(&count, CMSG_DATA(c), sizeof count);
      dropped = count;
    }
#endif
  from = Endpoint{sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0u, ntohs(sa.sin_port)};
  // A 1500-byte datagram in a 1024-byte buffer gives 1500 on Linux and 1025 elsewhere, so
  // comparing with the buffer size detects the cut either way.
  const auto size = static_cast<std::size_t>(n);
  // Where the system does not tell the whole length, a cut datagram still reads as longer than the buffer.
  if ((m.msg_flags & MSG_TRUNC) != 0 && size <= buffer.size()) return buffer.size() + 1;
  return size;
}

std::uint16_t UdpSocket::local_port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // After a bind to port 0 this tells the port the system picked.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return 0;
  return ntohs(sa.sin_port);
}

}  // namespace korven::osc
