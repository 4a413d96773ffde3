/*
 * Decides whether quitting would lose edits and words what was lost. Both answers rest on
 * dirty_units(), which counts units whose draft differs from what is stored, and on the
 * edit_pending flag.
 */
#include "shell/quit_guard.hpp"

namespace korven::app {

namespace {

std::size_t dirty_units(const Inner& inner) {
  std::size_t n = 0;
  // The selected unit has a row only with a connection; a draft with nothing stored, or the reverse, counts.
  if (inner.selected_id && inner.client) {
    // Once both sides agree on having a value, a present draft implies a present stored value, so
    // both can be dereferenced.
    if (inner.draft.has_value() != inner.stored.has_value() || (inner.draft && *inner.draft != *inner.stored))
      ++n;
  }
  for (const ParkedDevice& p : inner.parked)
    if (p.draft != p.stored) ++n;
  return n;
}

}  // namespace

bool any_unit_dirty(const Inner& inner) {
  return dirty_units(inner) > 0;
}

// Two dirty units and a pending edit give "dropped the unwritten edits of 2 units and edits the
// page had not sent"; nothing lost gives an empty string.
std::string dropped_edits(const Inner& inner) {
  const std::size_t units = dirty_units(inner);
  if (units == 0 && !inner.edit_pending) return {};
  std::string text = "dropped ";
  if (units > 0) {
    text += "the unwritten edits of " + std::to_string(units) + (units == 1 ? " unit" : " units");
    if (inner.edit_pending) text += " and ";
  }
  if (inner.edit_pending) text += "edits the page had not sent";
  return text;
}

bool must_ask_before_quit(const AppState& state) {
  auto inner = state.lock();
  if (inner->quit_confirmed) return false;
  if (inner->edit_pending) return true;
  return any_unit_dirty(*inner);
}

}  // namespace korven::app
