/*
 * Turns the longest numeric prefix of a character range into a float. The scanner itself finds
 * where the number ends and hands only that slice to strtof; parse_float chooses between it and
 * std::from_chars when compiled. Scanner failures leave value untouched, with the pointer at the
 * start for no number and past the number for one out of range.
 */
#include "util/float_text.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace korven {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts(const char* p, const char* last, const char* word) {
  for (; *word; ++p, ++word)
    if (p == last || lower(*p) != *word) return false;
  return true;
}

}  // namespace

std::from_chars_result parse_float_scanned(const char* first, const char* last, float& value) {
  const char* p = first;
  if (p != last && *p == '-') ++p;
  if (starts(p, last, "infinity") || starts(p, last, "inf")) {
    // The longer word is tried first; "infinite" matches only inf, leaving "inite" unread.
    p += starts(p, last, "infinity") ? 8 : 3;
    value = *first == '-' ? -HUGE_VALF : HUGE_VALF;
    return {p, std::errc{}};
  }
  if (starts(p, last, "nan")) {
    p += 3;
    if (p != last && *p == '(') {
      const char* q = p + 1;
      while (q != last && (digit(*q) || (lower(*q) >= 'a' && lower(*q) <= 'z') || *q == '_')) ++q;
      // The bracketed part counts only when closed: "nan(12" ends after nan.
      if (q != last && *q == ')') p = q + 1;
    }
    value = *first == '-' ? -NAN : NAN;
    return {p, std::errc{}};
  }
  // Records a non-zero mantissa digit, to tell underflow from a true zero: "1e-60" is out of
  // range, "0e5" is 0.
  bool nonzero = false;
  std::size_t digits = 0;
  for (; p != last && digit(*p); ++p, ++digits) nonzero |= *p != '0';
  if (p != last && *p == '.') {
    const char* q = p + 1;
    std::size_t fraction = 0;
    for (; q != last && digit(*q); ++q, ++fraction) nonzero |= *q != '0';
    // A point needs a digit on either side, so "5." is read whole and "." fails.
    if (digits + fraction > 0) p = q;
    digits += fraction;
  }
  if (digits == 0) return {first, std::errc::invalid_argument};
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q != last && (*q == '+' || *q == '-')) ++q;
    // An exponent without digits is left unread: "2e+" gives 2 and stops at the e.
    if (q != last && digit(*q)) {
      while (q != last && digit(*q)) ++q;
      p = q;
    }
  }
  // strtof needs a terminating null, which the range may lack.
  const std::string text(first, p);
  const float v = std::strtof(text.c_str(), nullptr);
  if (std::isinf(v) || (v == 0.0f && nonzero)) return {p, std::errc::result_out_of_range};
  value = v;
  return {p, std::errc{}};
}

std::from_chars_result parse_float(const char* first, const char* last, float& value) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
  return parse_float_scanned(first, last, value);
#else
  return std::from_chars(first, last, value, std::chars_format::general);
#endif
}

}  // namespace korven
