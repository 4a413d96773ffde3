#pragma once
// Peers of the OSC bridge on real loopback UDP: a test socket that reads and sends datagrams, oscdump
// listening on a UDP port, and oscsend.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "osc/codec.hpp"
#include "osc/udp_socket.hpp"
#include "osc_oracle.hpp"

namespace korven::osc::peers {

inline constexpr std::uint32_t kLoopback = 0x7F000001;

// A UDP port nothing holds right now.
inline std::uint16_t free_udp_port() {
  auto s = UdpSocket::bind(Endpoint{kLoopback, 0});
  return s ? s.value()->local_port() : 0;
}

// Whether something on this machine holds the UDP port (on 0.0.0.0 or 127.0.0.1).
inline bool udp_port_held(std::uint16_t port) {
  return !UdpSocket::bind(Endpoint{kLoopback, port});
}

// A test socket on 127.0.0.1.
class UdpPeer {
 public:
  explicit UdpPeer(std::uint16_t port = 0) {
    auto s = UdpSocket::bind(Endpoint{kLoopback, port});
    if (s) {
      socket_ = std::move(s).value();
      socket_->set_read_timeout(std::chrono::milliseconds(20));
    }
  }
  bool ok() const { return socket_ != nullptr; }
  std::uint16_t port() const { return socket_->local_port(); }

  // The next datagram, decoded, with its sender; none when the deadline passes.
  std::optional<std::pair<Packet, Endpoint>> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> buf(kMaxPacketBytes);
    while (std::chrono::steady_clock::now() < give_up) {
      Endpoint from;
      if (auto n = socket_->receive(buf, from)) {
        auto p = decode(ByteView(buf.data(), *n));
        if (p) return std::make_pair(std::move(p).value(), from);
      }
    }
    return std::nullopt;
  }
  // The next `count` messages (bundles flattened); fewer when the deadline passes.
  std::vector<Message> messages(std::size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::vector<Message> out;
    while (out.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto p = next(left);
      if (!p) break;
      for (auto& m : flatten(p->first)) out.push_back(std::move(m));
    }
    return out;
  }
  // Nothing arrives within `quiet`.
  bool silent(std::chrono::milliseconds quiet) { return !next(quiet); }

  bool send(const Message& m, std::uint16_t to) { return send_bytes(encode(m), to); }
  bool send_bytes(const Bytes& bytes, std::uint16_t to) {
    return socket_->send_to(bytes, Endpoint{kLoopback, to}).ok();
  }

 private:
  std::shared_ptr<UdpSocket> socket_;
};

// oscdump on a free UDP port; stopped when dropped.
class UdpDump {
 public:
  UdpDump() : port_(free_udp_port()) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = process::spawn(oracle::oscdump({"-L", std::to_string(port_)}, out));
    ::close(out[1]);
    out_ = out[0];
  }
  ~UdpDump() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  std::uint16_t port() const { return port_; }

  // Waits until oscdump holds its port.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && !udp_port_held(port_)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid_ > 0;
  }

  // The next `count` printed lines without their receive time, such as "/korven/connected i 1".
  std::vector<std::string> lines(std::size_t count,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return oracle::dump_lines(out_, pending_, count, limit);
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// oscsend 127.0.0.1 PORT ADDRESS [TYPES VALUES...]; true when it ran and succeeded.
inline bool oscsend(std::uint16_t port, std::vector<std::string> args) {
  std::vector<std::string> all = {"oscsend", "127.0.0.1", std::to_string(port)};
  all.insert(all.end(), args.begin(), args.end());
  return oracle::run(all).has_value();
}

// Polls `done` until it holds or the deadline passes.
template <typename F>
bool wait_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace korven::osc::peers
