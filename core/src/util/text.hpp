#pragma once
// Small facts about UTF-8 texts that checks of names and hosts need.
#include <cstddef>
#include <string>
#include <string_view>

namespace korven {

// Bytes of the Unicode white-space character that begins s; 0 when none does.
std::size_t unicode_space_prefix(std::string_view s);
// Bytes of the Unicode white-space character that ends s; 0 when none does.
std::size_t unicode_space_suffix(std::string_view s);
// s without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view s);

// Number of Unicode scalar values, counting lead bytes (so a stray byte counts as one).
std::size_t utf8_length(std::string_view s);

// Whether s is well-formed UTF-8.
bool utf8_valid(std::string_view s);
// s with each ill-formed part (a maximal part of a sequence that cannot go on) replaced by U+FFFD; text
// from outside that must become JSON or be shown.
std::string utf8_repaired(std::string_view s);
// The same in place, leaving well-formed text untouched (no copy).
void utf8_repair(std::string& s);

// Every byte within 0x20 (space) to 0x7E.
bool is_printable_ascii(std::string_view s);

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace korven
