#pragma once
// Plug-ins: commands the page addresses as "plugin:NAME|cmd", and the page's permission list that decides
// which of them it may call. The app's own commands are not governed by the list.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command_entry.hpp"

namespace korven::app {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Where the command runs: on the main thread, or on a worker when it works at length. None: no such
  // command.
  virtual std::optional<Mode> mode(std::string_view command) const = 0;
  // Decodes the call's arguments, runs the command and answers the call once.
  virtual void handle(std::string_view command, CommandCall& call, const CommandContext& cx) = 0;
};

// A plug-in made of command entries, built as the app's own are (sync_command / async_command).
class CommandTablePlugin final : public Plugin {
 public:
  explicit CommandTablePlugin(std::vector<CommandEntry> commands) : commands_(std::move(commands)) {}
  std::optional<Mode> mode(std::string_view command) const override;
  void handle(std::string_view command, CommandCall& call, const CommandContext& cx) override;

 private:
  const CommandEntry* find(std::string_view command) const;
  std::vector<CommandEntry> commands_;
};

class PluginRegistry {
 public:
  // Register before the shell starts; the plug-in serves the whole run.
  void add(std::string name, std::shared_ptr<Plugin> plugin);
  void add(std::string name, std::vector<CommandEntry> commands);
  Plugin* find(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<Plugin> plugin;
  };
  std::vector<Entry> plugins_;
};

class PagePermissions {
 public:
  // The plug-in commands granted to the app's own page in the main window: the event commands, the open
  // dialog and the release plug-in's four. The window-state commands and everything else are refused.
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
