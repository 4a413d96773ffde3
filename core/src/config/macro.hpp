#pragma once
// Macros of keyboard keys: plain characters, {{ for a brace, {chords} and {wait N} pauses.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korven::config {

inline constexpr std::size_t kMacroMaxBytes = 128;
inline constexpr int kMacroMaxWaitMs = 10000;

// Success, or one English sentence naming the first fault.
Status<std::string> check_macro(std::string_view text);

}  // namespace korven::config
