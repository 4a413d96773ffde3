#pragma once
// Files the user chose, the page's kept lists and the file dialogs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> text_file_read(const AppState& state, std::string path);
Result<Unit, AppError> text_file_write(const AppState& state, std::string path, std::string text);
Result<Unit, AppError> reveal_path(const AppState& state, std::string path);
Result<Unit, AppError> user_data_get(const AppState& state, std::string key);
Result<Unit, AppError> user_data_set(const AppState& state, std::string key, std::string value);
Result<Unit, AppError> file_pick_open(AppHandle& app, const AppState& state, std::string title);
Result<Unit, AppError> file_pick_save(AppHandle& app, const AppState& state, std::string title,
                                      std::string name);

}  // namespace korven::app::commands
