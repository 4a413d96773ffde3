/*
 * Holds a snapshot of what the LEDs and the OLED show, comparable by value and convertible to
 * JSON.
 */
#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace korven {

using Rgb = std::array<std::uint8_t, 3>;

struct DisplayState {
  std::vector<Rgb> leds;
  bool leds_shown = false;
  bool led_host_control = false;
  std::vector<std::string> oled_lines;
  std::vector<bool> oled_inverted;
  std::vector<std::string> oled_softkeys;
  bool oled_shown = false;
  bool oled_host_control = false;
  // Empty means no frame; the simulator fills it when a host bitmap is shown.
  std::optional<std::vector<std::uint8_t>> oled_frame;

  bool operator==(const DisplayState&) const = default;
};

nlohmann::ordered_json to_json(const DisplayState& d);

}  // namespace korven
