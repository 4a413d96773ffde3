#pragma once
// The `sysex` text of a key: hexadecimal bytes in groups separated by spaces or tabs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korven::config {

// The message bytes, F0 and F7 included, or one English sentence saying why not.
Result<std::vector<std::uint8_t>, std::string> parse_sysex(std::string_view text);

}  // namespace korven::config
