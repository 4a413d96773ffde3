/*
 * Stores the page's pending-edits flag in the shared state under its lock.
 */
#include "config/edit_pending.hpp"

namespace korven::app::commands {

Unit edit_pending(const AppState& state, bool pending) {
  state.lock()->edit_pending = pending;
  return Unit{};
}

}  // namespace korven::app::commands
