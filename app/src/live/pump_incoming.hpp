#pragma once
// The second half of a pump pass: arrivals become host commands and feedback, host-held LEDs reach the units.
#include "live/pump.hpp"

namespace korven::app::pump {

void pump_incoming(Inner& inner, PumpResult& result, osc::Instant now);

}  // namespace korven::app::pump
