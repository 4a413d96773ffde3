#pragma once
// Text files the app reads and writes for the page and for itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"
#include "state/app_error.hpp"
#include "util/result.hpp"

namespace korven::app::files {

// UTF-8 (with or without its byte-order mark) or UTF-16 with one; none for anything else. Nothing is
// replaced: a text that does not decode is no text.
std::optional<std::string> decode_text(ByteView bytes);

// The largest text file the app reads: well above any configuration (a unit stores 128 KiB), preset file,
// mapping or kept list, and small enough that a hostile file cannot fill memory.
inline constexpr std::size_t kMaxTextFile = 16 * 1024 * 1024;

// The whole file decoded; Io (read) or NotText. Only a regular file of at most kMaxTextFile bytes is read
// (a FIFO, a device or a socket answers EINVAL, a larger file EFBIG) and opening never waits.
Result<std::string, AppError> read_text(const std::filesystem::path& path);

// Writes UTF-8 text through a new file of its own beside the target (replace_file: unnamed while written,
// never through a link), flushed to disk and renamed over the target, so a failed or killed write never
// leaves half a file in place of the old one, nor a temporary file for good. The target's permissions are
// kept. Missing folders are created first.
Status<AppError> write_text(const std::filesystem::path& path, std::string_view text);

// The first of "<path>.broken", "<path>.broken-2", ... where nothing exists.
std::filesystem::path broken_name(const std::filesystem::path& path);

// Moves a data file the app cannot use to broken_name(path); the sentence that says so, naming the file,
// why and where it went (or why it could not be moved).
std::string set_aside(const std::filesystem::path& path, std::string_view reason);

}  // namespace korven::app::files
