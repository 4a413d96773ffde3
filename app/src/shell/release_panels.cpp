#include "shell/release_panels.hpp"

#include <utility>

namespace korven::app {

void hand_panels_back(Inner& inner) {
  if (inner.client) {
    (void)inner.client->release_leds();
    (void)inner.client->oled_release();
  }
  for (ParkedDevice& p : inner.parked)
    if (p.leds.holds_any()) (void)p.client.release_leds();
}

void release_panels(const AppState& state) {
  // The flag lives with the one state: every exit path of the app sees it under the same lock.
  auto inner = state.inner->lock_ignoring_poison();
  if (std::exchange(inner->panels_released, true)) return;
  hand_panels_back(*inner);
}

}  // namespace korven::app
