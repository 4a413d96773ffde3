#include "firmware/firmware_commands.hpp"

#include <filesystem>

#include "firmware/start.hpp"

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

Result<Unit, AppError> firmware_start_image(const AppState& state, std::string name, Bytes image,
                                            Method method) {
  return firmware::start_image(state, std::move(image), firmware_image_name(name), method);
}

Result<Unit, AppError> firmware_start(const AppState& state, std::string path, Method method) {
  // Only an image the user picked in the firmware screen's dialog is opened: the page names paths freely.
  if (auto ok = state.lock()->grants.firmware_image_allowed(path); !ok) return Err{std::move(ok).error()};
  return firmware::start(state, path, method);
}

}  // namespace korven::app::commands
