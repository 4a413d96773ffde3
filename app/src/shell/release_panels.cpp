#include "shell/release_panels.hpp"

#include <atomic>

namespace korven::app {

void release_panels(const AppState& state) {
  static std::atomic<bool> released{false};
  if (released.exchange(true)) return;
  // The units are held under the lock, so the pump and the USB watch cannot use them meanwhile.
  auto inner = state.inner->lock_ignoring_poison();
  if (inner->client) {
    (void)inner->client->release_leds();
    (void)inner->client->oled_release();
  }
}

}  // namespace korven::app
