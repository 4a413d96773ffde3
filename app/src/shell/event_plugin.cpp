/*
 * Hands out rising listener ids through one synchronous command and accepts them back through
 * another, storing none.
 */
#include "shell/event_plugin.hpp"

#include <atomic>

#include "dispatch/command_entry.hpp"

namespace korven::app {
namespace {

// Atomic, so two concurrent calls cannot get the same id.
std::atomic<std::uint64_t> next_listener{1};

std::uint64_t listen(std::string /*event*/) {
  return next_listener++;
}

Unit unlisten(std::string /*event*/, nlohmann::json /*event_id*/) {
  return Unit{};
}

}  // namespace

std::vector<CommandEntry> event_plugin_commands() {
  return {sync_command<&listen>("listen", "event"), sync_command<&unlisten>("unlisten", "event", "eventId")};
}

}  // namespace korven::app
