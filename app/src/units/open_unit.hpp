#pragma once
// Opening a unit's transport before anything else can reach it. Opening and the first exchanges can wait on a
// unit that does not answer, so they run without the state lock; the unit is shared once it has answered.
#include <cstdint>
#include <string>
#include <string_view>

#include "device/client.hpp"
#include "link/hid_backend.hpp"
#include "state/app_error.hpp"
#include "util/result.hpp"

namespace korven::app {

struct OpenedUnit {
  std::string id;  // the connection identifier it is listed under
  Client client;
};

// "socket:" + the address as shown.
Result<OpenedUnit, AppError> open_socket(std::string_view address);
// The first KORVEN interface on USB.
Result<OpenedUnit, AppError> open_hardware(HidBackend& hid);
Result<OpenedUnit, AppError> open_hardware_at(HidBackend& hid, const std::string& path);
// The built-in simulated unit number `n`: "sim:<n>" with serial "SIM" + n padded to 13 digits.
OpenedUnit open_simulator(std::uint32_t n);

}  // namespace korven::app
