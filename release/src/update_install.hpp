#pragma once
// The app's self-update: check, download with progress, verify, install. It keeps the file in memory until
// the install, so a failure before that leaves nothing on disk.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater.hpp"

namespace korven::release {

// One JSON message to the page's progress channel; a failure to deliver is the channel's own affair.
using Channel = std::function<void(const std::string& json)>;

struct InstallSettings {
  std::optional<std::string> key;  // built_in_key()
  UpdaterSettings updater;         // its public_key is filled from `key`
  std::string install_folder;
};

// None on success; otherwise the text the page shows after "Update failed.".
std::optional<std::string> update_install(const InstallSettings& settings, std::string_view version,
                                          const Channel& channel);

}  // namespace korven::release
