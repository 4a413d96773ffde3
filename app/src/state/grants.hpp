#pragma once
// The files the user picked in a dialog during this run, and what the page may do with each. Nothing here
// is written to disk: a restart forgets every pick.
#include <filesystem>
#include <map>
#include <set>

#include "state/app_error.hpp"
#include "util/result.hpp"

namespace korven::app::files {

enum class FileAccess : std::uint8_t { Read, Write };

// Refuses every extension but "toml" and "json" (any letter case) with "file_type".
Status<AppError> check_extension(const std::filesystem::path& path);

AppError file_not_chosen(std::optional<std::string> detail = std::nullopt);

struct Grants {
  std::map<std::filesystem::path, std::set<FileAccess>> chosen;
  std::set<std::filesystem::path> written;
  // Firmware images picked with the UF2 filter; they open nothing but firmware_start.
  std::set<std::filesystem::path> firmware_images;

  // Records a dialog's answer. A save answer without an extension gets ".toml".
  Result<std::filesystem::path, AppError> choose(std::filesystem::path path, FileAccess access);
  Result<std::filesystem::path, AppError> allowed(const std::filesystem::path& path, FileAccess access) const;
  // Only files the app wrote itself may be shown in the file manager.
  Result<std::filesystem::path, AppError> revealable(const std::filesystem::path& path) const;
  void keep_writing(const std::filesystem::path& path);

  // Whether the path ends in ".uf2" (any letter case).
  static bool is_firmware_image(const std::filesystem::path& path);
  void choose_firmware_image(const std::filesystem::path& path);
  Status<AppError> firmware_image_allowed(const std::filesystem::path& path) const;
};

}  // namespace korven::app::files
