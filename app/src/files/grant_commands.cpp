#include "files/grant_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

Result<Unit, AppError> text_file_read(const AppState& /*state*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> text_file_write(const AppState& /*state*/, std::string /*path*/,
                                       std::string /*text*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> reveal_path(const AppState& /*state*/, std::string /*path*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> user_data_get(const AppState& /*state*/, std::string /*key*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> user_data_set(const AppState& /*state*/, std::string /*key*/, std::string /*value*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> file_pick_open(AppHandle& /*app*/, const AppState& /*state*/, std::string /*title*/) {
  return Err{not_built(__func__)};
}

Result<Unit, AppError> file_pick_save(AppHandle& /*app*/, const AppState& /*state*/, std::string /*title*/,
                                      std::string /*name*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
