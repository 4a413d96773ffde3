#pragma once
// Carries the data folder of earlier versions (kept under the legacy identifier) over to this version's,
// once: the copy is made in a hidden folder beside the target and renamed into place only when complete, so
// the new folder exists whole or not at all. The old folder is never changed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace korven::app {

struct MigrationOutcome {
  enum class Kind { NotNeeded, NoLegacyFolder, Copied, Failed };
  Kind kind = Kind::NotNeeded;
  std::filesystem::path from, to;  // Copied
  std::string error;               // Failed: the file-system error's text

  bool operator==(const MigrationOutcome&) const = default;
};

// Regular files with their permission bits and folders, recursively; links, pipes, sockets and devices are
// skipped. The first error ends the copy (what was copied stays); its text names the path.
std::optional<std::string> copy_dir_recursive(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

MigrationOutcome migrate_legacy_config(const std::filesystem::path& base, std::string_view name,
                                       std::string_view legacy_name);

// The line start-up writes to standard error, with its newline; none when there is nothing to say.
std::optional<std::string> migration_line(const MigrationOutcome& outcome);

}  // namespace korven::app
