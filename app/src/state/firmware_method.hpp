#pragma once
// How a firmware image reaches the unit: over the HID link or through its boot drive.
#include <cstdint>
#include <span>
#include <string_view>

namespace korven::app {

enum class Method : std::uint8_t { Hid, Bootsel };
inline constexpr std::string_view kMethodWords[] = {"hid", "bootsel"};
constexpr std::span<const std::string_view> enum_words(Method) {
  return kMethodWords;
}

}  // namespace korven::app
