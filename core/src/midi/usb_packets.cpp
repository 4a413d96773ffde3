#include "midi/usb_packets.hpp"

#include <array>

namespace korven::midi {

std::vector<Bytes> usb_packet_messages(ByteView packets) {
  // Bytes per Code Index Number, as the USB MIDI class defines them.
  static constexpr std::array<std::uint8_t, 16> kLength = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
  std::vector<Bytes> out;
  for (std::size_t at = 0; at + 4 <= packets.size(); at += 4) {
    const std::uint8_t length = kLength[packets[at] & 0x0F];
    if (length == 0) continue;
    out.emplace_back(packets.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     packets.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
  }
  return out;
}

}  // namespace korven::midi
