#pragma once
// One open unit as the live bridge serves it.
#include <cstdint>
#include <string>

namespace korven::app {

struct OscUnit {
  std::string label;
  std::string host;
  std::string prefix;
  std::uint16_t send_port = 0;
  std::uint16_t recv_port = 0;
  std::uint16_t send_rate_hz = 0;
  bool enabled = true;
  bool selected = false;

  bool operator==(const OscUnit&) const = default;
};

}  // namespace korven::app
