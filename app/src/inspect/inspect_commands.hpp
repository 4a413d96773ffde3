/*
 * Declares the calibration, capture and inspection commands with one common shape: the shared
 * AppState by const reference first, then plain values, and a Result whose success carries only a
 * Unit. Failures come back as an AppError in the Result.
 */
#pragma once
// Calibration, ADC capture and the inspection bench.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> calibration_poll(const AppState& state);
Result<Unit, AppError> inspect_begin(const AppState& state);
Result<Unit, AppError> inspect_keys(const AppState& state);
Result<Unit, AppError> inspect_controls_poll(const AppState& state);
// A wider integer is narrowed silently on the way in, 256 arriving as 0, so a range check has to
// come before the call.
Result<Unit, AppError> inspect_controls_mark(const AppState& state, std::uint8_t point);
// target and index have the same type, so swapping them still compiles.
Result<Unit, AppError> inspect_place(const AppState& state, std::uint8_t target, std::uint8_t index,
                                     std::uint16_t raw);
Result<Unit, AppError> inspect_save(const AppState& state, nlohmann::json record);
Result<Unit, AppError> inspect_end(const AppState& state, bool save_calibration);
Result<Unit, AppError> inspect_dir_get(const AppState& state);
Result<Unit, AppError> inspect_history(const AppState& state, std::optional<std::string> serial);
Result<Unit, AppError> calibration_start(const AppState& state, std::uint8_t target, std::uint8_t mask);
Result<Unit, AppError> calibration_stop(const AppState& state, bool save);
Result<Unit, AppError> adc_capture(const AppState& state, std::uint16_t count);
Result<Unit, AppError> inspect_controls_open(const AppState& state, std::uint8_t target, std::uint8_t mask);
Result<Unit, AppError> inspect_controls_close(const AppState& state, bool save);

}  // namespace korven::app::commands
