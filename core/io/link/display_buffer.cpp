/*
 * Keeps the newest whole body of each type and copies what it has into a DisplayState on request;
 * a refused body leaves the earlier content as it was.
 */
#include "link/display_buffer.hpp"

namespace korven {

bool DisplayBuffer::accept(std::uint8_t type, ByteView body) {
  if (type == 6 && body.size() == 1024) {
    oled.emplace(body.begin(), body.end());
    return true;
  }
  if (type == 7 && body.size() == 72) {
    std::vector<Rgb> colours;
    // 72 bytes make 24 colours of three bytes each.
    for (std::size_t i = 0; i < 72; i += 3) colours.push_back({body[i], body[i + 1], body[i + 2]});
    leds = std::move(colours);
    return true;
  }
  return false;
}

std::optional<DisplayState> DisplayBuffer::state() const {
  if (!oled && !leds) return std::nullopt;
  DisplayState s;
  if (leds) s.leds = *leds;
  s.leds_shown = leds.has_value();
  s.oled_shown = oled.has_value();
  s.oled_frame = oled;
  return s;
}

}  // namespace korven
