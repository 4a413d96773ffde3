#pragma once
// Files the user chose, the page's kept lists and the file dialogs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

namespace files {

struct ChosenText {
  std::filesystem::path path;
  std::string text;
};

// The read grant is checked under the state lock; the file is read outside it.
Result<ChosenText, AppError> read_chosen(const AppState& state, const std::filesystem::path& path);
// Writes outside the lock, then marks the path as written by the app.
Status<AppError> write_chosen(const AppState& state, const std::filesystem::path& path,
                              std::string_view text);
// A name the save dialog can propose: no characters file systems refuse, never a reserved device name.
std::string safe_file_name(std::string_view suggested);
// Where the page's list `key` lives: <data folder>/library/<key>.json.
Result<std::filesystem::path, AppError> user_data_path(const AppState& state, std::string_view key);

}  // namespace files

namespace commands {

Result<std::string, AppError> text_file_read(const AppState& state, std::string path);
Result<Unit, AppError> text_file_write(const AppState& state, std::string path, std::string text);
Result<Unit, AppError> reveal_path(const AppState& state, std::string path);
Result<std::optional<std::string>, AppError> user_data_get(const AppState& state, std::string key);
Result<Unit, AppError> user_data_set(const AppState& state, std::string key, std::string value);
Result<std::optional<std::string>, AppError> file_pick_open(AppHandle& app, const AppState& state,
                                                            std::string title);
Result<std::optional<std::string>, AppError> file_pick_save(AppHandle& app, const AppState& state,
                                                            std::string title, std::string name);

}  // namespace commands
}  // namespace korven::app
