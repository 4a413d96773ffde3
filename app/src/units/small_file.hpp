#pragma once
// Reading the app's own small data files whole.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace korven::app {

inline std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace korven::app
