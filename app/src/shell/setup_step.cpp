/*
 * Prepares the data folder and the state's paths, loads what was kept, then starts the threads.
 * The order matters: migration may fill the folder that `load` reads from, and the threads start
 * only once the paths are set and the lock is released.
 */
#include "shell/setup_step.hpp"

#include "inspect/store.hpp"
#include "shell/app_settings.hpp"
#include "shell/migration.hpp"

namespace korven::app {

Status<std::string> setup_step(const AppState& state, AppHandle& app, const SetupPlatform& platform,
                               const SetupHooks& hooks) {
  // A missing or failing hook is reported but doesn't stop the start.
  if (!platform.install_terminate_hook || !platform.install_terminate_hook())
    std::fputs("the Dock's Quit could not be held for unwritten edits\n", platform.diagnostics);

  // The old and the new folder are looked up by name under the same parent, so a path without a
  // parent skips the migration.
  if (auto dir = platform.data_dir(); dir && dir->has_parent_path()) {
    MigrationOutcome outcome =
        migrate_legacy_config(dir->parent_path(), settings::kIdentifier, settings::kLegacyIdentifier);
    if (auto line = migration_line(outcome)) std::fputs(line->c_str(), platform.diagnostics);
  }

  // Without a data folder every path below stays empty, and `load` still runs.
  std::optional<std::filesystem::path> mapping;
  if (auto dir = platform.data_dir()) mapping = *dir / "osc-mapping.toml";
  {
    auto inner = state.lock();
    std::optional<std::filesystem::path> folder;
    if (mapping && mapping->has_parent_path()) folder = mapping->parent_path();
    inner->names_path = folder ? std::optional(*folder / "devices.toml") : std::nullopt;
    inner->data_dir = folder;
    inner->inspection_dir = folder ? std::optional(inspect::default_dir(*folder)) : std::nullopt;
    inner->mapping_path = mapping;
    inner->session_path = folder ? std::optional(*folder / "tobrin-session.toml") : std::nullopt;
    if (hooks.load) hooks.load(*inner);
  }
  // Keeping the app relaying while its window is in the background needs no step on Linux: nothing idles a
  // process there.
  if (hooks.start_threads) return hooks.start_threads(state, app);
  return Unit{};
}

}  // namespace korven::app
