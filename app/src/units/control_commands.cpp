#include "units/control_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> led_set(const AppState& /*state*/, std::vector<config::LedCommand> /*leds*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> led_release(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> led_budget_get(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> oled_text(const AppState& /*state*/, std::uint8_t /*line*/, std::uint8_t /*col*/,
                                 std::uint8_t /*flags*/, std::string /*text*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> oled_softkey(const AppState& /*state*/, std::uint8_t /*index*/, std::string /*text*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> simulate_control(const AppState& /*state*/, std::uint8_t /*kind*/,
                                        std::uint8_t /*index*/, std::uint16_t /*value*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> oled_bitmap(const AppState& /*state*/, Bytes /*frame*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> oled_release(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> reboot(const AppState& /*state*/, bool /*bootsel*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
