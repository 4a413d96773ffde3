#pragma once
// Key names of the unit's USB keyboard, and the keystroke texts of keyboard keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korven::config {

// Canonical modifier ("ctrl", "shift", "alt", "gui") for a lower-case name.
std::optional<std::string_view> modifier_of(std::string_view name);

// Usage id on the HID keyboard page for a lower-case key name.
std::optional<std::uint8_t> key_usage(std::string_view name);

struct Keystroke {
  std::vector<std::string> modifiers;  // canonical names, in the order written
  std::string key;                     // as written, trimmed and lower-cased
  bool operator==(const Keystroke&) const = default;
};

// The error is one English sentence naming the fault.
Result<Keystroke, std::string> parse_keystroke(std::string_view text);

}  // namespace korven::config
