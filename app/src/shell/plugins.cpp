#include "shell/plugins.hpp"

namespace korven::app {

void PluginRegistry::add(std::string plugin, std::vector<CommandSpec> commands) {
  plugins_.push_back({std::move(plugin), std::move(commands)});
}

const CommandSpec* PluginRegistry::find(std::string_view plugin, std::string_view command) const {
  for (const Plugin& p : plugins_) {
    if (p.name != plugin) continue;
    for (const CommandSpec& c : p.commands)
      if (c.name == command) return &c;
  }
  return nullptr;
}

PagePermissions PagePermissions::defaults() {
  PagePermissions p;
  for (std::string_view cmd : {"state", "firmware_trusted", "update_install", "restart"})
    p.allow("plugin:korven-release|" + std::string(cmd));
  return p;
}

void PagePermissions::allow(std::string full_name) {
  allowed_.insert(std::move(full_name));
}

bool PagePermissions::allows(std::string_view full_name) const {
  return allowed_.contains(full_name);
}

std::optional<PluginCallName> parse_plugin_call(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCallName{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace korven::app
