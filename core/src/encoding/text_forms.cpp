/*
 * Builds the text pieces that refusals and writers share. The quoting for refusals and the length
 * count both step through UTF-8 with next_code_point, while the quoting for writers works byte by
 * byte. Floats are printed in their shortest scientific form and then rewritten without an
 * exponent.
 */
#include "encoding/text_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace korven::encoding {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i. Malformed bytes come back
// as themselves so nothing is lost.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(text[i]);
  // The leading bits give the length; 0 marks a byte that cannot start a sequence. For the bytes
  // C3 A9 the length is 2, C3 leaves 3, and 3 << 6 | 0x29 gives U+00E9.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return b0;
  }
  std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    // Only the first byte is consumed, so the byte that broke the sequence is decoded afresh on
    // the next call.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

bool is_combining(std::uint32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
         (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || (c >= 0x0E31 && c <= 0x0E3A && c != 0x0E32 && c != 0x0E33) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x302A && c <= 0x302F) || (c >= 0x3099 && c <= 0x309A) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_unprintable(std::uint32_t c) {
  // The last test matches the final two code points of each plane, such as U+FFFE and U+1FFFF.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xE0000 && c <= 0xE007F) || c >= 0xF0000 || (c & 0xFFFE) == 0xFFFE;
}

// Digits and decimal exponent of the shortest form: value = 0.d1d2d3... * 10^exp10.
std::string fixed_from_scientific(const char* first, const char* last) {
  // Collects the digits without their point and tracks where the point belongs. "1.25e+01" gives
  // digits 125 and point 2, so "12.5"; "1.25e+03" gives point 4, so one zero is added for
  // "1250.0"; "1.25e-02" gives point -1, so "0.0125".
  std::string_view s(first, last - first);
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  std::size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is left
  // for it to read.
  if (e != std::string_view::npos) std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  std::string digits;
  int point = 0;  // digits before the decimal point in mant
  bool seen_point = false;
  for (char c : mant) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits.push_back(c);
    if (!seen_point) ++point;
  }
  point += exp;
  std::string out = neg ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

template <typename F>
std::string float_text_of(F v) {
  // These values must leave early, because fixed_from_scientific would take the letters for
  // digits.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // to_chars without a precision gives the shortest digits for the type F itself. A float 0.1
  // therefore prints as "0.1", where widening it to double first would give "0.10000000149011612".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return fixed_from_scientific(buf, r.ptr);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, Quoting quoting) {
  const bool toml = quoting == Quoting::Toml;
  out += '"';
  for (char ch : text) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and count as control
    // characters. As it is, UTF-8 text passes through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || (toml && c == 0x7F)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, toml ? "\\u%04X" : "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string debug_string(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::uint32_t c = next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // A combining mark left as it is would attach to the character before it, even to the opening
    // quote.
    if (is_unprintable(c) || is_combining(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      // Copies the original bytes instead of encoding c again, so a malformed byte that needs no
      // escape stays as it was.
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string float_text(double v) { return float_text_of(v); }
std::string float_text(float v) { return float_text_of(v); }

std::string name_list(const std::vector<std::string_view>& names) {
  std::string out;
  auto quoted = [&out](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
    return out;
  }
  if (names.size() != 1) out += "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    quoted(names[k]);
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // next_code_point moves i forward by at least one byte, so the loop ends on malformed text too.
  for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
  return n;
}

}  // namespace korven::encoding
