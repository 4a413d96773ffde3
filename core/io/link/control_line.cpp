/*
 * Builds the console text for one input by switching on its kind; a kind or index without a
 * command yields nullopt, while fader and pot numbers are printed as given.
 */
#include "link/control_line.hpp"

#include "config/key_id.hpp"

namespace korven {

std::optional<std::string> control_line(std::uint8_t kind, std::uint8_t index, std::uint16_t value) {
  const char* motion = value != 0 ? "down" : "up";
  switch (kind) {
    case 0:
      return "fader " + std::to_string(index) + " " + std::to_string(value);
    case 1:
      return "pot " + std::to_string(index) + " " + std::to_string(value);
    case 2:
      if (index < config::KeyId::kCount)
        return "key " + config::KeyId::all()[index].to_string() + " " + motion;
      // Index 25 with value 1 re-enters as kind 3, index 1, and gives "btn right down".
      if (index == 24 || index == 25) return control_line(3, static_cast<std::uint8_t>(index - 24), value);
      return std::nullopt;
    case 3:
      if (index > 1) return std::nullopt;
      return std::string("btn ") + (index == 0 ? "left" : "right") + " " + motion;
    default:
      return std::nullopt;
  }
}

}  // namespace korven
