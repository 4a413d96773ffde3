/*
 * Routes one page call by its name. A plug-in call passes the permission list, then the registry,
 * and goes to the dispatcher with the mode its plug-in gave; other names are left to the
 * dispatcher's own commands.
 */
#include "shell/page_calls.hpp"

#include "util/str_cat.hpp"

namespace korven::app {

void PageCalls::deliver(CommandCall call) {
  if (auto plugin = parse_plugin_call(call.name)) {
    // Checked before the look-up, so a refused name gets this answer whether or not the command
    // exists.
    if (!permissions_.allows(call.name)) {
      call.answer.reject_text(str_cat({"Command ", call.name, " is not allowed for this page"}));
      return;
    }
    Plugin* target = plugins_.find(plugin->plugin);
    std::optional<Mode> mode = target ? target->mode(plugin->command) : std::nullopt;
    if (!mode) {
      call.answer.reject_text(command_not_found_text(call.name));
      return;
    }
    // A copy, because plugin->command is a view into call.name and call is moved away on the next
    // line.
    std::string command(plugin->command);
    dispatcher_.run(*mode, std::move(call), [target, command](CommandCall& c, const CommandContext& cx) {
      target->handle(command, c, cx);
    });
    return;
  }
  if (!dispatcher_.dispatch_command(std::move(call)))
    call.answer.reject_text(command_not_found_text(call.name));
}

}  // namespace korven::app
