#pragma once
// Firmware update commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "shell/app_handle.hpp"
#include "state/app_error.hpp"
#include "state/app_state.hpp"
#include "state/firmware_job.hpp"
#include "state/firmware_method.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

// The file name a firmware job gets for an image the page names: its last component, else "firmware.uf2".
std::string firmware_image_name(std::string_view name);

FirmwareJob firmware_status(const AppState& state);
Result<Unit, AppError> firmware_start_image(const AppState& state, std::string name, Bytes image,
                                            Method method);
Result<Unit, AppError> firmware_start(const AppState& state, std::string path, Method method);

}  // namespace korven::app::commands
