#pragma once
// Small facts about UTF-8 texts that checks of names and hosts need.
#include <cstddef>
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

// Every byte within 0x20 (space) to 0x7E.
bool is_printable_ascii(std::string_view s);

}  // namespace korven
