#pragma once
// Checks of RP2040 firmware images in UF2 form before anything is written into a unit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/bytes.hpp"
#include "util/result.hpp"

namespace korven::uf2 {

// The block format: 512-byte blocks framed by three magic numbers, RP2040 family, flash from 0x10000000.
inline constexpr std::size_t kBlock = 512;
inline constexpr std::uint32_t kMagic0 = 0x0A324655;
inline constexpr std::uint32_t kMagic1 = 0x9E5D5157;
inline constexpr std::uint32_t kMagicEnd = 0x0AB16F30;
inline constexpr std::uint32_t kFamilyPresent = 0x00002000;
inline constexpr std::uint32_t kRp2040 = 0xE48BFF56;
inline constexpr std::uint32_t kFlashStart = 0x10000000;
// The end of the firmware's part of the flash; the rest holds the unit's own data.
inline constexpr std::uint32_t kFlashEnd = 0x10FA0000;
// The largest image file a unit can take: the firmware's part of the flash in blocks of 256 bytes of
// payload (the only size the RP2040 boot ROM writes), 512 bytes a block.
inline constexpr std::uint64_t kMaxImageFile = std::uint64_t{kFlashEnd - kFlashStart} / 256 * kBlock;

inline constexpr std::string_view kNotUf2 = "not a UF2 image";
inline constexpr std::string_view kNotRp2040 = "not an image for the RP2040";
inline constexpr std::string_view kOutsideFlash = "writes outside the firmware's part of the flash";
inline constexpr std::string_view kNotKorven = "not KORVEN firmware";

// Whole 512-byte blocks, each with its three magic numbers.
bool is_valid(ByteView image);
// Framing, family, flash range and the model string; the failure is one of the texts above.
Status<std::string_view> check_korven(ByteView image);
// Block numbers 0 to n-1 once each, n being every block's count: an image cut at a block boundary passes
// is_valid but would flash part of a firmware.
bool is_complete(ByteView image);

}  // namespace korven::uf2
