#pragma once
// Commands of the shell: the guarded quit and the web pages the app opens.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> quit_confirmed(AppHandle& app, const AppState& state);
Result<Unit, AppError> quit_cancelled(AppHandle& app, const AppState& state);
Result<Unit, AppError> open_manual();
Result<Unit, AppError> open_product();
Result<Unit, AppError> open_download();
Result<Unit, AppError> open_community();

}  // namespace korven::app::commands
