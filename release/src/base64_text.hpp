#pragma once
// Strict standard Base64, as keys and signatures reach us from the page and the update list.
#include <optional>
#include <string>
#include <string_view>

namespace korven::release {

// RFC 4648 alphabet with canonical "=" padding and zero pad bits; any other byte (line breaks included)
// refuses the whole text.
std::optional<std::string> base64_bytes(std::string_view text);

std::string base64_encode(std::string_view bytes);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// The decoded text of a Base64 text wrapped in any Unicode white space; none unless it decodes to UTF-8.
std::optional<std::string> base64_text(std::string_view text);

}  // namespace korven::release
