#include "files/library_commands.hpp"

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

std::vector<config::LibraryEntry> preset_library_list() {
  return config::library_entries();
}

Result<Unit, AppError> preset_library_load(const AppState& /*state*/, std::uint8_t /*n*/,
                                           std::string /*id*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
