#pragma once
// Text files the app writes for the page and for itself.
#include <filesystem>
#include <string_view>

#include "state/app_error.hpp"
#include "util/result.hpp"

namespace korven::app::files {

// Writes UTF-8 text through "<path>.partial", flushed to disk and renamed over the target, so a failed
// write never leaves half a file in place of the old one. Missing folders are created first.
Status<AppError> write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace korven::app::files
