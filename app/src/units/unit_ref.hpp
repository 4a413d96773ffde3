#pragma once
// A long unit operation is bound to the unit it was asked for: its connection identifier and the connection
// that was open then. Each later step reaches that connection only; a unit closed, marked unplugged or
// opened again on the same path meanwhile is another unit to it, and nothing more is sent.
#include <cstdint>
#include <optional>
#include <string>

#include "state/app_state.hpp"

namespace korven::app {

struct UnitRef {
  std::string id;
  std::uint64_t link = 0;  // Client::link of the connection
  bool operator==(const UnitRef&) const = default;
};

// The selected unit, when it has an identifier and a connection.
std::optional<UnitRef> selected_unit(const Inner& inner);
// The unit's client while it is the selected unit on the same connection; none otherwise.
Client* bound_client(Inner& inner, const UnitRef& unit);
// The unit's client while it is open on the same connection, selected or parked; none otherwise.
Client* open_client(Inner& inner, const UnitRef& unit);
// Closes the unit if it is still open on the same connection; a newer connection to it stays.
void close_unit(Inner& inner, const UnitRef& unit);

// The unit-operation lock for a write, preview or calibration: refused at once while a firmware update
// runs, whose transfer holds the lock.
Result<UnitOpLock::Guard, AppError> lock_unit_op_unless_updating(const AppState& state);

}  // namespace korven::app
