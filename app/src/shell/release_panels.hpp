#pragma once
// At exit, and before a restart, the units get their lights and screen back: the selected unit its LEDs and
// OLED, every parked unit whose LEDs the host holds its LEDs. Once per app state (the app has one), whichever
// exit path comes first.
#include "state/app_state.hpp"

namespace korven::app {

// The unit calls of one hand-back; every answer is ignored. The caller holds the state lock.
void hand_panels_back(Inner& inner);

// hand_panels_back under the state lock, taken even when poisoned; later calls do nothing.
void release_panels(const AppState& state);

}  // namespace korven::app
