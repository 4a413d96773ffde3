#pragma once
// A made-up firmware image for the stand-in units of --test-hooks. It passes every check an image meets on
// its way into a unit, but holds no program: it must never reach a real unit.
#include <cstddef>
#include <string_view>

#include "protocol/bytes.hpp"

namespace korven::app {

// `blocks` UF2 blocks of RP2040 flash, the model string and "{version}\0" in the first one.
Bytes stand_in_image(std::string_view version, std::size_t blocks);

}  // namespace korven::app
