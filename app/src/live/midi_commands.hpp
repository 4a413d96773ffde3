#pragma once
// MIDI ports, monitors and output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<Unit, AppError> midi_poll(const AppState& state);
Result<Unit, AppError> midi_close(const AppState& state, std::optional<std::string> port);
Result<Unit, AppError> midi_out_state(const AppState& state);
Result<Unit, AppError> midi_out_select(const AppState& state, std::string port);
Result<Unit, AppError> midi_opened(const AppState& state);
// The MIDI input and output ports by name, in the service's order; take no state and no lock.
Result<std::vector<std::string>, AppError> midi_ports();
Result<std::vector<std::string>, AppError> midi_out_ports();
Result<Unit, AppError> midi_open(const AppState& state, std::string port);
Result<Unit, AppError> midi_send(std::string port, Bytes bytes);

}  // namespace korven::app::commands
