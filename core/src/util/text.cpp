/*
 * Works on UTF-8 byte by byte, without decoding code points. White space is matched by its encoded
 * bytes, and trimming repeats that match from each end. Validation and repair share one sequence
 * reader, which reports either a length to step over or the size of the broken part, so both agree
 * on what is well formed.
 */
#include "util/text.hpp"

namespace korven {

std::size_t unicode_space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  if (s.size() >= 2 && b == 0xC2) {
    auto c = static_cast<unsigned char>(s[1]);
    if (c == 0x85 || c == 0xA0) return 2;  // next line, no-break space
  }
  if (s.size() >= 3) {
    auto c = static_cast<unsigned char>(s[1]);
    auto d = static_cast<unsigned char>(s[2]);
    if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;  // U+1680
    if (b == 0xE2 && c == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) {
      return 3;  // U+2000-200A, U+2028, U+2029, U+202F
    }
    if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::size_t unicode_space_suffix(std::string_view s) {
  // Tries the last one, two and three bytes, and accepts only a character filling the whole tail.
  // For E3 80 80 the first two tries begin on a continuation byte and fail; the third returns 3.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (unicode_space_prefix(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (auto n = unicode_space_prefix(s)) s.remove_prefix(n);
  while (auto n = unicode_space_suffix(s)) s.remove_suffix(n);
  return s;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Bytes of the form 10xxxxxx continue a character, so C3 A9 counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace {

// Bytes of the well-formed sequence at s[i]; otherwise 0, and `bad` the bytes of its ill-formed part.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  // Only the second byte has a narrower range. After E0 or F0 it shuts out overlong forms, after
  // ED the surrogates, and after F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // 80 to C1 and F5 to FF can't begin a well-formed sequence.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char c = i + k < s.size() ? at(i + k) : 0;
    const bool ok = i + k < s.size() && (k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF));
    if (!ok) {
      // k counts the lead and the continuation bytes accepted so far. In E2 82 41 the third byte
      // fails at k = 2, so two bytes are bad and 41 is read afresh.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // bad is at least 1 here, so the loop always moves on. A single bad byte becomes three, so
      // the result can outgrow the reserved size.
      i += bad;
    }
  }
  return out;
}

void utf8_repair(std::string& s) {
  if (!utf8_valid(s)) s = utf8_repaired(s);
}

bool is_printable_ascii(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

}  // namespace korven
