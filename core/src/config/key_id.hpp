#pragma once
// One of the unit's 24 keys: a pad of the 4 x 4 grid, a function key or a channel key. LED
// indexes run pads row by row (0-15), then fn:1-4 (16-19), then ch:1-4 (20-23).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korven::config {

enum class KeyKind : std::uint8_t { Pad, Fn, Ch };

struct KeyId {
  KeyKind kind = KeyKind::Pad;
  std::uint8_t row = 1;     // pads: 1-4
  std::uint8_t column = 1;  // pads: 1-4
  std::uint8_t number = 0;  // fn and ch keys: 1-4

  static constexpr std::size_t kCount = 24;

  static constexpr KeyId pad(std::uint8_t row, std::uint8_t column) { return {KeyKind::Pad, row, column, 0}; }
  static constexpr KeyId fn(std::uint8_t number) { return {KeyKind::Fn, 0, 0, number}; }
  static constexpr KeyId ch(std::uint8_t number) { return {KeyKind::Ch, 0, 0, number}; }

  // The failure is the whole input, unchanged, for the caller to quote.
  static Result<KeyId, std::string> parse(std::string_view text);
  static std::optional<KeyId> from_led_index(std::uint8_t index);
  // All keys in LED index order.
  static constexpr std::array<KeyId, kCount> all() {
    std::array<KeyId, kCount> keys{};
    std::size_t i = 0;
    for (std::uint8_t r = 1; r <= 4; ++r)
      for (std::uint8_t c = 1; c <= 4; ++c) keys[i++] = pad(r, c);
    for (std::uint8_t n = 1; n <= 4; ++n) keys[i++] = fn(n);
    for (std::uint8_t n = 1; n <= 4; ++n) keys[i++] = ch(n);
    return keys;
  }

  constexpr std::uint8_t led_index() const {
    switch (kind) {
      case KeyKind::Pad:
        return static_cast<std::uint8_t>((row - 1) * 4 + (column - 1));
      case KeyKind::Fn:
        return static_cast<std::uint8_t>(15 + number);
      case KeyKind::Ch:
        return static_cast<std::uint8_t>(19 + number);
    }
    return 0;
  }

  // "pad:R:C", "fn:N" or "ch:N".
  std::string to_string() const;

  bool operator==(const KeyId&) const = default;
};

}  // namespace korven::config
