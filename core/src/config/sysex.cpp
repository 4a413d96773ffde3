/*
 * Reads hex text into the bytes of one SysEx message. The text is split into groups and decoded
 * first; the framing, length and data range are then checked on the bytes, and the first failure
 * is returned.
 */
#include "config/sysex.hpp"

#include "util/str_cat.hpp"
#include "util/text.hpp"

namespace korven::config {
namespace {

constexpr std::size_t kMinText = 4;
// Room for 32 bytes written as spaced pairs, which take 95 characters.
constexpr std::size_t kMaxText = 96;
constexpr std::size_t kMaxBytes = 32;

}  // namespace

Result<std::vector<std::uint8_t>, std::string> parse_sysex(std::string_view text) {
  if (text.size() < kMinText || text.size() > kMaxText) {
    return Err{std::string("sysex must be 4 to 96 bytes of text")};
  }
  std::vector<std::uint8_t> bytes;
  std::size_t start = 0;
  // An empty group, from doubled or trailing separators, adds no bytes.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view group = text.substr(start, end - start);
    // An even length also keeps group[i + 1] in range below. "F07EF7" is one group of three bytes.
    if (group.size() % 2 != 0) return Err{str_cat({"`", group, "` is not a whole number of hex bytes"})};
    for (std::size_t i = 0; i < group.size(); i += 2) {
      int hi = hex_digit(group[i]);
      int lo = hex_digit(group[i + 1]);
      if (hi < 0 || lo < 0) return Err{std::string("sysex must be hex bytes")};
      bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    start = end + 1;
  }
  if (bytes.size() < 2 || bytes.front() != 0xF0 || bytes.back() != 0xF7) {
    return Err{std::string("a SysEx message starts with F0 and ends with F7")};
  }
  if (bytes.size() > kMaxBytes) {
    return Err{str_cat({"the device holds at most 32 bytes; this is ", std::to_string(bytes.size())})};
  }
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
    if (bytes[i] > 0x7F) return Err{std::string("every byte between F0 and F7 must be 00 to 7F")};
  }
  return bytes;
}

}  // namespace korven::config
