#include "shell/fit_to_screen.hpp"

#include <algorithm>

namespace korven::app {

FitMoves fit_to_screen(const WorkArea& area, const OuterFrame& window) {
  FitMoves moves;
  const std::uint32_t nw = std::min(area.width, window.width);
  const std::uint32_t nh = std::min(area.height, window.height);
  if (window.width > area.width || window.height > area.height) moves.resize = {nw, nh};
  // In 64 bits, so an area at the edge of the 32-bit range cannot wrap; the results fit 32 bits again.
  auto place = [](std::int64_t origin, std::uint32_t extent, std::uint32_t size, std::int64_t at) {
    std::int64_t last = origin + static_cast<std::int64_t>(extent) - static_cast<std::int64_t>(size);
    return static_cast<std::int32_t>(std::max(origin, std::min(at, last)));
  };
  const std::int32_t x = place(area.x, area.width, nw, window.x);
  const std::int32_t y = place(area.y, area.height, nh, window.y);
  if (x != window.x || y != window.y) moves.move = {x, y};
  return moves;
}

}  // namespace korven::app
