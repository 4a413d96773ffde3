#pragma once
// Reading a document the way the unit's firmware does.
#include <string>
#include <string_view>

namespace korven {

// The firmware still takes a boolean `oled.show_values`, which the app's records no longer have: the
// document without that key, or the text unchanged when it has none (or does not read as TOML at all).
std::string without_show_values(std::string_view text);

}  // namespace korven
