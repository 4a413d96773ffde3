/*
 * Converts key ids between text and KeyId. parse splits at the colons and accepts what to_string
 * writes for a real key, so the two forms must change together; from_led_index reads the table of
 * KeyId::all.
 */
#include "config/key_id.hpp"

#include <vector>

namespace korven::config {

namespace {

// One character, a digit 1-4.
std::optional<std::uint8_t> key_number(std::string_view part) {
  if (part.size() != 1 || part[0] < '1' || part[0] > '4') return std::nullopt;
  return static_cast<std::uint8_t>(part[0] - '0');
}

}  // namespace

Result<KeyId, std::string> KeyId::parse(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      // Empty pieces are kept, so "fn:" splits into "fn" and "" and fails in key_number.
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  if (parts.size() == 2) {
    auto n = key_number(parts[1]);
    if (n && parts[0] == "fn") return fn(*n);
    if (n && parts[0] == "ch") return ch(*n);
  } else if (parts.size() == 3 && parts[0] == "pad") {
    auto r = key_number(parts[1]);
    auto c = key_number(parts[2]);
    if (r && c) return pad(*r, *c);
  }
  // Wrong names, numbers or piece counts all end here, such as "fn:5" or "pad:2".
  return Err{std::string(text)};
}

std::optional<KeyId> KeyId::from_led_index(std::uint8_t index) {
  // Guards the array access below, which is unchecked.
  if (index >= kCount) return std::nullopt;
  return all()[index];
}

std::string KeyId::to_string() const {
  switch (kind) {
    case KeyKind::Pad:
      return "pad:" + std::to_string(row) + ":" + std::to_string(column);
    case KeyKind::Fn:
      return "fn:" + std::to_string(number);
    case KeyKind::Ch:
      return "ch:" + std::to_string(number);
  }
  return {};
}

}  // namespace korven::config
