// The built-in preset library as the page lists it.
#include "commands.hpp"
#include "config/preset_library.hpp"

namespace korven::web {
namespace {

using encoding::Node;

Reply preset_library_list(WebCore&, const Args&) {
  Node out = Node::array();
  for (const config::LibraryEntry& e : config::library_entries()) out.push(encoding::write_node(e));
  return out;
}

constexpr Command kCommands[] = {
    {"preset_library_list", preset_library_list},
};

}  // namespace

std::span<const Command> library_commands() {
  return kCommands;
}

}  // namespace korven::web
