#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace korven {

// The simulator's console command for one injected input; kind 0 fader, 1 pot, 2 key (by LED index,
// 24 and 25 the buttons), 3 button (0 left, 1 right).
std::optional<std::string> control_line(std::uint8_t kind, std::uint8_t index, std::uint16_t value);

}  // namespace korven
