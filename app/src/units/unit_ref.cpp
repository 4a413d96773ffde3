/*
 * Ties a unit's identifier to the link number of its connection, so that a step of a long
 * operation finds its client again or gets nothing.
 */
#include "units/unit_ref.hpp"

#include <algorithm>

#include "units/unit_id.hpp"

namespace korven::app {
namespace {

AppError updating() {
  return AppError::message("A firmware update is running");
}

}  // namespace

std::optional<UnitRef> selected_unit(const Inner& inner) {
  if (!inner.selected_id || !inner.client) return std::nullopt;
  return UnitRef{*inner.selected_id, inner.client->link()};
}

// The pointer leads into `inner`: use it only while the state lock is held, and look it up again
// afterwards.
Client* bound_client(Inner& inner, const UnitRef& unit) {
  if (inner.selected_id != unit.id || !inner.client || inner.client->link() != unit.link) return nullptr;
  return &*inner.client;
}

Client* open_client(Inner& inner, const UnitRef& unit) {
  if (Client* selected = bound_client(inner, unit)) return selected;
  for (ParkedDevice& p : inner.parked)
    if (p.id == unit.id && p.client.link() == unit.link) return &p.client;
  return nullptr;
}

void close_unit(Inner& inner, const UnitRef& unit) {
  if (bound_client(inner, unit)) {
    // Only the virtual unit has a program behind it, which is let go together with the connection.
    if (unit.id == unit_id::kVirtual) inner.virtual_sim.reset();
    inner.disconnect();
    return;
  }
  std::erase_if(inner.parked,
                [&](const ParkedDevice& p) { return p.id == unit.id && p.client.link() == unit.link; });
}

Result<UnitOpLock::Guard, AppError> lock_unit_op_unless_updating(const AppState& state) {
  // Asked first, so that the refusal does not wait for the transfer that holds the lock.
  if (state.lock()->firmware.running) return Err{updating()};
  // An update may have started while this waited, hence the second look. Neither look keeps the
  // state lock during the wait.
  UnitOpLock::Guard held = state.lock_unit_op();
  if (state.lock()->firmware.running) return Err{updating()};
  return held;
}

}  // namespace korven::app
