/*
 * Checks the CRC-32 functions in three ways: against fixed results, by continuing a running value
 * across split input, and against a slow bit-by-bit computation over many offsets and lengths.
 */
#include "util/crc32.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korven {

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(std::string_view("")), 0u);
  EXPECT_EQ(crc32(std::string_view("a")), 0xE8B7BE43u);
}

TEST(Crc32, UpdateContinuesOverSplits) {
  std::string_view text = "The quick brown fox jumps over the lazy dog";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The bound is inclusive, so the first pass has an empty head and the last an empty tail. An
  // empty head gives 0, so continuing from 0 must equal a fresh start.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    EXPECT_EQ(crc32_update(crc32(bytes.first(cut)), bytes.subspan(cut)), 0x414FA339u) << cut;
  }
}

// Every length and starting offset of a buffer against the CRC worked out bit by bit.
TEST(Crc32, AgreesWithTheBitwiseDefinition) {
  auto bitwise = [](std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  std::vector<std::uint8_t> data(5000);
  std::uint32_t x = 12345;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  const std::span<const std::uint8_t> all(data);
  // Nine offsets cover each alignment within eight bytes. Lengths 0 to 16 are all tried, then
  // steps widen: 16 goes to 18, and 300 to 403.
  for (std::size_t at = 0; at < 9; ++at)
    for (std::size_t n = 0; at + n <= all.size(); n += n < 300 ? 1 + n / 16 : 61 + n / 7)
      ASSERT_EQ(crc32(all.subspan(at, n)), bitwise(all.subspan(at, n))) << at << " " << n;
  // Long runs continued from a running value, as a transfer adds its chunks.
  std::uint32_t running = 0;
  // Four chunks of 1100 leave 600 bytes, which the min cuts the last chunk to.
  for (std::size_t at = 0; at < all.size(); at += 1100)
    running = crc32_update(running, all.subspan(at, std::min<std::size_t>(1100, all.size() - at)));
  EXPECT_EQ(running, bitwise(all));
}

}  // namespace korven
