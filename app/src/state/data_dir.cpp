#include "state/data_dir.hpp"

#include <cstdlib>

namespace korven::app {

std::optional<std::filesystem::path> data_dir_from(const char* xdg_config_home, const char* home,
                                                   std::string_view identifier) {
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is passed over.
  if (xdg_config_home && xdg_config_home[0] == '/')
    return std::filesystem::path(xdg_config_home) / identifier;
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".config" / identifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir(std::string_view identifier) {
  return data_dir_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), identifier);
}

}  // namespace korven::app
