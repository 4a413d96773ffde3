#include "shell/release_panels.hpp"

#include <atomic>

namespace korven::app {
namespace {
std::atomic<bool> released{false};
}  // namespace

void hand_panels_back(Inner& inner) {
  if (inner.client) {
    (void)inner.client->release_leds();
    (void)inner.client->oled_release();
  }
  for (ParkedDevice& p : inner.parked)
    if (p.leds.holds_any()) (void)p.client.release_leds();
}

void release_panels(const AppState& state) {
  if (released.exchange(true)) return;
  auto inner = state.inner->lock_ignoring_poison();
  hand_panels_back(*inner);
}

}  // namespace korven::app
