#pragma once
// The latest LED colours and OLED frame the simulator mirrored to us.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/display_state.hpp"
#include "protocol/bytes.hpp"

namespace korven {

struct DisplayBuffer {
  std::optional<std::vector<std::uint8_t>> oled;
  std::optional<std::vector<Rgb>> leds;

  // Takes only a whole OLED frame (type 6, 1024 bytes) or a whole set of colours (type 7, 72 bytes).
  bool accept(std::uint8_t type, ByteView body);
  std::optional<DisplayState> state() const;
};

}  // namespace korven
