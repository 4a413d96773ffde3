#include "live/mapping_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> mapping_get(const AppState& /*state*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> mapping_set(const AppState& /*state*/, osc::MappingSet /*mapping*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> mapping_set_toml(const AppState& /*state*/, std::string /*toml*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> mapping_load_file(const AppState& /*state*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> mapping_save_file(const AppState& /*state*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
