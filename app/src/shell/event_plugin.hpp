#pragma once
// The framework's event commands the page may call: "plugin:event|listen" and "plugin:event|unlisten".
// Every attached page hears every event; these only hand out and take back listener ids.
#include "shell/plugins.hpp"

namespace korven::app {

std::vector<CommandEntry> event_plugin_commands();

}  // namespace korven::app
