/*
 * Lists the built-in starting points and copies one into a slot of the current draft. The lookup
 * comes before the state lock and the editing check, so an unknown id changes nothing.
 */
#include "files/library_commands.hpp"

#include "files/preset_file_commands.hpp"
#include "util/str_cat.hpp"

namespace korven::app::commands {

std::vector<config::LibraryEntry> preset_library_list() {
  return config::library_entries();
}

Result<Draft, AppError> preset_library_load(const AppState& state, std::uint8_t n, std::string id) {
  auto start = config::library_preset(id);
  if (!start) return Err{AppError::message(str_cat({"no starting point called `", id, "`"}))};
  auto inner = state.lock();
  if (auto ok = inner->editing_selected(); !ok) return Err{std::move(ok).error()};
  const std::uint8_t s = slot_of(n);
  if (inner->draft) {
    files::ensure_slot(*inner->draft, s);
    inner->draft->preset[s - 1u] = std::move(start->preset);
  }
  // Slots count from 1 and notice paths from 0: slot 3 clears the notices under preset[2].
  const std::string prefix = str_cat({"preset[", std::to_string(s - 1u), "]."});
  std::erase_if(inner->notices, [&](const config::Issue& i) { return i.path.starts_with(prefix); });
  // The starting points carry no OSC bindings, so the mapping stays as it is.
  return draft_of(*inner);
}

}  // namespace korven::app::commands
