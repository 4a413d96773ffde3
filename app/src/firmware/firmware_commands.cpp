#include "firmware/firmware_commands.hpp"

#include <filesystem>

#include "dispatch/command_spec.hpp"

namespace korven::app::commands {

std::string firmware_image_name(std::string_view name) {
  const std::filesystem::path last = std::filesystem::path(name).filename();
  // "." and ".." name no file: the boot drive method writes under this name inside the drive.
  if (last.empty() || last == "." || last == "..") return "firmware.uf2";
  return last.string();
}

FirmwareJob firmware_status(const AppState& state) {
  return state.lock()->firmware;
}

Result<Unit, AppError> firmware_start_image(const AppState& /*state*/, std::string name, Bytes /*image*/,
                                            Method /*method*/) {
  const std::string file_name = firmware_image_name(name);
  (void)file_name;  // handed to the firmware job once it lands
  return Err{not_built(__func__)};
}

Result<Unit, AppError> firmware_start(const AppState& /*state*/, std::string /*path*/, Method /*method*/) {
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
