#pragma once
// Unit control commands: the unit's LEDs and OLED, simulated controls, reboot.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/led_command.hpp"
#include "protocol/bytes.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> led_set(const AppState& state, std::vector<config::LedCommand> leds);
Result<Unit, AppError> led_release(const AppState& state);
Result<Unit, AppError> led_budget_get(const AppState& state);
Result<Unit, AppError> oled_text(const AppState& state, std::uint8_t line, std::uint8_t col,
                                 std::uint8_t flags, std::string text);
Result<Unit, AppError> oled_softkey(const AppState& state, std::uint8_t index, std::string text);
Result<Unit, AppError> simulate_control(const AppState& state, std::uint8_t kind, std::uint8_t index,
                                        std::uint16_t value);
Result<Unit, AppError> oled_bitmap(const AppState& state, Bytes frame);
Result<Unit, AppError> oled_release(const AppState& state);
Result<Unit, AppError> reboot(const AppState& state, bool bootsel);

}  // namespace korven::app::commands
