#pragma once
// Replacing a file's content so that a failure or a crash at any moment leaves the old content or the new
// one in place, and no temporary file behind for good.
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace korven {

struct ReplaceOptions {
  // The new file's permission bits exactly; none: those of the file it replaces, else 0666 less the umask.
  std::optional<unsigned> mode;
  // False writes under a name throughout, as on a file system without unnamed files (for tests).
  bool unnamed = true;
};

// Writes `bytes` to a new file in the target's folder, flushes it to disk and renames it over the target,
// which is replaced even when it is a link. The new file has no name while it is written (O_TMPFILE), so a
// crash leaves nothing; it is named "<path>.partial-XXXXXX" only for the moment before the rename. Where the
// file system has no unnamed files it is written under that name, created exclusively and never through a
// link. Such names that a crashed write left beside the target go at the next replace_file of the same
// target. The folder must exist. The error is errno.
Status<int> replace_file(const std::filesystem::path& path, std::string_view bytes,
                         ReplaceOptions options = {});

}  // namespace korven
