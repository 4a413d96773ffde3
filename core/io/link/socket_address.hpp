#pragma once
// Where the firmware simulator listens: TCP host and port, or a Unix-domain socket path.
#include <cstdint>
#include <string>
#include <string_view>

#include "device/device_error.hpp"
#include "util/result.hpp"

namespace korven {

inline constexpr std::uint16_t kDefaultSimulatorPort = 52490;

struct SocketAddress {
  enum class Kind : std::uint8_t { Tcp, Unix };
  Kind kind = Kind::Tcp;
  std::string host;  // Tcp, without brackets
  std::uint16_t port = kDefaultSimulatorPort;
  std::string path;  // Unix

  static SocketAddress tcp(std::string host, std::uint16_t port) {
    return {Kind::Tcp, std::move(host), port, {}};
  }
  static SocketAddress unix_path(std::string path) { return {Kind::Unix, {}, 0, std::move(path)}; }

  // Refusals are Transport errors with their texts.
  static Result<SocketAddress, DeviceError> parse(std::string_view text);
  std::string display() const;

  bool operator==(const SocketAddress&) const = default;
};

}  // namespace korven
