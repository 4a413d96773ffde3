#include "shell/quit_guard.hpp"

namespace korven::app {

bool any_unit_dirty(const Inner& inner) {
  // The selected unit has a row only with a connection; a draft with nothing stored, or the reverse, counts.
  if (inner.selected_id && inner.client) {
    if (inner.draft.has_value() != inner.stored.has_value()) return true;
    if (inner.draft && *inner.draft != *inner.stored) return true;
  }
  for (const ParkedDevice& p : inner.parked)
    if (p.draft != p.stored) return true;
  return false;
}

bool must_ask_before_quit(const AppState& state) {
  auto inner = state.lock();
  if (inner->quit_confirmed) return false;
  if (inner->edit_pending) return true;
  return any_unit_dirty(*inner);
}

}  // namespace korven::app
