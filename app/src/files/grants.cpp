/*
 * Keeps a record of the paths the user picked and of what each may be used for, and answers later
 * requests from that record. A choice stores a path with read or write access, and a check looks
 * the same path and access up again. Paths the app has written are also held in a second set,
 * which decides what may be revealed. Nothing here locks; the save commands in
 * preset_file_commands.cpp make their check with the state lock held.
 */
#include "state/grants.hpp"

#include <sys/stat.h>

#include <system_error>

#include "protocol/bytes.hpp"

namespace korven::app::files {
namespace {

// Folds only A to Z and ignores the locale, so TOML equals toml while other bytes must match
// exactly.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The part of the file name after its last dot; none for a name whose only dot is its first character.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

Status<AppError> check_extension(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  if (ext && !utf8_error(as_bytes(*ext)) &&
      (ascii_equal_nocase(*ext, "toml") || ascii_equal_nocase(*ext, "json")))
    return Unit{};
  return Err{AppError::coded("file_type", "Tobrin reads and writes .toml and .json files here.")};
}

AppError file_not_chosen(std::optional<std::string> detail) {
  return AppError::coded("file_not_chosen", "Choose the file again.", {}, std::move(detail));
}

// Callers must go on with the returned path, since a save name without an extension gains one:
// /home/u/live becomes /home/u/live.toml, and the grant is stored under that name. A name ending
// in a dot has an empty extension, so nothing is added and the check refuses it.
Result<std::filesystem::path, AppError> Grants::choose(std::filesystem::path path, FileAccess access) {
  if (access == FileAccess::Write && !extension_of(path)) path += ".toml";
  if (auto ok = check_extension(path); !ok) return Err{std::move(ok).error()};
  if (!path.is_absolute()) return Err{file_not_chosen()};
  chosen[path].insert(access);
  return path;
}

Result<std::filesystem::path, AppError> Grants::allowed(const std::filesystem::path& path,
                                                        FileAccess access) const {
  if (auto ok = check_extension(path); !ok) return Err{std::move(ok).error()};
  auto it = chosen.find(path);
  // Read and write are separate grants: a path chosen for reading alone is refused here for
  // writing.
  if (it == chosen.end() || !it->second.contains(access)) return Err{file_not_chosen()};
  return path;
}

Result<std::filesystem::path, AppError> Grants::revealable(const std::filesystem::path& path) const {
  if (path.is_absolute() && written.contains(path)) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
      return Err{AppError::coded("file_missing", "The file is not there any more.")};
    return path;
  }
  return Err{AppError::coded("reveal_refused", "Tobrin shows only the files it wrote.")};
}

void Grants::keep_writing(const std::filesystem::path& path) {
  chosen[path].insert(FileAccess::Write);
  written.insert(path);
}

bool Grants::is_firmware_image(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  return ext && ascii_equal_nocase(*ext, "uf2");
}

// Kept apart from `chosen`, so picking an image gives no read or write grant for text files.
void Grants::choose_firmware_image(const std::filesystem::path& path) {
  firmware_images.insert(path);
}

Status<AppError> Grants::firmware_image_allowed(const std::filesystem::path& path) const {
  if (path.is_absolute() && firmware_images.contains(path)) return Unit{};
  return Err{file_not_chosen()};
}

}  // namespace korven::app::files
