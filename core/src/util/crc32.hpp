#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace korven {

// IEEE CRC-32 (reflected 0xEDB88320, initial value and final xor all ones).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);
std::uint32_t crc32(std::string_view text);
// Continues a CRC over more bytes: crc32_update(crc32(a), b) == crc32(a + b).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace korven
