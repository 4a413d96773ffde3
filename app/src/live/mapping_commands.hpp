#pragma once
// The OSC mapping document.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "osc/mapping.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> mapping_get(const AppState& state);
Result<Unit, AppError> mapping_set(const AppState& state, osc::MappingSet mapping);
Result<Unit, AppError> mapping_set_toml(const AppState& state, std::string toml);
Result<Unit, AppError> mapping_load_file(const AppState& state, std::string path);
Result<Unit, AppError> mapping_save_file(const AppState& state, std::string path);

}  // namespace korven::app::commands
