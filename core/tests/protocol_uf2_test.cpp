/*
 * Builds small UF2 images in memory and checks three separate questions about them: is_valid for
 * the framing of the blocks, check_korven for target chip, address range and model string, and
 * is_complete for the block numbering. The image helper turns a list of Block descriptions into
 * bytes, so a case names just the fields in which it departs from a good block. Refusals are
 * compared by their exact text.
 */
#include <gtest/gtest.h>

#include "protocol/uf2.hpp"

namespace korven {
namespace {

// Flag saying that the block's family field holds a family id; without it the image is refused
// even when the field has the right value.
constexpr std::uint32_t kFamily = 0x00002000;
// Flag for a block not meant for main flash; check_korven passes over such blocks, so their
// address and family do not matter.
constexpr std::uint32_t kNotMain = 0x00000001;

// The defaults describe an acceptable block at the start of flash; a case overrides what it wants
// to break.
struct Block {
  std::uint32_t flags = kFamily;
  std::uint32_t address = 0x10000000;
  std::string payload;
  std::uint32_t size = 0xFFFFFFFF;  // default: the payload's length
  std::uint32_t family = 0xE48BFF56;
  std::uint32_t end_magic = 0x0AB16F30;
};

// Lays out 512 bytes per block: eight 32-bit words make a 32-byte header, then up to 476 payload
// bytes, zero padding up to 508 and the end magic. Numbers count from 0 in list order, and each
// block carries the total.
Bytes image(std::initializer_list<Block> blocks) {
  Bytes out;
  std::uint32_t number = 0;
  for (const Block& b : blocks) {
    Bytes block;
    push_u32(block, 0x0A324655);
    push_u32(block, 0x9E5D5157);
    push_u32(block, b.flags);
    push_u32(block, b.address);
    push_u32(block, b.size == 0xFFFFFFFF ? static_cast<std::uint32_t>(b.payload.size()) : b.size);
    push_u32(block, number++);
    push_u32(block, static_cast<std::uint32_t>(blocks.size()));
    push_u32(block, b.family);
    block.insert(block.end(), b.payload.begin(), b.payload.end());
    // Pads short payloads; one longer than 476 bytes would be cut here without notice.
    block.resize(508, 0);
    push_u32(block, b.end_magic);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

Status<std::string_view> check(const Bytes& bytes) {
  return uf2::check_korven(bytes);
}

TEST(ProtocolUf2, Framing) {
  EXPECT_FALSE(uf2::is_valid({}));
  EXPECT_FALSE(uf2::is_valid(Bytes(1000, 0)));
  EXPECT_EQ(check({}).error(), "not a UF2 image");
  EXPECT_EQ(check(Bytes(1000, 0)).error(), "not a UF2 image");
  const Bytes good = image({{.payload = "OSWK-0002"}, {.address = 0x10000100, .payload = "x"}});
  EXPECT_TRUE(uf2::is_valid(good));
  EXPECT_TRUE(check(good));
  EXPECT_FALSE(uf2::is_valid(image({{.payload = "OSWK-0002"}, {.payload = "x", .end_magic = 0}})));
  // One byte less than two whole blocks: the length is no longer a multiple of 512.
  Bytes cut = good;
  cut.pop_back();
  EXPECT_FALSE(uf2::is_valid(cut));
}

TEST(ProtocolUf2, FamilyAndRange) {
  // First address past the allowed range. A block of 476 bytes at end - 476 stops exactly there
  // and passes; one byte more, or a start one byte later, does not.
  const std::uint32_t end = 0x10FA0000;
  struct Case {
    Bytes bytes;
    std::optional<std::string_view> error;
  };
  // 9 + 467 = 476 characters, a full payload that still holds the model string.
  const std::string model_476 = "OSWK-0002" + std::string(467, 'z');
  // The block at 0xFFFFFF00 with 400 bytes ends at 0x100000090, which wraps to 0x90 in 32 bits; a
  // range check on the wrapped sum would take it for a low address.
  const Case cases[] = {
      {image({{.flags = kNotMain, .payload = "OSWK-0002"}}), "not KORVEN firmware"},
      {image({{.flags = 0, .payload = "OSWK-0002"}}), "not an image for the RP2040"},
      {image({{.payload = "OSWK-0002", .family = 0xE48BFF57}}), "not an image for the RP2040"},
      {image({{.flags = kNotMain, .address = 0, .payload = "", .family = 0}, {.payload = "OSWK-0002"}}),
       std::nullopt},
      {image({{.address = end - 476, .payload = model_476}}), std::nullopt},
      {image({{.address = end - 476, .payload = model_476, .size = 477}}),
       "writes outside the firmware's part of the flash"},
      {image({{.address = end - 475, .payload = model_476}}),
       "writes outside the firmware's part of the flash"},
      {image({{.address = 0x10000000 - 256, .payload = "OSWK-0002"}}),
       "writes outside the firmware's part of the flash"},
      {image({{.payload = "OSWK-0002", .size = 477}}), "writes outside the firmware's part of the flash"},
      {image({{.address = 0xFFFFFF00, .payload = "OSWK-0002", .size = 400}}),
       "writes outside the firmware's part of the flash"},
      {image({{.payload = "OSWK-0001"}}), "not KORVEN firmware"},
      // The first failing block decides.
      {image({{.flags = 0, .payload = "a"}, {.address = 0, .payload = "b"}}), "not an image for the RP2040"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto result = check(cases[i].bytes);
    if (cases[i].error) {
      ASSERT_FALSE(result) << i;
      EXPECT_EQ(result.error(), *cases[i].error) << i;
    } else {
      EXPECT_TRUE(result) << i << ": " << result.error();
    }
  }
}

// The model string may be split over blocks and is joined by address, not by file order: OSWK at
// 0x10000100 is four bytes long, so -0002 at 0x10000104 continues it. Swapping the addresses
// breaks the string.
TEST(ProtocolUf2, ModelStringAcrossBlocksInAddressOrder) {
  EXPECT_TRUE(check(
      image({{.address = 0x10000104, .payload = "-0002"}, {.address = 0x10000100, .payload = "OSWK"}})));
  EXPECT_EQ(
      check(image({{.address = 0x10000100, .payload = "-0002"}, {.address = 0x10000104, .payload = "OSWK"}}))
          .error(),
      "not KORVEN firmware");
  // Only the declared payload bytes count.
  EXPECT_EQ(check(image({{.payload = "OSWK-0002", .size = 8}})).error(), "not KORVEN firmware");
}

TEST(ProtocolUf2, EveryBlockNumberedOnce) {
  const Bytes whole = image({{.payload = "OSWK-0002"},
                             {.address = 0x10000100, .payload = "a"},
                             {.address = 0x10000200, .payload = "b"}});
  EXPECT_TRUE(uf2::is_complete(whole));

  // Takes the image by value, so the good one stays untouched for the next case; writes
  // little-endian like push_u32.
  auto set_u32 = [](Bytes b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // Within a block the number is at byte 20 and the count at byte 24, so 1024 + 20 is the third
  // block's number and 512 + 24 the second block's count. Numbers run from 0 to 2 here, which
  // makes 3 the first one out of range.
  const std::vector<std::pair<const char*, Bytes>> broken = {
      // Cut at a block boundary: still framed, still KORVEN firmware.
      {"cut after the first block", Bytes(whole.begin(), whole.begin() + 512)},
      {"cut before the last block", Bytes(whole.begin(), whole.begin() + 1024)},
      {"a block twice", set_u32(whole, 1024 + 20, 1)},
      {"a number past the count", set_u32(whole, 1024 + 20, 3)},
      {"counts that differ", set_u32(whole, 512 + 24, 4)},
  };
  for (const auto& [what, bytes] : broken) {
    EXPECT_TRUE(uf2::is_valid(bytes)) << what;
    EXPECT_FALSE(uf2::is_complete(bytes)) << what;
  }
  // Shows why is_complete has to be asked separately: the remaining first block holds the model
  // string and satisfies check_korven.
  EXPECT_TRUE(check(broken[0].second)) << "the framing check alone lets a cut image through";
}

}  // namespace
}  // namespace korven
