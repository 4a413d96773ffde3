/*
 * Carries the mapping between the engines, the mapping file and the page. Changes go through
 * use_mapping, are written by write_mapping, and are answered by mapping_draft, which also syncs
 * the bridge. Which file autosave writes to depends on mapping_source and mapping_path, and
 * problems that must not stop an operation wait in mapping_error for the next draft. The functions
 * work on Inner directly, so the caller holds the state lock throughout.
 */
#include "live/mapping_draft.hpp"

#include <sys/stat.h>

#include "live/bridge_sync.hpp"
#include "live/file_access.hpp"
#include "osc/checks.hpp"
#include "osc/document.hpp"
#include "osc/mapping_file.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

std::optional<std::filesystem::path> file_in_use(const Inner& inner) {
  // A file that was loaded or saved to outranks the default path, so later autosaves follow the
  // user's last file.
  if (inner.mapping_source) return inner.mapping_source;
  return inner.mapping_path;
}

// Through the owner-only writer: the text may hold passcodes.
Status<AppError> write_mapping(const std::filesystem::path& path, const osc::MappingSet& m) {
  auto written = osc::write_mapping_text(path.string(), osc::to_toml(m));
  if (written) return Unit{};
  const osc::MappingFileError& e = written.error();
  // The failing step decides which path the error names: the folder when it could not be created,
  // otherwise the file.
  if (e.step == osc::MappingFileError::Step::CreateFolder)
    return Err{AppError::io(IoAction::Create, path.parent_path(), e.os_error)};
  return Err{AppError::io(IoAction::Write, path, e.os_error)};
}

}  // namespace

Result<MappingDraft, AppError> mapping_draft(Inner& inner) {
  MappingDraft d;
  d.osc = sync_bridge(inner);
  d.mapping = ensure_engine(inner).mapping();
  // The report is only passed along; errors in it do not turn the answer into a failure.
  d.report = osc::validate(d.mapping);
  if (auto shown = file_in_use(inner)) {
    file_access::may_reveal(inner, *shown);
    d.path = file_access::display(*shown);
  }
  d.toml = osc::to_toml(d.mapping);
  d.notice = std::exchange(inner.mapping_error, std::nullopt);
  return d;
}

Status<AppError> autosave_mapping(Inner& inner) {
  auto target = file_in_use(inner);
  if (!target) return Unit{};
  return write_mapping(*target, ensure_engine(inner).mapping());
}

std::size_t merge_bindings(Inner& inner, std::vector<osc::Binding> bindings,
                           std::optional<std::uint8_t> preset) {
  // Nothing to merge means no save and no change to a waiting notice.
  if (bindings.empty()) return 0;
  osc::MappingSet merged = ensure_engine(inner).mapping();
  const osc::MergeCounts counts = osc::merge_preset_bindings(merged, std::move(bindings), preset);
  use_mapping(inner, merged);
  if (counts.skipped > 0)
    inner.mapping_error = std::to_string(counts.skipped) +
                          " OSC messages in the file were kept for other presets and were not loaded";
  // A failed save replaces the notice about skipped messages: with 2 skipped and a failed write,
  // the page is told of the write alone.
  if (auto saved = autosave_mapping(inner); !saved)
    inner.mapping_error = "The OSC messages were loaded but could not be saved. " + saved.error().display();
  return counts.merged;
}

void load_default_mapping(Inner& inner) {
  if (!inner.mapping_path) return;
  const std::filesystem::path path = *inner.mapping_path;
  // No file yet: the factory mapping stays and the first change creates it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  // Reading and parsing share one Result, so an unreadable file and a malformed one are handled
  // alike below.
  auto loaded = [&]() -> Result<osc::MappingSet, AppError> {
    auto text = file_access::read_text(path);
    if (!text) return Err{std::move(text).error()};
    auto m = osc::parse(text.value());
    if (!m) return Err{AppError::toml(m.error().show(text.value()))};
    return std::move(m).value();
  }();
  // With mapping_path reset and no mapping_source set, file_in_use finds nothing, and
  // autosave_mapping then reports success without writing.
  if (!loaded) {
    inner.mapping_error =
        str_cat({"Could not read ", file_access::display(path),
                 "; edits are not saved until it is fixed and loaded. ", loaded.error().display()});
    // Nothing overwrites the broken file until the user loads or saves a mapping file.
    inner.mapping_path.reset();
    return;
  }
  use_mapping(inner, loaded.value());
  inner.mapping_source = path;
}

Result<MappingDraft, AppError> use_loaded_mapping(Inner& inner, const std::filesystem::path& path,
                                                  osc::MappingSet mapping) {
  use_mapping(inner, mapping);
  file_access::keep_writing(inner, path);
  // No autosave is needed, since the mapping was just read from this file.
  inner.mapping_source = path;
  return mapping_draft(inner);
}

Result<MappingDraft, AppError> save_mapping_to(Inner& inner, const std::filesystem::path& path) {
  // The write comes first: if it fails, mapping_source is unchanged and autosave keeps to the
  // earlier file.
  if (auto written = write_mapping(path, ensure_engine(inner).mapping()); !written)
    return Err{std::move(written).error()};
  file_access::may_reveal(inner, path);
  inner.mapping_source = path;
  return mapping_draft(inner);
}

}  // namespace korven::app
