#pragma once
#include <string_view>

namespace korven::app {

// The script that gives the page `window.korvenHost` over the loopback bridge.
std::string_view loopback_bridge_script();

}  // namespace korven::app
