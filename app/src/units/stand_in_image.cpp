/*
 * Builds a UF2 file in memory, block by block: a header of eight words, a little text in the first
 * block, zeros, and the closing magic.
 */
#include "units/stand_in_image.hpp"

#include <string>

#include "protocol/uf2.hpp"

namespace korven::app {
namespace {

using uf2::kBlock;
using uf2::kFamilyPresent;
using uf2::kFlashStart;
using uf2::kMagic0;
using uf2::kMagic1;
using uf2::kMagicEnd;
using uf2::kRp2040;
constexpr std::uint32_t kPayload = 256;

}  // namespace

Bytes stand_in_image(std::string_view version, std::size_t blocks) {
  Bytes out;
  out.reserve(blocks * kBlock);
  for (std::size_t i = 0; i < blocks; ++i) {
    Bytes block;
    push_u32(block, kMagic0);
    push_u32(block, kMagic1);
    push_u32(block, kFamilyPresent);
    // Blocks follow each other in flash without gaps: block 3 lands 3 * 256 = 768 bytes after the
    // start.
    push_u32(block, kFlashStart + static_cast<std::uint32_t>(kPayload * i));
    push_u32(block, kPayload);
    push_u32(block, static_cast<std::uint32_t>(i));
    push_u32(block, static_cast<std::uint32_t>(blocks));
    push_u32(block, kRp2040);
    if (i == 0) {
      // The page finds the version as text ended by a zero byte, the app the model string.
      const std::string text = "OSWK-0002 stand-in firmware " + std::string(version);
      block.insert(block.end(), text.begin(), text.end());
      block.push_back(0);
    }
    // Leaves exactly four bytes for the closing magic, so that each block is kBlock long and the
    // next one starts where a reader expects it.
    block.resize(kBlock - 4, 0);
    push_u32(block, kMagicEnd);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

}  // namespace korven::app
