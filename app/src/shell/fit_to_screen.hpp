#pragma once
// Keeps a window inside its monitor's work area: shrinks what is larger than the area, then moves it in.
#include <cstdint>
#include <optional>
#include <utility>

namespace korven::app {

struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct OuterFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct FitMoves {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;  // new outer size
  std::optional<std::pair<std::int32_t, std::int32_t>> move;      // new outer position
  bool operator==(const FitMoves&) const = default;
};

// In physical pixels; nothing to do answers neither.
FitMoves fit_to_screen(const WorkArea& area, const OuterFrame& window);

}  // namespace korven::app
