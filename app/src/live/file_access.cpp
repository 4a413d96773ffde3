/*
 * Checks paths for the mapping code, reads files as UTF-8 and makes paths showable.
 * type_and_choice has no successful return, so read_chosen stops before it reaches the disk and
 * allowed_for_writing hands out no path. read_text makes no grant check of its own; its caller has
 * to settle that first.
 */
#include "live/file_access.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "protocol/bytes.hpp"

namespace korven::app::file_access {
namespace {

Status<AppError> type_and_choice(const std::string& path) {
  // The comparison is case-sensitive, so map.TOML gets the file_type error while map.toml goes on
  // to file_not_chosen.
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext != ".toml" && ext != ".json")
    return Err{AppError::coded("file_type", "Tobrin reads and writes .toml and .json files here.")};
  // No dialog has granted anything yet.
  return Err{AppError::coded("file_not_chosen", "Choose the file again.")};
}

}  // namespace

Result<std::pair<std::filesystem::path, std::string>, AppError> read_chosen(const AppState& state,
                                                                            const std::string& path) {
  {
    // The lock covers just the check and is released before any reading, so a slow disk does not
    // hold up other users of the state.
    auto inner = state.lock();
    if (auto checked = type_and_choice(path); !checked) return Err{std::move(checked).error()};
  }
  auto text = read_text(path);
  if (!text) return Err{std::move(text).error()};
  return std::make_pair(std::filesystem::path(path), std::move(text).value());
}

Result<std::filesystem::path, AppError> allowed_for_writing(Inner& /*inner*/, const std::string& path) {
  if (auto checked = type_and_choice(path); !checked) return Err{std::move(checked).error()};
  return std::filesystem::path(path);
}

void keep_writing(Inner& /*inner*/, const std::filesystem::path& /*path*/) {}

void may_reveal(Inner& /*inner*/, const std::filesystem::path& /*path*/) {}

Result<std::string, AppError> read_text(const std::filesystem::path& path) {
  // Cleared so that an older failure is not reported for this file; EIO stands in when the stream
  // leaves errno at 0.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err{AppError::io(IoAction::Read, path, errno ? errno : EIO)};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Err{AppError::io(IoAction::Read, path, errno ? errno : EIO)};
  if (utf8_error(as_bytes(bytes))) return Err{AppError::not_text(path)};
  return bytes;
}

std::string display(const std::filesystem::path& path) {
  // A path's bytes need not be UTF-8, so the result is for showing and may not name the same file.
  return utf8_lossy(as_bytes(path.native()));
}

}  // namespace korven::app::file_access
