#pragma once
// The main window's size, position and state, kept in a file of the data folder between runs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korven::app {

inline constexpr std::string_view kWindowStateFile = "window-state.json";

struct WindowState {
  int width = 0;  // logical pixels, the window's content
  int height = 0;
  std::optional<int> x, y;  // the frame's top-left corner on the screen
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// The entry for the window `label`; none when the file is missing, unreadable, or holds no usable entry.
std::optional<WindowState> read_window_state(const std::filesystem::path& file, std::string_view label);
// Replaces the window's entry (other windows' entries stay) through a temporary file and a rename; the
// folder is created when missing. False when it could not be written.
bool write_window_state(const std::filesystem::path& file, std::string_view label, const WindowState& state);

}  // namespace korven::app
