#pragma once
// Little-endian packing and text fields of report payloads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void push_u16(Bytes& out, std::uint16_t value);
void push_u32(Bytes& out, std::uint32_t value);

// Callers check the length first; these read exactly 2 or 4 bytes at `at`.
std::uint16_t get_u16(ByteView bytes, std::size_t at);
std::uint32_t get_u32(ByteView bytes, std::size_t at);

// Text of a NUL-padded field; nothing when the bytes end before offset + width.
std::optional<std::string> read_fixed_str(ByteView bytes, std::size_t offset, std::size_t width);

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(ByteView bytes);

// Nothing when the bytes are valid UTF-8, else the decoder's error text.
std::optional<std::string> utf8_error(ByteView bytes);

}  // namespace korven
