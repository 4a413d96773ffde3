/*
 * Talks to the firmware simulator over one stream socket, with a reader thread for input and the
 * callers' own threads for output. connect() opens the socket, starts the reader and asks for
 * events. The reader takes messages one at a time and sorts them under mutex_ into replies,
 * events, MIDI bytes and display state; a request sends its report and then waits on replied_ for
 * the reader to queue an answer. The first read error is kept in broken_ and ends the reader, and
 * once the queued replies are used up, further reads return that error.
 */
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
  // Non-blocking only for the connect, so that poll() can bound the wait; otherwise connect()
  // would block for as long as the system's own time-out.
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
        // Writable means only that the attempt has ended, not that it succeeded; SO_ERROR tells
        // which, as 0 or an errno value.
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
    // The path must be shorter than sun_path so that a zero byte from the cleared struct still
    // ends it: where sun_path has 108 bytes, as on Linux, 107 is the longest.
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
      // Each resolved address gets its own 1.5 seconds, so a name with two silent addresses can
      // take 3 seconds here before connect() fails with the last one's error.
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
    // Without this, small messages could be held back until earlier data is acknowledged, which
    // would delay requests.
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      const int err = errno;
      ::close(fd);
      return Err{DeviceError::transport(shown + ": " + errno_text(err))};
    }
  }
  std::unique_ptr<SocketDevice> dev(new SocketDevice(fd, address));
  // Started only when the object is complete, since the reader uses its mutex and queues at once.
  // The raw pointer stays valid because the destructor joins the thread.
  dev->reader_ = std::thread([d = dev.get()] { d->read_loop(); });
  (void)dev->control("events on");
  return dev;
}

SocketDevice::~SocketDevice() {
  // Ends the reader's wait: its read sees the end of the stream.
  ::shutdown(fd_, SHUT_RDWR);
  // Joined before the close, so the reader cannot call recv() on a descriptor number that the
  // system has since given to something else.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

Status<DeviceError> SocketDevice::write_message(std::uint8_t type, ByteView body) {
  Bytes out{type};
  push_u16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  std::size_t done = 0;
  while (done < out.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process. send() may take only part of the data, hence the loop.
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

Status<DeviceError> SocketDevice::read_exact(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r == 0) return Err{DeviceError::transport(address_.display() + ": connection closed")};
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Err{system_error(errno)};
    }
    got += static_cast<std::size_t>(r);
  }
  return Unit{};
}

void SocketDevice::append_midi(ByteView body) {
  midi_.insert(midi_.end(), body.begin(), body.end());
  if (midi_.size() > kMaxMidiBytes) {
    // Drop whole 4-byte packets so the rest stays aligned.
    std::size_t excess = midi_.size() - kMaxMidiBytes;
    // With 65542 bytes held, the excess of 6 is rounded up to 8 and 65534 bytes stay.
    excess = (excess + 3) / 4 * 4;
    midi_.erase(midi_.begin(), midi_.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_midi_bytes_ += excess;
  }
}

Status<DeviceError> SocketDevice::take_message() {
  std::uint8_t header[3];
  if (auto got = read_exact(header, 3); !got) return got;
  const std::uint8_t type = header[0];
  const std::size_t length = get_u16(ByteView(header, 3), 1);
  // Checked before the body is allocated or read. The stream has no marker by which to find the
  // next message, so a bad length ends it.
  if (length > msg::kMaxBody)
    return Err{DeviceError::transport("bad message length " + std::to_string(length))};
  Bytes body(length);
  if (length > 0)
    if (auto got = read_exact(body.data(), length); !got) return got;

  // Copied under the lock and raised after its release: the woken thread need not wait for this
  // one to let go of mutex_, and the copy keeps the object alive if set_input_wake() replaces it
  // meanwhile.
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(mutex_);
    if (type == msg::MIDI) {
      append_midi(body);
      wake = wake_;
    } else if (type == msg::REPORT_OUT) {
      auto frame = Frame::from_report(body);
      // The sequence number alone tells an event from a reply. A report that does not parse is
      // queued as a failed reply, so a waiting read returns the error instead of timing out.
      if (frame && frame.value().seq == kEventSeq) {
        events_.push(std::move(frame).value());
        wake = wake_;
      } else {
        if (replies_.size() >= kMaxReplies) replies_.pop_front();
        if (frame)
          replies_.emplace_back(std::move(frame).value());
        else
          replies_.emplace_back(Err{DeviceError::frame_error(frame.error())});
        replied_.notify_all();
      }
    } else {
      display_.accept(type, body);
    }
  }
  if (wake) wake->raise();
  return Unit{};
}

void SocketDevice::read_loop() {
  while (true) {
    if (auto taken = take_message(); !taken) {
      std::lock_guard lock(mutex_);
      broken_ = std::move(taken).error();
      replied_.notify_all();
      return;
    }
  }
}

Result<std::optional<Frame>, DeviceError> SocketDevice::read_frame(std::uint64_t timeout_us) {
  std::unique_lock lock(mutex_);
  replied_.wait_for(lock, std::chrono::microseconds(timeout_us), [this] { return !replies_.empty() || broken_; });
  // Replies are looked at before broken_, so an answer that arrived ahead of the disconnect is
  // still handed out. broken_ is copied, not moved, so that later calls can return it too.
  if (replies_.empty()) {
    if (broken_) return Err{*broken_};
    return std::optional<Frame>{};
  }
  auto reply = std::move(replies_.front());
  replies_.pop_front();
  if (!reply) return Err{std::move(reply).error()};
  return std::optional<Frame>{std::move(reply).value()};
}

Result<Frame, DeviceError> SocketDevice::transact_within(const Frame& request, std::uint64_t per_try_us,
                                                         int tries) {
  // Events never come this way: the reader queues them itself.
  EventQueue none;
  return exchange(
      request, per_try_us, tries, none, [] { return now_us(); },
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
  std::lock_guard lock(mutex_);
  return events_.pop();
}

Status<DeviceError> SocketDevice::send(const Frame& frame) {
  return send_frame(frame);
}

DeviceDescription SocketDevice::description() const {
  return {"socket", "firmware simulator", address_.display(), false};
}

bool SocketDevice::inject_control(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
  auto line = control_line(kind, index, value);
  // False both when there is no console line for the control and when the write fails. True says
  // only that the line was sent, not that the simulator acted on it.
  return line && control(*line);
}

bool SocketDevice::inject_raw(std::uint8_t row, std::uint8_t index, std::uint16_t value) {
  return inject_control(row, index, value);
}

Bytes SocketDevice::take_midi() {
  Bytes out;
  std::lock_guard lock(mutex_);
  // Swapping takes the bytes and leaves an empty buffer in one step under the lock, so nothing is
  // returned twice.
  out.swap(midi_);
  return out;
}

std::optional<DisplayState> SocketDevice::display_state() {
  std::lock_guard lock(mutex_);
  return display_.state();
}

void SocketDevice::set_input_wake(std::shared_ptr<Wake> wake) {
  std::lock_guard lock(mutex_);
  // A null wake switches the waking off, as take_message() raises only one that is set.
  wake_ = std::move(wake);
}

std::uint64_t SocketDevice::dropped_events() const {
  std::lock_guard lock(mutex_);
  return events_.dropped();
}

std::uint64_t SocketDevice::dropped_midi_bytes() const {
  std::lock_guard lock(mutex_);
  return dropped_midi_bytes_;
}

}  // namespace korven
