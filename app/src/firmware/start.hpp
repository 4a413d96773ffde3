#pragma once
// Starting a firmware update: the image and the unit are checked, the record is set running and the
// "firmware-update" thread takes over. At most one update runs at a time.
#include <filesystem>
#include <string>

#include "protocol/bytes.hpp"
#include "state/app_state.hpp"
#include "state/firmware_method.hpp"
#include "util/result.hpp"

namespace korven::app::firmware {

// Reads the file at `path`, then start_image with the path as the name. Only a regular file of at most
// uf2::kMaxImageFile bytes is read; anything else is refused at once ("Cannot read {path}: {reason}").
Status<AppError> start(const AppState& state, const std::filesystem::path& path, Method method);
// Success once the update thread runs; `name` names the image in messages and on the boot drive.
Status<AppError> start_image(const AppState& state, Bytes image, std::string name, Method method);

}  // namespace korven::app::firmware
