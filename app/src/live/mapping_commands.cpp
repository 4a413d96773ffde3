/*
 * Turns the page's mapping requests into calls on the locked state and answers each success with a
 * fresh MappingDraft. Text is parsed before the mapping is touched, so a parse error leaves the
 * one in use as it was. Both setters end in replace, which also autosaves; loading and saving a
 * file go through the helpers that change which file is in use.
 */
#include "live/mapping_commands.hpp"

#include "files/grant_commands.hpp"
#include "live/bridge_sync.hpp"
#include "osc/document.hpp"
#include "state/grants.hpp"

namespace korven::app::commands {
namespace {

// A mapping with errors is taken and stored too; the page sees its report.
Result<MappingDraft, AppError> replace(const AppState& state, const osc::MappingSet& mapping) {
  // Held to the end, so the draft describes this mapping and not one set by another call in
  // between.
  auto inner = state.lock();
  use_mapping(*inner, mapping);
  // A failed save is the answer, while the new mapping stays in use.
  if (auto saved = autosave_mapping(*inner); !saved) return Err{std::move(saved).error()};
  return mapping_draft(*inner);
}

}  // namespace

Result<MappingDraft, AppError> mapping_get(const AppState& state) {
  return mapping_draft(*state.lock());
}

Result<MappingDraft, AppError> mapping_set(const AppState& state, osc::MappingSet mapping) {
  return replace(state, mapping);
}

Result<MappingDraft, AppError> mapping_set_toml(const AppState& state, std::string toml) {
  auto m = osc::parse(toml);
  if (!m) return Err{AppError::toml(m.error().show(toml))};
  return replace(state, m.value());
}

Result<MappingDraft, AppError> mapping_load_file(const AppState& state, std::string path) {
  auto chosen = files::read_chosen(state, path);
  if (!chosen) return Err{std::move(chosen).error()};
  auto m = osc::parse(chosen->text);
  if (!m) return Err{AppError::toml(m.error().show(chosen->text))};
  // The temporary lock lives until the whole return expression is done, so it covers the helper's
  // work too; reading and parsing happened without it.
  return use_loaded_mapping(*state.lock(), chosen->path, std::move(m).value());
}

Result<MappingDraft, AppError> mapping_save_file(const AppState& state, std::string path) {
  auto inner = state.lock();
  auto allowed = inner->grants.allowed(path, files::FileAccess::Write);
  if (!allowed) return Err{std::move(allowed).error()};
  return save_mapping_to(*inner, allowed.value());
}

}  // namespace korven::app::commands
