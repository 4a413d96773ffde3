#pragma once
// The OSC 1.0 byte form: big-endian numbers, NUL-terminated strings and blobs padded to 4 bytes, bundles of
// size-prefixed elements. The decoder takes untrusted datagrams and refuses with a short English text.
#include <cstddef>
#include <string>

#include "osc/packet.hpp"
#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven::osc {

// The largest datagram the bridge reads.
inline constexpr std::size_t kMaxPacketBytes = 8192;
// Bundles within bundles, and arrays within arrays, deeper than this are refused.
inline constexpr std::size_t kMaxNesting = 16;

struct DecodeError {
  std::string reason;  // "blob of 9 bytes runs past the end"
  std::string display() const { return "undecodable packet: " + reason; }
  bool operator==(const DecodeError&) const = default;
};

// Strings end at their first NUL, so an embedded NUL cannot shift what follows.
Bytes encode(const Message& m);
Bytes encode(const Packet& p);

Result<Packet, DecodeError> decode(ByteView datagram);
// The refusal of a datagram of `size` bytes when that is more than kMaxPacketBytes.
DecodeError too_long(std::size_t size);

}  // namespace korven::osc
