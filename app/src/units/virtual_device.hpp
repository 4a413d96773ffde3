#pragma once
// The "virtual" unit: korven-sim started as the app's child, serving the unit's protocol on a loopback port.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app_error.hpp"
#include "units/virtual_sim.hpp"
#include "util/result.hpp"

namespace korven::app::virtual_device {

inline constexpr std::string_view kNotInstalled =
    "The firmware simulator (korven-sim) is not installed; the built-in simulator is used instead";

// KORVEN_SIM when it names a regular file, else "korven-sim" beside the app's executable; none when
// neither exists.
std::optional<std::filesystem::path> find_binary();

// The child's arguments after the program: the flash file in the data folder (when known), then serving on
// 127.0.0.1 at `port`, ending itself with the app.
std::vector<std::string> arguments(const std::optional<std::filesystem::path>& data_dir, std::uint16_t port);

// Starts the program and answers once it accepts connections (5 s at most); every failure is a message.
Result<VirtualSim, AppError> spawn(const std::optional<std::filesystem::path>& data_dir);

}  // namespace korven::app::virtual_device
