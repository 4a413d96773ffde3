#include "units/page_poll.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

namespace korven::app::commands {

std::vector<DeviceEvent> poll_events(const AppState& state) {
  auto inner = state.lock();
  std::vector<DeviceEvent> out(std::make_move_iterator(inner->page_events.begin()),
                               std::make_move_iterator(inner->page_events.end()));
  inner->page_events.clear();
  // Until the OSC bridge's pump drains the unit on its own passes, the page's poll does it.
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
