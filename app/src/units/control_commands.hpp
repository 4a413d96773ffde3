#pragma once
// Unit control commands: the selected unit's LEDs and OLED, simulated controls, reboot.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/led_command.hpp"
#include "device/led_budget.hpp"
#include "protocol/bytes.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

// How long a restart waits for the user to confirm on the unit before withdrawing the question.
inline constexpr auto kRebootConfirmWait = std::chrono::seconds(40);
inline constexpr auto kRebootPollEvery = std::chrono::milliseconds(100);

// Restarts the selected unit (into its boot loader with `bootsel`), waiting while the unit asks its user;
// the unit is closed once it restarts. Holds the unit-operation lock; the state lock only per exchange.
Status<AppError> reboot_in(const AppState& state, bool bootsel);

}  // namespace korven::app

namespace korven::app::commands {

Result<Unit, AppError> led_set(const AppState& state, std::vector<config::LedCommand> leds);
Result<Unit, AppError> led_release(const AppState& state);
Result<std::optional<LedBudget>, AppError> led_budget_get(const AppState& state);
Result<Unit, AppError> oled_text(const AppState& state, std::uint8_t line, std::uint8_t col,
                                 std::uint8_t flags, std::string text);
Result<Unit, AppError> oled_softkey(const AppState& state, std::uint8_t index, std::string text);
Result<Unit, AppError> simulate_control(const AppState& state, std::uint8_t kind, std::uint8_t index,
                                        std::uint16_t value);
Result<Unit, AppError> oled_bitmap(const AppState& state, Bytes frame);
Result<Unit, AppError> oled_release(const AppState& state);
Result<Unit, AppError> reboot(const AppState& state, bool bootsel);

}  // namespace korven::app::commands
