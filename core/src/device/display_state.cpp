/*
 * Writes a DisplayState as ordered JSON, with each LED as a three-number array.
 */
#include "device/display_state.hpp"

namespace korven {

nlohmann::ordered_json to_json(const DisplayState& d) {
  nlohmann::ordered_json j;
  auto leds = nlohmann::ordered_json::array();
  for (const Rgb& c : d.leds) leds.push_back(nlohmann::ordered_json::array({c[0], c[1], c[2]}));
  j["leds"] = std::move(leds);
  j["leds_shown"] = d.leds_shown;
  j["led_host_control"] = d.led_host_control;
  j["oled_lines"] = d.oled_lines;
  auto inverted = nlohmann::ordered_json::array();
  // The copy into a bool matters, because a vector<bool> element is a proxy object.
  for (bool b : d.oled_inverted) inverted.push_back(b);
  j["oled_inverted"] = std::move(inverted);
  j["oled_softkeys"] = d.oled_softkeys;
  j["oled_shown"] = d.oled_shown;
  j["oled_host_control"] = d.oled_host_control;
  // No frame gives null, which readers can tell from an empty array.
  j["oled_frame"] = d.oled_frame ? nlohmann::ordered_json(*d.oled_frame) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace korven
