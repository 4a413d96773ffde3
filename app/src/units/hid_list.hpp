#pragma once
// The unit's candidate HID interfaces, for the page's device list. Opens nothing and takes no lock.
#include <vector>

#include "link/hid_backend.hpp"
#include "state/app_error.hpp"
#include "units/hid_entry.hpp"
#include "util/result.hpp"

namespace korven::app::commands {

Result<std::vector<HidEntry>, AppError> hid_list();
Result<std::vector<HidEntry>, AppError> hid_list_from(HidBackend& backend);

}  // namespace korven::app::commands
