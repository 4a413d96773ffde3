// The built-in preset library: the list the page shows and a starting point put into a slot.
#include "commands.hpp"
#include "config/preset_library.hpp"
#include "util/str_cat.hpp"
#include "web_core.hpp"

namespace korven::web {
namespace {

using encoding::Node;

Reply preset_library_list(WebCore&, const Args&) {
  Node out = Node::array();
  for (const config::LibraryEntry& e : config::library_entries()) out.push(encoding::write_node(e));
  return out;
}

Reply preset_library_load(WebCore& core, const Args& args) {
  auto n = args.byte("n");
  if (!n) return Err{std::move(n).error()};
  auto id = args.text("id");
  if (!id) return Err{std::move(id).error()};
  auto start = config::library_preset(*id);
  if (!start) return Err{str_cat({"no starting point called `", *id, "`"})};
  const std::size_t p = slot_position(*n);
  UnitEntry* e = core.units().selected();
  if (e && e->draft) {
    fill_presets_to(*e->draft, p + 1);
    e->draft->preset[p] = std::move(start->preset);
  }
  // The replaced preset's reading notices no longer apply.
  if (e) std::erase_if(e->notices, [p](const config::Issue& i) { return in_slot(i, p); });
  core.merge_bindings(std::move(start->bindings), static_cast<std::uint8_t>(p + 1));
  if (!e) return Err{std::string(kNotConnected)};
  return draft_of(*e);
}

constexpr Command kCommands[] = {
    {"preset_library_list", preset_library_list},
    {"preset_library_load", preset_library_load},
};

}  // namespace

std::span<const Command> library_commands() {
  return kCommands;
}

}  // namespace korven::web
