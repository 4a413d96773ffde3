/*
 * Answers each inspection and calibration command with the error not_built makes from the
 * command's own function name. The bodies read no argument, take no lock and change no state, so a
 * caller gets an Err whatever it passes and has nothing to undo afterwards.
 */
#include "inspect/inspect_commands.hpp"

#include "dispatch/command_entry.hpp"

namespace korven::app::commands {

Result<Unit, AppError> calibration_poll(const AppState& /*state*/) {
  // __func__ is the bare function name, here calibration_poll, without namespace or parameters, so
  // renaming a command also changes what not_built is given.
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_begin(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_keys(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_controls_poll(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_controls_mark(const AppState& /*state*/, std::uint8_t /*point*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_place(const AppState& /*state*/, std::uint8_t /*target*/,
                                     std::uint8_t /*index*/, std::uint16_t /*raw*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_save(const AppState& /*state*/, nlohmann::json /*record*/) {
  // The record belongs to this call and is gone when it returns; a caller that still needs it
  // keeps its own copy.
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_end(const AppState& /*state*/, bool /*save_calibration*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_dir_get(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_history(const AppState& /*state*/, std::optional<std::string> /*serial*/) {
  // A given serial and std::nullopt get the same answer, so the error says nothing about whether a
  // unit is known.
  return Err{not_built(__func__)};
}

Result<Unit, AppError> calibration_start(const AppState& /*state*/, std::uint8_t /*target*/,
                                         std::uint8_t /*mask*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> calibration_stop(const AppState& /*state*/, bool /*save*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> adc_capture(const AppState& /*state*/, std::uint16_t /*count*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_controls_open(const AppState& /*state*/, std::uint8_t /*target*/,
                                             std::uint8_t /*mask*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> inspect_controls_close(const AppState& /*state*/, bool /*save*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
