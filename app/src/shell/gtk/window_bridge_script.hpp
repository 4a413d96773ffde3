#pragma once
#include <string_view>

namespace korven::app {

// The user script that gives the page `window.korvenHost` in the app's window.
std::string_view window_bridge_script();

}  // namespace korven::app
