/*
 * Validates a macro text without running it: check_macro tests length and bytes, then goes from
 * one `{` to the next and hands each group to check_pause or check_chord. Text outside groups
 * needs no further test, so a lone `}` there passes. Key names resolve through modifier_of and
 * key_usage, which want lower case.
 */
#include "config/macro.hpp"

#include <cstdint>
#include <vector>

#include "config/keystroke.hpp"
#include "util/str_cat.hpp"

namespace korven::config {
namespace {

// No modifier or key name is longer; longer parts are refused before any lookup.
constexpr std::size_t kMaxNameBytes = 15;
constexpr std::size_t kMaxChordKeys = 6;

std::string braced(std::string_view group) { return str_cat({"`{", group, "}`"}); }

// True for an empty text, so check_pause tests for that first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects a group starting with `wait `, whose five bytes it skips. At most five digits are read,
// so the value stays below 100000 and cannot overflow; `wait 00250` passes as 250, `wait 0` is
// refused.
Status<std::string> check_pause(std::string_view group) {
  std::string_view digits = group.substr(5);
  if (!digits.empty() && digits.size() <= 5 && all_digits(digits)) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    if (value >= 1 && value <= kMacroMaxWaitMs) return Unit{};
  }
  return Err{str_cat({braced(group), " waits 1 to ", std::to_string(kMacroMaxWaitMs), " ms"})};
}

Status<std::string> check_chord(std::string_view group) {
  std::vector<std::string_view> modifiers;
  std::vector<std::uint8_t> keys;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = group.find('+', start);
    std::string_view part =
        group.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) return Err{str_cat({braced(group), " has an empty part"})};
    if (part.size() > kMaxNameBytes) {
      return Err{str_cat({braced(group), " has a part longer than ", std::to_string(kMaxNameBytes),
                         " characters, which names no key"})};
    }
    std::string name(part);
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (auto modifier = modifier_of(name)) {
      for (auto m : modifiers) {
        if (m == *modifier) return Err{str_cat({braced(group), " repeats `", name, "`"})};
      }
      // The view points into the modifier table, not into `name`, so it outlives this pass.
      modifiers.push_back(*modifier);
    } else if (auto usage = key_usage(name)) {
      bool repeated = false;
      // Usages are compared, not names, so `enter+return` counts as one key pressed twice.
      // Modifiers do not count towards the six.
      for (auto k : keys) repeated = repeated || k == *usage;
      if (repeated || keys.size() == kMaxChordKeys) {
        return Err{str_cat({braced(group), " presses the same key twice or more than six keys"})};
      }
      keys.push_back(*usage);
    } else {
      return Err{str_cat({braced(group), " uses the unknown key name `", name, "`"})};
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (keys.empty()) return Err{str_cat({braced(group), " has no key to press"})};
  return Unit{};
}

}  // namespace

Status<std::string> check_macro(std::string_view text) {
  if (text.empty() || text.size() > kMacroMaxBytes) {
    return Err{str_cat({"a macro is 1 to ", std::to_string(kMacroMaxBytes), " characters"})};
  }
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) return Err{std::string("a macro is printable ASCII")};
  }
  std::size_t i = 0;
  while ((i = text.find('{', i)) != std::string_view::npos) {
    // `{{` is a literal brace, skipped whole before a group is looked for: `{{{a}` is a brace and
    // then the chord `a`.
    if (i + 1 < text.size() && text[i + 1] == '{') {
      i += 2;
      continue;
    }
    std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return Err{std::string("a `{` is not closed")};
    std::string_view group = text.substr(i + 1, close - i - 1);
    // The match is exact: `{wait}` or `{Wait 5}` goes to check_chord and fails there as an unknown
    // key.
    auto checked = group.size() >= 5 && group.substr(0, 5) == "wait " ? check_pause(group)
                                                                        : check_chord(group);
    if (!checked) return checked;
    i = close + 1;
  }
  return Unit{};
}

}  // namespace korven::config
