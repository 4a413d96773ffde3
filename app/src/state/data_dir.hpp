#pragma once
// The app's data folder: $XDG_CONFIG_HOME (else $HOME/.config) joined with the app's identifier.
#include <filesystem>
#include <optional>
#include <string_view>

namespace korven::app {

// Absent when neither variable gives a folder.
std::optional<std::filesystem::path> data_dir_from(const char* xdg_config_home, const char* home,
                                                   std::string_view identifier);
// From the environment.
std::optional<std::filesystem::path> data_dir(std::string_view identifier);

}  // namespace korven::app
