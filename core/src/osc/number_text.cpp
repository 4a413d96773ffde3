/*
 * Formats floats and doubles in two steps: std::to_chars picks the shortest digits in scientific
 * form, then the decimal point is placed by hand. The public functions differ only in
 * number_text's shortcut for whole values.
 */
#include "osc/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace korven::osc {
namespace {

// to_chars gives the shortest digits in scientific form; they are moved around the decimal point here.
std::string plain_from_scientific(std::string_view s) {
  std::string out;
  if (!s.empty() && s[0] == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  const std::string_view mantissa = s.substr(0, e);
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    // to_chars writes "e+03", but from_chars accepts no plus sign.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // One digit stands before the point in scientific form.
  const int point = 1 + exponent;
  // 1.5e-03 has digits 15 and point -2, giving 0.0015; 1.25e+01 has point 2, giving 12.5; 1.5e+03
  // has point 4, giving 1500.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

template <typename F>
std::string plain_of(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The longest shortest-form double takes 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return plain_from_scientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

}  // namespace

std::string plain_decimal(float v) {
  return plain_of(v);
}
std::string plain_decimal(double v) {
  return plain_of(v);
}

std::string number_text(float v) {
  // The magnitude test runs first and keeps the cast in range; NaN and the infinities fail it and
  // go to plain_decimal.
  if (std::fabs(v) < 1e9f && std::trunc(v) == v) return std::to_string(static_cast<std::int64_t>(v));
  return plain_decimal(v);
}

}  // namespace korven::osc
