/*
 * Copies a settings folder to a new name by way of a temporary one. migrate_legacy_config() first
 * rules out the cases with nothing to do, clears a stale temporary folder, copies the tree with
 * copy_dir_recursive() and then renames it. An error that stops the work comes back as text in the
 * outcome, which migration_line() turns into a message.
 */
#include "shell/migration.hpp"

#include "util/str_cat.hpp"

namespace korven::app {
namespace fs = std::filesystem;

namespace {

MigrationOutcome outcome(MigrationOutcome::Kind kind) {
  MigrationOutcome o;
  o.kind = kind;
  return o;
}

// Whether anything is at the path, links included; a failed look-up counts as nothing there.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string failure(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return str_cat({"cannot ", what, " ", path.string(), ": ", ec.message()});
}

}  // namespace

std::optional<std::string> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);  // 0777 narrowed by the umask; an existing folder is fine
  if (ec) return failure("create", to, ec);
  fs::directory_iterator it(from, ec);
  if (ec) return failure("list", from, ec);
  // A failed increment turns the iterator into the end one, so the loop stops and the check after
  // it tells an error from a finished listing.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path source = it->path();
    const fs::path target = to / source.filename();
    // Asks about the entry itself, not what it points to, so a link matches neither branch below
    // and is passed over.
    fs::file_status st = it->symlink_status(ec);
    if (ec) return failure("read", source, ec);
    if (fs::is_regular_file(st)) {
      // Copies the content and the permission bits.
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return failure("copy", source, ec);
    } else if (fs::is_directory(st)) {
      if (auto nested = copy_dir_recursive(source, target)) return nested;
    }
  }
  if (ec) return failure("list", from, ec);
  return std::nullopt;
}

MigrationOutcome migrate_legacy_config(const fs::path& base, std::string_view name,
                                       std::string_view legacy_name) {
  using Kind = MigrationOutcome::Kind;
  if (name == legacy_name) return outcome(Kind::NotNeeded);
  const fs::path target = base / name;
  const fs::path old = base / legacy_name;
  // Beside the target, so the rename stays within one folder; for the name "app" this is
  // ".app.migrating".
  const fs::path temp = base / str_cat({".", name, ".migrating"});
  std::error_code ec;
  // Anything at the new path, even a file, means it was done before.
  if (exists_at(target)) return outcome(Kind::NotNeeded);
  if (!fs::is_directory(old, ec)) return outcome(Kind::NoLegacyFolder);
  // Left by an interrupted attempt.
  if (exists_at(temp)) {
    // The copy accepts an existing folder and never deletes, so leftovers would otherwise end up
    // in the result.
    fs::remove_all(temp, ec);
    if (ec) {
      MigrationOutcome failed = outcome(Kind::Failed);
      failed.error = failure("remove", temp, ec);
      return failed;
    }
  }
  std::optional<std::string> error = copy_dir_recursive(old, temp);
  if (!error) {
    fs::rename(temp, target, ec);
    if (ec) error = failure("rename", temp, ec);
  }
  if (error) {
    // Reached by a failed copy and a failed rename alike. The clean-up's own error is ignored: the
    // first one is reported, and the next attempt tries again to remove what remains.
    fs::remove_all(temp, ec);
    MigrationOutcome failed = outcome(Kind::Failed);
    failed.error = std::move(*error);
    return failed;
  }
  MigrationOutcome copied = outcome(Kind::Copied);
  copied.from = old;
  copied.to = target;
  return copied;
}

std::optional<std::string> migration_line(const MigrationOutcome& outcome) {
  switch (outcome.kind) {
    case MigrationOutcome::Kind::Copied:
      return str_cat({"settings copied from ", outcome.from.string(), " to ", outcome.to.string(), "\n"});
    case MigrationOutcome::Kind::Failed:
      return str_cat({"settings could not be copied from the old folder: ", outcome.error, "\n"});
    default:
      return std::nullopt;
  }
}

}  // namespace korven::app
