#include "util/crc32.hpp"

#include <gtest/gtest.h>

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
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    EXPECT_EQ(crc32_update(crc32(bytes.first(cut)), bytes.subspan(cut)), 0x414FA339u) << cut;
  }
}

}  // namespace korven
