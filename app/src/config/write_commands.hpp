#pragma once
// Writing the configuration to units and reading one preset back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> config_commit(const AppState& state);
Result<Unit, AppError> config_commit_slot(const AppState& state, std::uint8_t n);
Result<Unit, AppError> config_read_slot(const AppState& state, std::uint8_t n);
Result<Unit, AppError> commit_all(const AppState& state);

}  // namespace korven::app::commands
