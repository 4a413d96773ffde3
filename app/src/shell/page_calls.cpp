#include "shell/page_calls.hpp"

#include "util/str_cat.hpp"

namespace korven::app {

void PageCalls::deliver(CommandCall call) {
  if (auto plugin = parse_plugin_call(call.name)) {
    if (!permissions_.allows(call.name)) {
      call.answer.reject_text(str_cat({"Command ", call.name, " is not allowed for this page"}));
      return;
    }
    const CommandSpec* spec = plugins_.find(plugin->plugin, plugin->command);
    if (!spec) {
      call.answer.reject_text(command_not_found_text(call.name));
      return;
    }
    dispatcher_.run(*spec, std::move(call));
    return;
  }
  if (!dispatcher_.dispatch_command(std::move(call)))
    call.answer.reject_text(command_not_found_text(call.name));
}

}  // namespace korven::app
