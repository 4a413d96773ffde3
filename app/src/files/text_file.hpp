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

// The whole file decoded; Io (read) or NotText.
Result<std::string, AppError> read_text(const std::filesystem::path& path);

// Writes UTF-8 text through "<path>.partial", flushed to disk and renamed over the target, so a failed
// write never leaves half a file in place of the old one. Missing folders are created first.
Status<AppError> write_text(const std::filesystem::path& path, std::string_view text);

// The first of "<path>.broken", "<path>.broken-2", ... where nothing exists.
std::filesystem::path broken_name(const std::filesystem::path& path);

}  // namespace korven::app::files
