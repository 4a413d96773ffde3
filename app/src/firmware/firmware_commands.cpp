#include "firmware/firmware_commands.hpp"

#include <filesystem>

#include "dispatch/command_entry.hpp"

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

Result<Unit, AppError> firmware_start(const AppState& state, std::string path, Method /*method*/) {
  // Only an image the user picked in the firmware screen's dialog is opened: the page names paths freely.
  if (auto ok = state.lock()->grants.firmware_image_allowed(path); !ok) return Err{std::move(ok).error()};
  return Err{not_built(__func__)};
}

}  // namespace korven::app::commands
