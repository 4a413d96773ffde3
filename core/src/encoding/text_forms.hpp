#pragma once
// Small text forms shared by the refusals and the writers.
#include <string>
#include <string_view>
#include <vector>

namespace korven::encoding {

// A text between double quotes with quotes, backslashes, control characters, invisible characters and
// combining marks escaped ("\t", "\u{7f}"), as refusals show the strings they found.
std::string debug_string(std::string_view text);

// How the writers quote a string: \" \\ \b \t \n \f \r, and the other control characters as \u00xx. TOML's
// basic strings also escape DEL and write those digits in capitals; the unit's reader knows no other escapes.
enum class Quoting : unsigned char { Json, Toml };
void append_quoted(std::string& out, std::string_view text, Quoting quoting);

// The shortest decimal text that reads back as the same double, never with an exponent, ".0" added to a
// whole value; "inf", "-inf" and "NaN" for the values without digits.
std::string float_text(double v);
// The same for a single-precision value, digits shortest for the float itself.
std::string float_text(float v);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how refusals list keys and words.
std::string name_list(const std::vector<std::string_view>& names);

// Number of Unicode scalar values in UTF-8 text (a malformed byte counts as one).
std::size_t utf8_length(std::string_view text);

}  // namespace korven::encoding
