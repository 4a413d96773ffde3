#pragma once
// Starting the installed app in place of this process.
#include <functional>
#include <string>
#include <vector>

namespace korven::release {

struct RestartSettings {
  std::string install_folder;
  std::vector<std::string> arguments;  // the app's own, without the program name
  std::function<void()> before;        // hands the panels back
};

// Replaces the process with the install folder's korven-app, given the same arguments. Every descriptor is
// closed on the way, so the new process finds the single-instance guard and its ports free. Returns only when
// that failed, with the reason.
std::string restart(const RestartSettings& settings);

}  // namespace korven::release
