#pragma once
// Virtual units hand out their MIDI as 4-byte USB-MIDI event packets; outputs take plain messages.
#include <vector>

#include "protocol/bytes.hpp"

namespace korven::midi {

// The message each packet carries, in order. The Code Index Number (low four bits of the first byte) says
// how many of the next three bytes belong to it; reserved numbers 0 and 1 carry nothing, the cable number is
// ignored and a trailing part shorter than a packet is dropped. A SysEx comes out one piece per packet.
std::vector<Bytes> usb_packet_messages(ByteView packets);

}  // namespace korven::midi
