/*
 * Holds the plug-ins, the page's allow list and the parser that splits a call's name into plug-in
 * and command. Look-ups go through the registry and then the plug-in's own table in order of
 * registration; the first match wins, so a later duplicate is never reached.
 */
#include "shell/plugins.hpp"

#include "dispatch/dispatcher.hpp"

namespace korven::app {

const CommandEntry* CommandTablePlugin::find(std::string_view command) const {
  for (const CommandEntry& c : commands_)
    if (c.name == command) return &c;
  return nullptr;
}

std::optional<Mode> CommandTablePlugin::mode(std::string_view command) const {
  const CommandEntry* entry = find(command);
  return entry ? std::optional<Mode>(entry->mode) : std::nullopt;
}

void CommandTablePlugin::handle(std::string_view command, CommandCall& call, const CommandContext& cx) {
  // An unknown command runs nothing and leaves the call unanswered, so callers ask mode() first,
  // as PageCalls::deliver() does.
  if (const CommandEntry* entry = find(command)) entry->run(*entry, call, cx);
}

void PluginRegistry::add(std::string name, std::shared_ptr<Plugin> plugin) {
  plugins_.push_back({std::move(name), std::move(plugin)});
}

void PluginRegistry::add(std::string name, std::vector<CommandEntry> commands) {
  add(std::move(name), std::make_shared<CommandTablePlugin>(std::move(commands)));
}

Plugin* PluginRegistry::find(std::string_view name) const {
  for (const Entry& e : plugins_)
    if (e.name == name) return e.plugin.get();
  return nullptr;
}

PagePermissions PagePermissions::defaults() {
  PagePermissions p;
  // To hear "quit-requested".
  p.allow("plugin:event|listen");
  p.allow("plugin:event|unlisten");
  // The open dialog only: not save, message, ask or confirm.
  p.allow("plugin:dialog|open");
  for (std::string_view cmd : {"state", "firmware_trusted", "update_install", "restart"})
    p.allow("plugin:korven-release|" + std::string(cmd));
  return p;
}

void PagePermissions::allow(std::string full_name) {
  allowed_.insert(std::move(full_name));
}

// Matches the whole name exactly: allowing "plugin:dialog|open" grants none of that plug-in's
// other commands.
bool PagePermissions::allows(std::string_view full_name) const {
  return allowed_.contains(full_name);
}

std::optional<PluginCallName> parse_plugin_call(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Both views point into name's characters, which must outlive them. The split is at the first
  // bar: "plugin:a|b|c" gives "a" and "b|c". Empty parts are not rejected.
  return PluginCallName{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace korven::app
