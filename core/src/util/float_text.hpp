#pragma once
// Decimal text to a float, as std::from_chars reads it in general format: an optional minus, digits with
// an optional point and exponent, or inf, infinity, nan; the longest such prefix is read.
#include <charconv>

namespace korven {

std::from_chars_result parse_float(const char* first, const char* last, float& value);

// The same read by a scanner and strtof, for C++ libraries without the floating-point from_chars
// (the web build's libc++ 14).
std::from_chars_result parse_float_scanned(const char* first, const char* last, float& value);

}  // namespace korven
