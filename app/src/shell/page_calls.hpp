#pragma once
// Where every call of the page lands, on the main thread, whichever backend delivered it: the app's commands
// go to the dispatcher, "plugin:NAME|cmd" to a registered plug-in when the page's permissions allow it.
#include "dispatch/dispatcher.hpp"
#include "shell/plugins.hpp"

namespace korven::app {

class PageCalls {
 public:
  PageCalls(Dispatcher& dispatcher, const PluginRegistry& plugins, const PagePermissions& permissions)
      : dispatcher_(dispatcher), plugins_(plugins), permissions_(permissions) {}

  // Answers every call: unknown names with "Command <name> not found".
  void deliver(CommandCall call);

 private:
  Dispatcher& dispatcher_;
  const PluginRegistry& plugins_;
  const PagePermissions& permissions_;
};

}  // namespace korven::app
