#pragma once
// Plug-ins: command tables the page addresses as "plugin:NAME|cmd", and the page's permission list that
// decides which of them it may call. The app's own commands are not governed by the list.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command_spec.hpp"

namespace korven::app {

class PluginRegistry {
 public:
  // Registers a plug-in's commands (built with sync_command / async_command); call before the shell starts.
  void add(std::string plugin, std::vector<CommandSpec> commands);
  const CommandSpec* find(std::string_view plugin, std::string_view command) const;

 private:
  struct Plugin {
    std::string name;
    std::vector<CommandSpec> commands;
  };
  std::vector<Plugin> plugins_;
};

class PagePermissions {
 public:
  // The commands granted to the app's own page.
  static PagePermissions defaults();

  void allow(std::string full_name);  // "plugin:NAME|cmd"
  bool allows(std::string_view full_name) const;

 private:
  std::set<std::string, std::less<>> allowed_;
};

struct PluginCallName {
  std::string_view plugin;
  std::string_view command;
};
// "plugin:NAME|cmd" split in two; none for any other name.
std::optional<PluginCallName> parse_plugin_call(std::string_view name);

}  // namespace korven::app
