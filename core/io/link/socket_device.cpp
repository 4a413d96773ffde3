#include "link/socket_device.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/control_line.hpp"

namespace korven {
namespace {

std::uint64_t now_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string errno_text(int err) {
  return std::strerror(err);
}

// Connects within the time-out; the socket is left blocking. Returns 0 or an errno value.
int connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int err = 0;
  if (::connect(fd, addr, len) != 0) {
    if (errno != EINPROGRESS) {
      err = errno;
    } else {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, timeout_ms);
      if (ready == 0) {
        err = ETIMEDOUT;
      } else if (ready < 0) {
        err = errno;
      } else {
        socklen_t l = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  return err;
}

}  // namespace

DeviceError SocketDevice::system_error(int err) const {
  return DeviceError::transport(address_.display() + ": " + errno_text(err));
}

Result<std::unique_ptr<SocketDevice>, DeviceError> SocketDevice::connect(const SocketAddress& address) {
  const std::string shown = address.display();
  int fd = -1;
  if (address.kind == SocketAddress::Kind::Unix) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.path.size() >= sizeof sa.sun_path)
      return Err{DeviceError::transport(shown + ": " + errno_text(ENAMETOOLONG))};
    std::memcpy(sa.sun_path, address.path.data(), address.path.size());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err{DeviceError::transport(shown + ": " + errno_text(errno))};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      const int err = errno;
      ::close(fd);
      return Err{DeviceError::transport(shown + ": " + errno_text(err))};
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0)
      return Err{DeviceError::transport(shown + ": " + gai_strerror(rc))};
    std::string last_error = "address resolves to nothing";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int candidate = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (candidate < 0) {
        last_error = errno_text(errno);
        continue;
      }
      if (const int err = connect_within(candidate, a->ai_addr, a->ai_addrlen, 1500); err != 0) {
        last_error = errno_text(err);
        ::close(candidate);
        continue;
      }
      fd = candidate;
      break;
    }
    ::freeaddrinfo(found);
    if (fd < 0) return Err{DeviceError::transport(shown + ": " + last_error)};
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      const int err = errno;
      ::close(fd);
      return Err{DeviceError::transport(shown + ": " + errno_text(err))};
    }
  }
  std::unique_ptr<SocketDevice> dev(new SocketDevice(fd, address));
  (void)dev->control("events on");
  return dev;
}

SocketDevice::~SocketDevice() {
  ::close(fd_);
}

Status<DeviceError> SocketDevice::write_message(std::uint8_t type, ByteView body) {
  Bytes out{type};
  push_u16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{system_error(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

Status<DeviceError> SocketDevice::send_frame(const Frame& frame) {
  auto report = frame.to_report();
  if (!report) return Err{DeviceError::frame_error(report.error())};
  return write_message(msg::REPORT_IN, *report);
}

Status<DeviceError> SocketDevice::control(std::string_view line) {
  // A console line longer than a message holds cannot be meant; the simulator reads at most 511 bytes.
  if (line.size() > 0xFFFF) line = line.substr(0, 0xFFFF);
  return write_message(msg::CONSOLE, as_bytes(line));
}

Result<bool, DeviceError> SocketDevice::read_exact(std::uint8_t* out, std::size_t n, int timeout_ms,
                                                   bool first_may_time_out) {
  const std::uint64_t deadline = now_us() + static_cast<std::uint64_t>(timeout_ms) * 1000;
  std::size_t got = 0;
  while (got < n) {
    const std::uint64_t now = now_us();
    const int left = now >= deadline ? 0 : static_cast<int>((deadline - now + 999) / 1000);
    pollfd p{fd_, POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, left) : 0;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Err{system_error(errno)};
    }
    if (ready == 0) {
      if (got == 0 && first_may_time_out) return false;
      return Err{system_error(ETIMEDOUT)};
    }
    const ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r == 0) return Err{DeviceError::transport(address_.display() + ": connection closed")};
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Err{system_error(errno)};
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void SocketDevice::append_midi(ByteView body) {
  midi_.insert(midi_.end(), body.begin(), body.end());
  if (midi_.size() > kMaxMidiBytes) {
    // Drop whole 4-byte packets so the rest stays aligned.
    std::size_t excess = midi_.size() - kMaxMidiBytes;
    excess = (excess + 3) / 4 * 4;
    midi_.erase(midi_.begin(), midi_.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_midi_bytes_ += excess;
  }
}

Result<std::optional<Frame>, DeviceError> SocketDevice::read_frame(std::uint64_t timeout_us) {
  const std::uint64_t deadline = now_us() + timeout_us;
  while (true) {
    const std::uint64_t now = now_us();
    if (now >= deadline) return std::optional<Frame>{};
    const std::uint64_t left_ms = std::max<std::uint64_t>(1, (deadline - now) / 1000);
    std::uint8_t header[3];
    // Once the first header byte is in, the rest of the message follows promptly; waiting for it keeps
    // the stream in step instead of losing half a header to a time-out.
    auto got = read_exact(header, 1, static_cast<int>(std::min<std::uint64_t>(left_ms, 0x7FFFFFFF)), true);
    if (!got) return Err{std::move(got).error()};
    if (!*got) return std::optional<Frame>{};
    auto rest = read_exact(header + 1, 2, 500, false);
    if (!rest) return Err{std::move(rest).error()};
    const std::uint8_t type = header[0];
    const std::size_t length = get_u16(ByteView(header, 3), 1);
    if (length > msg::kMaxBody)
      return Err{DeviceError::transport("bad message length " + std::to_string(length))};
    Bytes body(length);
    if (length > 0) {
      auto read = read_exact(body.data(), length, 500, false);
      if (!read) return Err{std::move(read).error()};
    }
    if (type == msg::MIDI) {
      append_midi(body);
    } else if (type == msg::REPORT_OUT) {
      auto frame = Frame::from_report(body);
      if (!frame) return Err{DeviceError::frame_error(frame.error())};
      return std::optional<Frame>{std::move(frame).value()};
    } else {
      display_.accept(type, body);
    }
  }
}

Result<Frame, DeviceError> SocketDevice::transact_within(const Frame& request, std::uint64_t per_try_us,
                                                         int tries) {
  return exchange(
      request, per_try_us, tries, events_, [] { return now_us(); },
      [this](const Frame& f) { return send_frame(f); },
      [this](std::uint64_t timeout_us) { return read_frame(timeout_us); });
}

Result<Frame, DeviceError> SocketDevice::transact(const Frame& request) {
  return transact_within(request, 500'000, 3);
}

Result<Frame, DeviceError> SocketDevice::transact_slow(const Frame& request) {
  return transact_within(request, 5'000'000, 1);
}

std::optional<Frame> SocketDevice::poll_event() {
  return next_event(events_, 1000, [this](std::uint64_t timeout_us) { return read_frame(timeout_us); });
}

Status<DeviceError> SocketDevice::send(const Frame& frame) {
  return send_frame(frame);
}

DeviceDescription SocketDevice::description() const {
  return {"socket", "firmware simulator", address_.display(), false};
}

bool SocketDevice::inject_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
  auto line = control_line(kind, index, value);
  return line && control(*line);
}

bool SocketDevice::inject_raw(std::uint8_t row, std::uint8_t index, std::uint16_t value) {
  return inject_control(row, index, value);
}

Bytes SocketDevice::take_midi() {
  Bytes out;
  out.swap(midi_);
  return out;
}

std::optional<DisplayState> SocketDevice::display_state() {
  return display_.state();
}

}  // namespace korven
