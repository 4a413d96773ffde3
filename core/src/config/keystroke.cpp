/*
 * Turns key and modifier names into HID usage ids and canonical modifiers, and splits keystroke
 * texts at `+` with the help of both lookups. These match lower-case names exactly, so
 * parse_keystroke trims and lower-cases each part before it asks modifier_of and then key_usage.
 * The tables are constant, so the views that modifier_of hands out stay valid for the whole run.
 */
#include "config/keystroke.hpp"

#include <array>
#include <utility>

#include "util/str_cat.hpp"
#include "util/text.hpp"

namespace korven::config {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kModifiers{{
    {"ctrl", "ctrl"},
    {"control", "ctrl"},
    {"shift", "shift"},
    {"alt", "alt"},
    {"option", "alt"},
    {"gui", "gui"},
    {"cmd", "gui"},
    {"win", "gui"},
    {"command", "gui"},
}};

// Names that share a usage are spellings of one key, such as `esc` and `escape`. `+` has no entry,
// as parse_keystroke splits there.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 35> kNamedKeys{{
    {"enter", 0x28},       {"return", 0x28},       {"escape", 0x29},    {"esc", 0x29},
    {"backspace", 0x2A},   {"tab", 0x2B},          {"space", 0x2C},     {"minus", 0x2D},
    {"equal", 0x2E},       {"bracketleft", 0x2F},  {"[", 0x2F},         {"bracketright", 0x30},
    {"]", 0x30},           {"backslash", 0x31},    {"\\", 0x31},        {"semicolon", 0x33},
    {"quote", 0x34},       {"'", 0x34},            {"grave", 0x35},     {"`", 0x35},
    {"comma", 0x36},       {"period", 0x37},       {"slash", 0x38},     {"capslock", 0x39},
    {"printscreen", 0x46}, {"insert", 0x49},       {"home", 0x4A},      {"pageup", 0x4B},
    {"delete", 0x4C},      {"end", 0x4D},          {"pagedown", 0x4E},  {"right", 0x4F},
    {"left", 0x50},        {"down", 0x51},         {"up", 0x52},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint8_t> named_key(std::string_view name) {
  for (const auto& [n, usage] : kNamedKeys) {
    if (n == name) return usage;
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string quoted(std::string_view s) { return str_cat({"`", s, "`"}); }

}  // namespace

std::optional<std::string_view> modifier_of(std::string_view name) {
  for (const auto& [n, canonical] : kModifiers) {
    if (n == name) return canonical;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> key_usage(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    // Letters and digits are computed from their runs on the HID page: `c` gives 0x04 + 2 = 0x06.
    // There 0 follows 9, so it needs its own case.
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(0x04 + (c - 'a'));
    if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x1E + (c - '1'));
    if (c == '0') return std::uint8_t{0x27};
    return named_key(name);
  }
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'f' && is_digit(name[1]) &&
      (name.size() == 2 || is_digit(name[2]))) {
    // At most two digits get here. The function keys lie in two runs: f12 gives 0x3A + 11 = 0x45,
    // f13 starts the second at 0x68. `f05` reads as f5, while `f0` and `f25` name no key.
    int value = 0;
    for (char c : name.substr(1)) value = value * 10 + (c - '0');
    if (value >= 1 && value <= 12) return static_cast<std::uint8_t>(0x3A + value - 1);
    if (value >= 13 && value <= 24) return static_cast<std::uint8_t>(0x68 + value - 13);
    return std::nullopt;
  }
  return named_key(name);
}

Result<Keystroke, std::string> parse_keystroke(std::string_view text) {
  if (text.empty()) return Err{std::string("keystroke is empty")};
  const std::string whole = quoted(text);
  Keystroke out;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    part = trim_unicode_space(part);
    // Also catches a leading, doubled or trailing `+`: after `ctrl+` the next part starts at the
    // end of the text and is empty.
    if (part.empty()) return Err{str_cat({"keystroke ", whole, " has an empty part"})};
    std::string name = ascii_lower(part);
    if (auto modifier = modifier_of(name)) {
      // Compared in canonical form, so `cmd+win+a` is refused, as both mean `gui`.
      for (const auto& m : out.modifiers) {
        if (m == *modifier) return Err{str_cat({"keystroke ", whole, " repeats the modifier ", quoted(name)})};
      }
      out.modifiers.emplace_back(*modifier);
    } else if (have_key) {
      // Tested before the name is looked up, so a second key is refused as such even when its name
      // is unknown.
      return Err{str_cat({"keystroke ", whole, " has more than one non-modifier key"})};
    } else if (!key_usage(name)) {
      return Err{str_cat({"keystroke ", whole, " uses the unknown key name ", quoted(name)})};
    } else {
      // The name is kept, not its usage, so `enter` and `return` give keystrokes that compare
      // unequal.
      out.key = std::move(name);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return Err{str_cat({"keystroke ", whole, " has no non-modifier key"})};
  return out;
}

}  // namespace korven::config
