#include "units/page_poll.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

namespace korven::app::commands {
namespace {

// Reads every event the selected unit's transport holds into `events`.
void drain_selected(Inner& inner) {
  if (!inner.client) return;
  while (auto report = inner.client->device().poll_event()) {
    DeviceEvent e = DeviceEvent::decode(*report);
    if (std::holds_alternative<event::PreviewEnded>(e.kind)) inner.preview_live = false;
    inner.events.push_back(std::move(e));
  }
}

}  // namespace

std::vector<DeviceEvent> poll_events(const AppState& state) {
  auto inner = state.lock();
  std::vector<DeviceEvent> out(std::make_move_iterator(inner->page_events.begin()),
                               std::make_move_iterator(inner->page_events.end()));
  inner->page_events.clear();
  // Until the OSC bridge's pump drains the unit on its own passes, the page's poll does it.
  drain_selected(*inner);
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
