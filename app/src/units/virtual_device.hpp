#pragma once
// The "virtual" unit: korven-sim started as the app's child, serving the unit's protocol on a Unix socket in a
// folder only this user can enter, so no other user's process can drive it. A korven-sim started by hand
// still serves TCP.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app_error.hpp"
#include "state/virtual_sim.hpp"
#include "util/result.hpp"

namespace korven::app::virtual_device {

inline constexpr std::string_view kNotInstalled =
    "The firmware simulator (korven-sim) is not installed; the built-in simulator is used instead";

// KORVEN_SIM when it names a regular file, else "korven-sim" beside the app's executable; none when
// neither exists.
std::optional<std::filesystem::path> find_binary();

// The size of korven-sim's flash file: three configuration slots of 128 KiB.
inline constexpr std::uint64_t kFlashBytes = 3 * 128 * 1024;

// The child's arguments after the program: the flash file in the data folder (when known), then serving on
// the Unix socket `socket`, ending itself with the app.
std::vector<std::string> arguments(const std::optional<std::filesystem::path>& data_dir,
                                   const std::filesystem::path& socket);

// A flash file the simulator would refuse (another size, not a regular file) is set aside; the sentence
// that says so.
std::optional<std::string> set_aside_flash(const std::filesystem::path& flash);

// The socket folders in the data folder that earlier runs left behind (an app killed before it could remove
// its own): a ".virtual-XXXXXX" folder holding nothing but its "sim.sock", which nobody listens on any more,
// is removed. Links are never followed; a folder whose socket still answers belongs to a running app.
void remove_dead_socket_folders(const std::filesystem::path& data_dir);

// Starts the program and answers once it accepts connections (5 s at most); every failure is a message.
// `notice` says when a damaged flash file was set aside first.
Result<VirtualSim, AppError> spawn(const std::optional<std::filesystem::path>& data_dir,
                                   std::optional<std::string>& notice);

}  // namespace korven::app::virtual_device
