#pragma once
// Live previews of a preset on the unit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> preview_push(const AppState& state, std::uint8_t preset);
Result<Unit, AppError> preview_stop(const AppState& state);

}  // namespace korven::app::commands
