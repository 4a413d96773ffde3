#pragma once
// Whether the unit can run an ambient light formula, without evaluating it.
#include <cstddef>
#include <string_view>

#include "util/result.hpp"

namespace korven::config::lightcode {

inline constexpr std::size_t kMaxLength = 120;

// Success, or the 0-based byte position where reading stopped: the first byte of the offending
// token, 0 for a length out of range, the length when the text ended early or a count overflowed.
Status<std::size_t> check(std::string_view formula);

}  // namespace korven::config::lightcode
