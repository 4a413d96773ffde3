#pragma once
// The page's two fast polls: the selected unit's events and its display state. Both hold the state lock for
// their whole body and never take the unit-operation lock, so they answer while a long unit operation runs.
#include <optional>
#include <vector>

#include "device/device_event.hpp"
#include "device/display_state.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

// The events queued for the page first, then what the selected unit holds, in the order it sent them.
std::vector<DeviceEvent> poll_events(const AppState& state);
// Null when the unit's transport keeps no display state (a unit on USB); NotConnected without a unit.
Result<std::optional<DisplayState>, AppError> device_display(const AppState& state);

}  // namespace korven::app::commands
