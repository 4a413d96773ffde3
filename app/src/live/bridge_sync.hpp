#pragma once
// Bringing the OSC bridge in line with the open units. The caller holds the state lock.
#include "live/osc_state.hpp"
#include "state/app_state.hpp"

namespace korven::app {

// Opens, retunes or closes the bridge after units were opened, selected or let go of, or a draft changed;
// never fails. Callers that only need the side effect drop the answer.
OscState sync_bridge(Inner& inner);
// The bridge's state as it concerns the selected unit, changing nothing.
OscState osc_state_of(const Inner& inner);

}  // namespace korven::app
