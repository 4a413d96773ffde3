#pragma once
// How deep a document nests, found before it is parsed: the readers and the tree walk by recursion, so a
// document of thousands of brackets must be refused before it reaches them.
#include <cstddef>
#include <optional>
#include <string_view>

namespace korven::encoding {

inline constexpr std::size_t kMaxNesting = 128;

// The offset of the first bracket or brace that opens a level deeper than the limit, if any.
std::optional<std::size_t> too_deep_json(std::string_view text, std::size_t limit = kMaxNesting);
// The same for TOML: strings of every form and comments are skipped.
std::optional<std::size_t> too_deep_toml(std::string_view text, std::size_t limit = kMaxNesting);

}  // namespace korven::encoding
