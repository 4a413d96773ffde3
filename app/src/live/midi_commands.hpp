#pragma once
// MIDI ports, monitors and output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/midi_out_state.hpp"
#include "midi/midi_event.hpp"
#include "protocol/bytes.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

// What every monitor received since the last poll, by time (stable across monitors).
std::vector<midi::MidiEvent> midi_poll(const AppState& state);
// Closes the monitor of that port label, or every monitor.
Unit midi_close(const AppState& state, std::optional<std::string> port);
MidiOutState midi_out_state(const AppState& state);
// Chooses the pump's output (empty: the virtual one) and opens it at once; answers the port name now open,
// or "" when that failed (the bridge log says why).
std::string midi_out_select(const AppState& state, std::string port);
// The labels of the open monitors, in opening order.
std::vector<std::string> midi_opened(const AppState& state);
// The MIDI input and output ports by label; take no state and no lock.
Result<std::vector<std::string>, AppError> midi_ports();
Result<std::vector<std::string>, AppError> midi_out_ports();
// Connects a monitor without holding the state lock; a monitor already on that label makes it a no-op.
Result<Unit, AppError> midi_open(const AppState& state, std::string port);
// One checked channel message to an output, opened and closed for it; touches no state.
Result<Unit, AppError> midi_send(std::string port, Bytes bytes);

}  // namespace korven::app::commands
