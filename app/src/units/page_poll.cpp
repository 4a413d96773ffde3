#include "units/page_poll.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "live/pump.hpp"

namespace korven::app::commands {

std::vector<DeviceEvent> poll_events(const AppState& state) {
  auto inner = state.lock();
  std::vector<DeviceEvent> out(std::make_move_iterator(inner->page_events.begin()),
                               std::make_move_iterator(inner->page_events.end()));
  inner->page_events.clear();
  // While the pump's passes drain the unit, its events reach the page through them, after the mapping engine
  // has seen them: taken here, they would never become OSC.
  if (pump::drains_selected(*inner)) return out;
  inner->drain_device_events();
  std::move(inner->events.begin(), inner->events.end(), std::back_inserter(out));
  inner->events.clear();
  return out;
}

Result<std::optional<DisplayState>, AppError> device_display(const AppState& state) {
  auto inner = state.lock();
  if (!inner->client) return Err{AppError::not_connected()};
  return inner->client->device().display_state();
}

}  // namespace korven::app::commands
