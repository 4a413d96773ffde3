#pragma once
// The IPv4 addresses at which other software on the network can reach the OSC receiver.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "encoding/describe.hpp"

namespace korven::osc {

struct ListenAddress {
  std::string interface;
  std::string address;  // dotted decimal
  bool operator==(const ListenAddress&) const = default;
};

// One entry of the system's interface list, as far as the choice needs it.
struct InterfaceEntry {
  std::string name;  // bytes as the system gave them
  bool has_address = false;
  bool ipv4 = false;
  bool up = false;
  bool loopback = false;
  std::uint32_t ip = 0;  // host byte order
};

// Up, not loopback, IPv4, not 0.0.0.0 nor 127.x; sorted by name then address as bytes, repeats dropped.
std::vector<ListenAddress> choose_listen_addresses(const std::vector<InterfaceEntry>& entries);

// From getifaddrs; none when the list cannot be read.
std::optional<std::vector<ListenAddress>> ipv4_addresses();

}  // namespace korven::osc

namespace korven::encoding {

template <>
struct Describe<osc::ListenAddress> {
  using R = osc::ListenAddress;
  static constexpr std::string_view name = "ListenAddress";
  static constexpr auto fields =
      std::tuple{required("interface", &R::interface), required("address", &R::address)};
};

}  // namespace korven::encoding
