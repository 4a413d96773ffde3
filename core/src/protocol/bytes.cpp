/*
 * Packs and unpacks little-endian integers and turns raw bytes into valid UTF-8 text. The text
 * functions share one scanner, first_fault: utf8_lossy calls it repeatedly to repair the input,
 * and utf8_error calls it once to describe the first problem. read_fixed_str cuts a field out of a
 * payload and passes it to utf8_lossy.
 */
#include "protocol/bytes.hpp"

namespace korven {

void push_u16(Bytes& out, std::uint16_t value) {
  // The low byte goes first: 0x1234 is appended as 34 12.
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void push_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint16_t get_u16(ByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t get_u32(ByteView bytes, std::size_t at) {
  // Each byte is widened to unsigned before shifting, since a plain byte would become a signed int
  // and the shift by 24 could reach its sign bit.
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::optional<std::string> read_fixed_str(ByteView bytes, std::size_t offset, std::size_t width) {
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an offset
  // + width that could overflow.
  if (offset > bytes.size() || bytes.size() - offset < width) return std::nullopt;
  auto field = bytes.subspan(offset, width);
  std::size_t end = 0;
  while (end < field.size() && field[end] != 0) ++end;
  // The text ends at the first NUL, or fills the whole width when there is none.
  return utf8_lossy(field.first(end));
}

namespace {

struct Utf8Fault {
  std::size_t valid_up_to;
  std::size_t error_len;  // 0: the input ends inside a sequence
};

bool is_cont(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Finds the first fault at or after `from`; error_len counts the bytes of the broken sequence.
std::optional<Utf8Fault> first_fault(ByteView s, std::size_t from) {
  // `from` must lie at the start of a sequence, or a healthy continuation byte would be reported
  // as a fault.
  std::size_t i = from;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so they
    // get no width.
    if (b >= 0xC2 && b <= 0xDF)
      width = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      width = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      width = 4;
    if (width == 0) return Utf8Fault{i, 1};
    if (i + 1 >= n) return Utf8Fault{i, 0};
    const std::uint8_t c = s[i + 1];
    bool second_ok = false;
    // The second byte has narrower limits after four lead bytes: E0 and F0 exclude overlong forms,
    // ED excludes surrogates, and F4 excludes values above U+10FFFF.
    if (width == 2)
      second_ok = is_cont(c);
    else if (width == 3)
      second_ok = (b == 0xE0)   ? (c >= 0xA0 && c <= 0xBF)
                  : (b == 0xED) ? (c >= 0x80 && c <= 0x9F)
                                : is_cont(c);
    else
      second_ok = (b == 0xF0)   ? (c >= 0x90 && c <= 0xBF)
                  : (b == 0xF4) ? (c >= 0x80 && c <= 0x8F)
                                : is_cont(c);
    // Only the lead byte is counted, so the byte after it is examined again: in E2 41 the "A"
    // survives.
    if (!second_ok) return Utf8Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, 0};
      // The `k` bytes before this one formed a good start and count as one fault: E2 82 41 gives a
      // length of 2.
      if (!is_cont(s[i + k])) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (true) {
    auto fault = first_fault(bytes, at);
    std::size_t end = fault ? fault->valid_up_to : bytes.size();
    out.append(reinterpret_cast<const char*>(bytes.data()) + at, end - at);
    if (!fault) break;
    out += "\xEF\xBF\xBD";
    // A sequence cut off by the end of the input gets one replacement character, and nothing is
    // left to scan.
    if (fault->error_len == 0) break;
    // Continues just behind the broken bytes, and as the length is at least 1 here, the loop moves
    // forward.
    at = end + fault->error_len;
  }
  return out;
}

// Only the first fault is described. For E2 82 41 the text names 2 bytes from index 0.
std::optional<std::string> utf8_error(ByteView bytes) {
  auto fault = first_fault(bytes, 0);
  if (!fault) return std::nullopt;
  if (fault->error_len == 0)
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault->valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(fault->error_len) + " bytes from index " +
         std::to_string(fault->valid_up_to);
}

}  // namespace korven
