#pragma once
// Bringing the OSC bridge in line with the open units and the mapping. The one place that opens a bridge.
// The caller holds the state lock.
#include "live/osc_state.hpp"
#include "state/app_state.hpp"

namespace korven::app {

inline constexpr auto kBridgeRetry = std::chrono::seconds(3);

// Opens, retunes, moves or stops the bridge after units were opened, selected or let go of, a draft changed
// or the mapping changed; never fails, failures end up in the state. Callers that only need the side effect
// drop the answer.
OscState sync_bridge(Inner& inner);
// The bridge's state, changing nothing.
OscState osc_state_of(const Inner& inner);

// The selected unit's engine, created over the first parked unit's mapping (the app's kept one when nothing
// is parked) when it has none yet.
osc::MappingEngine& ensure_engine(Inner& inner);
// The app's mapping becomes `mapping` on every open unit, and stays when the last unit goes.
void use_mapping(Inner& inner, const osc::MappingSet& mapping);

}  // namespace korven::app
