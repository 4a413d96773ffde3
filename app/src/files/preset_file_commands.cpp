/*
 * Turns presets and whole configurations into TOML and back, and puts what was loaded into the
 * draft held in the shared state. Saving checks the write grant and builds the text under the
 * state lock, then releases it before the file is written. Loading runs the other way: the text is
 * read and parsed first, and the lock is taken only to change the draft, its notices and the OSC
 * bindings. Bad input is therefore refused before the state is altered. Slot numbers start at 1,
 * while list positions and notice paths start at 0.
 */
#include "files/preset_file_commands.hpp"

#include <algorithm>

#include "config/config_text.hpp"
#include "config/config_toml.hpp"
#include "config/factory_default.hpp"
#include "config/folds.hpp"
#include "config/preset_document.hpp"
#include "encoding/toml_reader.hpp"
#include "files/grant_commands.hpp"
#include "live/bridge_sync.hpp"
#include "live/mapping_draft.hpp"
#include "osc/document.hpp"
#include "state/grants.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace files {
namespace {

// Takes the zero-based position, so slot 3 is passed as 2 and gives preset[2]. with its closing
// dot.
std::string slot_prefix(std::size_t position) {
  return str_cat({"preset[", std::to_string(position), "]."});
}

bool belongs_to(const config::Issue& notice, std::size_t position) {
  return notice.path.starts_with(slot_prefix(position));
}

void drop_slot_notices(std::vector<config::Issue>& notices, std::size_t position) {
  std::erase_if(notices, [&](const config::Issue& i) { return belongs_to(i, position); });
}

Result<std::string, AppError> presets_text(const config::PresetFile& file) {
  auto text = config::presets_document_to_toml(file, file.preset);
  if (!text) return Err{AppError::config(std::move(text).error())};
  return std::move(text).value();
}

// Whether the text is a configuration: a TOML table with a key a presets file does not have.
bool looks_like_settings(std::string_view text) {
  // Text that does not parse counts as no configuration, which lets presets_load_file report the
  // parse error it already has.
  auto tree = encoding::parse_toml(text);
  if (!tree || !tree->is_table()) return false;
  for (const auto& e : tree->entries())
    if (e.key != "preset" && e.key != "binding" && e.key != "schema_version") return true;
  return false;
}

// Slot s of a preset list, completed from the factory presets the way loading completes a short list: a
// list shorter than the slot (or empty) still has the factory preset there.
config::Preset preset_in_slot(const config::Config& config, std::uint8_t s) {
  // Reads without filling the list, so saving or copying a slot leaves the draft unchanged;
  // `ensure_slot` is the one that alters it.
  if (config.preset.size() >= s) return config.preset[s - 1u];
  return config::factory_default().preset.at(s - 1u);
}

}  // namespace

// Call this before writing to preset[slot - 1], which may lie past the end of a short list. With
// two presets and slot 4, factory positions 2 and 3 are appended; an empty list receives the
// complete factory set whatever the slot.
void ensure_slot(config::Config& config, std::uint8_t slot) {
  if (config.preset.size() >= slot) return;
  // Only the missing positions come from the factory; presets already there stay.
  const std::vector<config::Preset> factory = config::factory_default().preset;
  const std::size_t want = config.preset.empty() ? factory.size() : slot;
  for (std::size_t i = config.preset.size(); i < want && i < factory.size(); ++i)
    config.preset.push_back(factory[i]);
}

// The caller must hold the state lock for as long as `inner` is in use. The chosen slot becomes
// the only preset in the file, at position 0, whichever slot it came from. With no engine present
// the file is written without bindings and no error is raised.
Result<std::string, AppError> preset_text(const Inner& inner, std::uint8_t n, bool with_osc) {
  const std::uint8_t s = slot_of(n);
  if (!inner.draft) return Err{AppError::not_connected()};
  config::PresetFile file;
  file.preset.push_back(preset_in_slot(*inner.draft, s));
  if (with_osc && inner.engine) file.binding = osc::bindings_for_preset(inner.engine->mapping(), s);
  return presets_text(file);
}

Result<PresetFileRead, AppError> parse_preset_file(std::string_view text) {
  auto tree = encoding::parse_toml(text);
  if (!tree) return Err{AppError::toml(tree.error().show(text))};
  encoding::Node& root = tree.value();
  // Both folding steps rewrite the tree in place and must come before the typed read, which then
  // sees the document in its current form.
  config::fold_solid_ground(root);
  std::vector<config::Issue> notices = config::strip_legacy(root);
  auto file = config::read_preset_file_toml(root);
  if (!file) return Err{AppError::toml(file.error().show(text))};
  return PresetFileRead{std::move(file).value(), std::move(notices)};
}

Result<SettingsRead, AppError> parse_settings(std::string_view text) {
  // This check comes before the lenient parse so that a presets document gets a message naming the
  // right load command, with a separate code for a file holding exactly one.
  if (auto count = config::preset_document(text)) {
    if (*count == 1)
      return Err{AppError::coded("settings_is_preset",
                                 "This is a preset file. Load it with Preset, under Files.",
                                 {{"count", "1"}})};
    return Err{AppError::coded("settings_is_presets",
                               "This is a presets file. Load it with All presets, under Files.",
                               {{"count", std::to_string(*count)}})};
  }
  auto read = config::parse_lenient(text);
  if (!read) return Err{AppError::config(std::move(read).error())};
  return SettingsRead{std::move(read->config), std::move(read->notices)};
}

Result<Draft, AppError> load_preset_text(const AppState& state, std::uint8_t n, std::string_view text,
                                         std::string_view name) {
  if (auto refusal = config::preset_slot_refusal(text);
      refusal && refusal->find("presets.") == std::string::npos)
    return Err{AppError::coded("preset_file_whole", *refusal, {}, std::string(name))};
  auto read = parse_preset_file(text);
  if (!read) return Err{std::move(read).error()};
  const std::size_t m = read->file.preset.size();
  if (m != 1) {
    return Err{AppError::coded(
        "preset_file_many",
        str_cat({"This file holds ", std::to_string(m), " presets; load it with All presets."}),
        {{"count", std::to_string(m)}},
        str_cat({name, " holds ", std::to_string(m), " presets; a preset file holds one"}))};
  }

  // Parsing and counting are finished by now, so the lock covers only the update itself.
  auto inner = state.lock();
  if (auto ok = inner->editing_selected(); !ok) return Err{std::move(ok).error()};
  const std::uint8_t s = slot_of(n);
  if (inner->draft) {
    ensure_slot(*inner->draft, s);
    inner->draft->preset[s - 1u] = std::move(read->file.preset.front());
  }
  const std::string from = slot_prefix(0);
  // The slot's old notices go first; done after the loop, this would also erase the ones just
  // added. The file's preset sits at position 0, so its notices are renumbered: loading into slot
  // 5 turns a path starting with preset[0]. into one starting with preset[4]. Notices about other
  // parts of the file are left out.
  drop_slot_notices(inner->notices, s - 1u);
  for (config::Issue& notice : read->notices) {
    if (!notice.path.starts_with(from)) continue;
    notice.path = slot_prefix(s - 1u) + notice.path.substr(from.size());
    inner->notices.push_back(std::move(notice));
  }
  // The bridge is synced only if the merge reports a change. The sync result is dropped because
  // the draft has already been updated and the load counts as done.
  if (merge_bindings(*inner, std::move(read->file.binding), s) > 0) (void)sync_bridge(*inner);
  return draft_of(*inner);
}

// Expects the caller to hold the state lock. Unlike a preset load, this replaces the draft and its
// notices as a whole.
Result<Draft, AppError> take_as_settings(Inner& inner, config::Config config,
                                         std::vector<config::Issue> notices) {
  if (auto ok = inner.editing_selected(); !ok) return Err{std::move(ok).error()};
  // The stored configuration is preferred as the source of calibration, then the current draft;
  // with neither, the loaded values stay. The copy has to happen before the draft is assigned,
  // since `source` may point into that draft.
  const config::Config* source = inner.stored ? &*inner.stored : inner.draft ? &*inner.draft : nullptr;
  if (source) config::keep_calibration(config, *source);
  inner.draft = std::move(config);
  inner.notices = std::move(notices);
  (void)sync_bridge(inner);
  return draft_of(inner);
}

}  // namespace files

namespace commands {

using files::FileAccess;

Result<std::string, AppError> preset_save_text(const AppState& state, std::uint8_t n, bool with_osc) {
  // The temporary lock lives until the end of the return expression, so it covers the building of
  // the text.
  return files::preset_text(*state.lock(), n, with_osc);
}

Result<Unit, AppError> preset_save_file(const AppState& state, std::uint8_t n, std::string path,
                                        bool with_osc) {
  std::string text;
  {
    auto inner = state.lock();
    // The grant is checked before any text is made, and the closing brace drops the lock so that
    // disk work does not hold up other users of the state.
    if (auto ok = inner->grants.allowed(path, FileAccess::Write); !ok) return Err{std::move(ok).error()};
    auto made = files::preset_text(*inner, n, with_osc);
    if (!made) return Err{std::move(made).error()};
    text = std::move(made).value();
  }
  if (auto ok = files::write_chosen(state, path, text); !ok) return Err{std::move(ok).error()};
  return Unit{};
}

Result<Draft, AppError> preset_load_file(const AppState& state, std::uint8_t n, std::string path) {
  auto read = files::read_chosen(state, path);
  if (!read) return Err{std::move(read).error()};
  // The path doubles as the name that messages give the file.
  return files::load_preset_text(state, n, read->text, path);
}

Result<Draft, AppError> preset_load_text(const AppState& state, std::uint8_t n, std::string text,
                                         std::string name) {
  return files::load_preset_text(state, n, text, name);
}

// Copies one slot of the current draft, with its notices, into the drafts of the parked devices.
// OSC bindings are not touched. The result is the number of parked drafts changed, which can be 0.
Result<std::uint64_t, AppError> preset_apply_all(const AppState& state, std::uint8_t n) {
  auto inner = state.lock();
  if (auto ok = inner->editing_selected(); !ok) return Err{std::move(ok).error()};
  const std::uint8_t s = slot_of(n);
  if (!inner->draft) return Err{AppError::not_connected()};
  const config::Preset preset = files::preset_in_slot(*inner->draft, s);
  std::vector<config::Issue> notices;
  for (const config::Issue& i : inner->notices)
    if (i.path.starts_with(str_cat({"preset[", std::to_string(s - 1u), "]."}))) notices.push_back(i);

  std::uint64_t count = 0;
  for (ParkedDevice& unit : inner->parked) {
    // An empty list is filled from the factory first. One that is still shorter than the slot is
    // skipped and not counted: a list of three is passed over for slot 5.
    if (unit.draft.preset.empty()) unit.draft.preset = config::factory_default().preset;
    if (unit.draft.preset.size() < s) continue;
    unit.draft.preset[s - 1u] = preset;
    std::erase_if(unit.notices, [&](const config::Issue& i) {
      return i.path.starts_with(str_cat({"preset[", std::to_string(s - 1u), "]."}));
    });
    unit.notices.insert(unit.notices.end(), notices.begin(), notices.end());
    ++count;
  }
  return count;
}

Result<Unit, AppError> presets_save_file(const AppState& state, std::string path, bool with_device,
                                         bool with_osc) {
  std::string text;
  {
    auto inner = state.lock();
    if (auto ok = inner->grants.allowed(path, FileAccess::Write); !ok) return Err{std::move(ok).error()};
    if (!inner->draft) return Err{AppError::not_connected()};
    // With the device included, the whole draft is written just as config_save_file does it, and
    // `with_osc` plays no part.
    if (with_device) {
      auto made = config::to_toml(*inner->draft);
      if (!made) return Err{AppError::config(std::move(made).error())};
      text = std::move(made).value();
    } else {
      config::PresetFile file;
      file.preset = eight_presets(*inner->draft);
      if (with_osc && inner->engine) file.binding = inner->engine->mapping().binding;
      auto made = config::presets_document_to_toml(file, file.preset);
      if (!made) return Err{AppError::config(std::move(made).error())};
      text = std::move(made).value();
    }
  }
  if (auto ok = files::write_chosen(state, path, text); !ok) return Err{std::move(ok).error()};
  return Unit{};
}

Result<Draft, AppError> presets_load_file(const AppState& state, std::string path) {
  auto read = files::read_chosen(state, path);
  if (!read) return Err{std::move(read).error()};
  std::vector<config::Preset> presets;
  std::vector<osc::Binding> bindings;
  std::vector<config::Issue> notices;
  // The strict presets reading is tried first. Only if it fails and the text looks like a
  // configuration is it parsed leniently, and then just its presets and notices are kept.
  // Otherwise the first error is returned, as it describes the file the user meant to load.
  if (auto file = files::parse_preset_file(read->text)) {
    presets = std::move(file->file.preset);
    bindings = std::move(file->file.binding);
    notices = std::move(file->notices);
  } else if (files::looks_like_settings(read->text)) {
    auto settings = config::parse_lenient(read->text);
    if (!settings) return Err{AppError::config(std::move(settings).error())};
    presets = std::move(settings->config.preset);
    notices = std::move(settings->notices);
  } else {
    return Err{std::move(file).error()};
  }
  const std::size_t m = presets.size();
  // This range also keeps the cast to uint8_t below from losing anything.
  if (m == 0 || m > 8) {
    return Err{
        AppError::coded("presets_file_count",
                        str_cat({"This file holds ", std::to_string(m), " presets; Tobrin loads 1 to 8."}),
                        {{"count", std::to_string(m)}, {"max", "8"}})};
  }

  auto inner = state.lock();
  if (auto ok = inner->editing_selected(); !ok) return Err{std::move(ok).error()};
  if (inner->draft) {
    // A file of three presets overwrites slots 1 to 3. Later slots keep their presets, or get the
    // factory ones if the list was empty.
    files::ensure_slot(*inner->draft, static_cast<std::uint8_t>(m));
    for (std::size_t i = 0; i < m; ++i) inner->draft->preset[i] = std::move(presets[i]);
  }
  // Positions in the file and in the draft are the same here, so notices need no renumbering.
  // Those of slots the file does not reach stay.
  for (std::size_t i = 0; i < m; ++i) {
    const std::string prefix = str_cat({"preset[", std::to_string(i), "]."});
    std::erase_if(inner->notices, [&](const config::Issue& n) { return n.path.starts_with(prefix); });
    for (const config::Issue& n : notices)
      if (n.path.starts_with(prefix)) inner->notices.push_back(n);
  }
  // No single slot is given, in contrast to load_preset_text, because the bindings come from a
  // file that may fill several.
  if (merge_bindings(*inner, std::move(bindings), std::nullopt) > 0) (void)sync_bridge(*inner);
  return draft_of(*inner);
}

Result<Unit, AppError> config_save_file(const AppState& state, std::string path) {
  std::string text;
  {
    auto inner = state.lock();
    if (auto ok = inner->grants.allowed(path, FileAccess::Write); !ok) return Err{std::move(ok).error()};
    if (!inner->draft) return Err{AppError::not_connected()};
    auto made = config::to_toml(*inner->draft);
    if (!made) return Err{AppError::config(std::move(made).error())};
    text = std::move(made).value();
  }
  if (auto ok = files::write_chosen(state, path, text); !ok) return Err{std::move(ok).error()};
  return Unit{};
}

Result<Draft, AppError> config_load_file(const AppState& state, std::string path) {
  auto read = files::read_chosen(state, path);
  if (!read) return Err{std::move(read).error()};
  // Parsed before the lock is taken, so a refused file leaves the draft and its notices as they
  // were.
  auto settings = files::parse_settings(read->text);
  if (!settings) return Err{std::move(settings).error()};
  auto inner = state.lock();
  return files::take_as_settings(*inner, std::move(settings->config), std::move(settings->notices));
}

// The text arrives directly and no path is involved, so there is no grant to check; from parsing
// on it follows the same steps as config_load_file.
Result<Draft, AppError> config_load_text(const AppState& state, std::string toml) {
  auto settings = files::parse_settings(toml);
  if (!settings) return Err{std::move(settings).error()};
  auto inner = state.lock();
  return files::take_as_settings(*inner, std::move(settings->config), std::move(settings->notices));
}

}  // namespace commands
}  // namespace korven::app
