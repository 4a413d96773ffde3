#pragma once
// Handing the units' LEDs and OLED back before the process goes: at exit, and before a restart.
#include "state/app_state.hpp"

namespace korven::app {

// Once per process, whichever exit path comes first; later calls do nothing. The selected unit gets its LEDs
// and OLED back. Unit answers are ignored, and a poisoned state lock is used all the same.
void release_panels(const AppState& state);

}  // namespace korven::app
