#include "live/midi_commands.hpp"

#include "dispatch/command_spec.hpp"
#include "midi/midi_backend.hpp"

namespace korven::app::commands {

Result<Unit, AppError> midi_poll(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> midi_close(const AppState& /*state*/, std::optional<std::string> /*port*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> midi_out_state(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> midi_out_select(const AppState& /*state*/, std::string /*port*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> midi_opened(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<std::vector<std::string>, AppError> midi_ports() {
  auto names = midi::backend().input_port_names();
  if (!names) return Err{AppError::midi(std::move(names).error())};
  return std::move(names).value();
}

Result<std::vector<std::string>, AppError> midi_out_ports() {
  auto names = midi::backend().output_port_names();
  if (!names) return Err{AppError::midi(std::move(names).error())};
  return std::move(names).value();
}

Result<Unit, AppError> midi_open(const AppState& /*state*/, std::string /*port*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> midi_send(std::string /*port*/, Bytes /*bytes*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
