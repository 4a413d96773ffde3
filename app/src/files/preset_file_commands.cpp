#include "files/preset_file_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> preset_save_text(const AppState& /*state*/, std::uint8_t /*n*/, bool /*with_osc*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> preset_save_file(const AppState& /*state*/, std::uint8_t /*n*/, std::string /*path*/,
                                        bool /*with_osc*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> preset_load_file(const AppState& /*state*/, std::uint8_t /*n*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> preset_load_text(const AppState& /*state*/, std::uint8_t /*n*/, std::string /*text*/,
                                        std::string /*name*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> preset_apply_all(const AppState& /*state*/, std::uint8_t /*n*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> presets_save_file(const AppState& /*state*/, std::string /*path*/,
                                         bool /*with_device*/, bool /*with_osc*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> presets_load_file(const AppState& /*state*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_save_file(const AppState& /*state*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_load_file(const AppState& /*state*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> config_load_text(const AppState& /*state*/, std::string /*toml*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
