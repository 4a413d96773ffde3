/*
 * Treats a firmware image as a run of 512-byte blocks and decides whether it may go to a unit.
 * Both later checks start with the framing check, which makes their reads at fixed offsets within
 * a block stay in range. check_korven judges where the payloads land and what they contain, while
 * is_complete judges only the numbering, so neither stands in for the other.
 */
#include "protocol/uf2.hpp"

#include <algorithm>
#include <vector>

namespace korven::uf2 {
namespace {

constexpr std::uint32_t kNotMainFlash = 0x00000001;
constexpr std::uint32_t kMaxPayload = 476;
constexpr std::string_view kModel = "OSWK-0002";

}  // namespace

bool is_valid(ByteView image) {
  if (image.empty() || image.size() % kBlock != 0) return false;
  for (std::size_t at = 0; at < image.size(); at += kBlock) {
    if (get_u32(image, at) != kMagic0 || get_u32(image, at + 4) != kMagic1 ||
        get_u32(image, at + 508) != kMagicEnd)
      return false;
  }
  return true;
}

Status<std::string_view> check_korven(ByteView image) {
  if (!is_valid(image)) return Err{kNotUf2};
  struct Piece {
    std::uint32_t address;
    ByteView data;
  };
  std::vector<Piece> kept;
  for (std::size_t at = 0; at < image.size(); at += kBlock) {
    const std::uint32_t flags = get_u32(image, at + 8);
    if (flags & kNotMainFlash) continue;
    if (!(flags & kFamilyPresent) || get_u32(image, at + 28) != kRp2040) return Err{kNotRp2040};
    const std::uint32_t address = get_u32(image, at + 12);
    const std::uint32_t size = get_u32(image, at + 16);
    // The 476-byte limit is 512 less the 32 bytes of header and the 4 of the end magic. The sum is
    // 64-bit because a 32-bit one could wrap below kFlashEnd.
    if (address < kFlashStart || size > kMaxPayload || std::uint64_t{address} + size > kFlashEnd)
      return Err{kOutsideFlash};
    kept.push_back({address, image.subspan(at + 32, size)});
  }
  // Blocks may come in any order in the file. Sorting by address lets the search find a model
  // string split between two neighbouring payloads.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Piece& a, const Piece& b) { return a.address < b.address; });
  Bytes joined;
  for (const Piece& p : kept) joined.insert(joined.end(), p.data.begin(), p.data.end());
  const ByteView model = as_bytes(kModel);
  if (std::search(joined.begin(), joined.end(), model.begin(), model.end()) == joined.end())
    return Err{kNotKorven};
  return Unit{};
}

bool is_complete(ByteView image) {
  if (!is_valid(image)) return false;
  const std::size_t blocks = image.size() / kBlock;
  std::vector<bool> seen(blocks, false);
  for (std::size_t at = 0; at < image.size(); at += kBlock) {
    const std::uint32_t number = get_u32(image, at + 20);
    // Numbers below the block count and without repeats must fill every slot, so no final scan of
    // seen is needed.
    if (get_u32(image, at + 24) != blocks || number >= blocks || seen[number]) return false;
    seen[number] = true;
  }
  return true;
}

}  // namespace korven::uf2
