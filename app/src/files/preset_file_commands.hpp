#pragma once
// Presets and whole configurations to and from files and texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> preset_save_text(const AppState& state, std::uint8_t n, bool with_osc);
Result<Unit, AppError> preset_save_file(const AppState& state, std::uint8_t n, std::string path,
                                        bool with_osc);
Result<Unit, AppError> preset_load_file(const AppState& state, std::uint8_t n, std::string path);
Result<Unit, AppError> preset_load_text(const AppState& state, std::uint8_t n, std::string text,
                                        std::string name);
Result<Unit, AppError> preset_apply_all(const AppState& state, std::uint8_t n);
Result<Unit, AppError> presets_save_file(const AppState& state, std::string path, bool with_device,
                                         bool with_osc);
Result<Unit, AppError> presets_load_file(const AppState& state, std::string path);
Result<Unit, AppError> config_save_file(const AppState& state, std::string path);
Result<Unit, AppError> config_load_file(const AppState& state, std::string path);
Result<Unit, AppError> config_load_text(const AppState& state, std::string toml);

}  // namespace korven::app::commands
