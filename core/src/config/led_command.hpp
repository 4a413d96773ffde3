#pragma once
// One LED colour the page sets through `led_set`. Read only, from a command argument; unlike the
// configuration records it passes over member names it does not know.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding/describe.hpp"
#include "util/result.hpp"

namespace korven::config {

struct LedCommand {
  std::uint8_t index = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  bool operator==(const LedCommand&) const = default;
};

}  // namespace korven::config

namespace korven::encoding {

template <>
struct Describe<config::LedCommand> {
  using R = config::LedCommand;
  static constexpr std::string_view name = "LedCommand";
  static constexpr auto fields =
      std::tuple{required("index", &R::index), required("r", &R::r), required("g", &R::g), required("b", &R::b)};
};

}  // namespace korven::encoding

namespace korven::config {

Result<LedCommand, std::string> read_led_command_json_arg(const nlohmann::json& value);
// The `leds` argument: an array of LED commands, the first refused element refusing the whole.
Result<std::vector<LedCommand>, std::string> read_led_commands_json_arg(const nlohmann::json& value);

}  // namespace korven::config
