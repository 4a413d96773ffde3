#pragma once
// The pump's MIDI step: what virtual units play goes to the chosen output, else to the app's own virtual
// output. Both run under the state lock.
#include <optional>
#include <string>

#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::pump {

inline constexpr const char* kVirtualOutput = "KORVEN Tobrin Virtual";

// Opens the chosen output, or creates the virtual one, unless one is open or the last attempt failed; a
// failure is logged once ("error     MIDI out: ...") and not retried until the choice changes.
void ensure_midi_out(Inner& inner);

// Takes the MIDI of the selected unit, then of each parked unit, and plays it; answers
// "midi {port} {n} packets" when something was sent. Without an output the bytes are dropped.
Result<std::optional<std::string>, AppError> forward_virtual_midi(Inner& inner);

}  // namespace korven::app::pump
