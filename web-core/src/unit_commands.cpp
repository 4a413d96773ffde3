// Commands that keep the web core's unit entries in step with the page's units.
#include "commands.hpp"
#include "config/rebase.hpp"
#include "web_core.hpp"

namespace korven::web {
namespace {

using encoding::Node;

// One row for each known unit, with or without settings. For a unit lacking a stored config or
// draft, changes_of lists all eight presets as changed.
Reply summaries(WebCore& core, const Args&) {
  Node out = Node::array();
  for (const auto& [id, e] : core.units().all()) {
    const Changes c = changes_of(e);
    // The preset last reported by follow_playing wins over the one in the stored config; with
    // neither, the row says 1.
    std::uint8_t active = 1;
    if (e.playing)
      active = *e.playing;
    else if (e.stored)
      active = e.stored->device.active_preset;
    Node s = Node::table();
    s.put("id", Node::string(id));
    s.put("active_preset", Node::integer(active));
    s.put("dirty", Node::boolean(c.dirty));
    Node presets = Node::array();
    for (std::uint8_t p : c.presets) presets.push(Node::integer(p));
    s.put("changed_presets", std::move(presets));
    s.put("changed_global", Node::boolean(c.global));
    s.put("selected", Node::boolean(core.units().selected_id() == id));
    out.push(std::move(s));
  }
  return out;
}

// The id is not checked against the entries here. Units::selected looks it up at each use, so an
// id without an entry makes the selected-unit commands answer that it is not connected.
Reply select(WebCore& core, const Args& args) {
  auto id = args.text("id");
  if (!id) return Err{std::move(id).error()};
  core.units().select(std::move(id).value());
  return Node::null();
}

Reply forget(WebCore& core, const Args& args) {
  auto id = args.text("id");
  if (!id) return Err{std::move(id).error()};
  core.units().erase(*id);
  // Units::erase clears the selection only when it finds an entry. This covers a selected id that
  // never had one.
  if (core.units().selected_id() == *id) core.units().select(std::nullopt);
  return Node::null();
}

Reply rename(WebCore& core, const Args& args) {
  auto from = args.text("from");
  if (!from) return Err{std::move(from).error()};
  auto to = args.text("to");
  if (!to) return Err{std::move(to).error()};
  core.units().rename(*from, std::move(to).value());
  return Node::null();
}

// The unwritten edits of an unplugged twin move onto the unit that came back, rebased onto what it holds.
Reply adopt(WebCore& core, const Args& args) {
  auto from = args.text("from");
  if (!from) return Err{std::move(from).error()};
  UnitEntry* target = core.units().selected();
  // Requires a selected unit, an existing twin, and that the two differ. It also makes the
  // dereference of take below valid.
  if (!target || !core.units().find(*from) || core.units().selected_id() == *from)
    return Node::boolean(false);
  UnitEntry twin = *core.units().take(*from);
  // The twin's entry has already been removed at this point, even though the answer is false.
  if (!twin.draft) return Node::boolean(false);
  // Looked up again because removing the twin can shift the other entries and leave the earlier
  // pointer stale.
  target = core.units().selected();
  // With both stored configs known, the twin's edits are carried over to the target's own base.
  // Otherwise the twin's draft is taken whole. In both cases the target's previous draft is lost.
  if (target->stored && twin.stored)
    target->draft = config::rebase(*twin.stored, *target->stored, *twin.draft);
  else
    target->draft = std::move(twin.draft);
  target->notices = std::move(twin.notices);
  return Node::boolean(true);
}

Reply follow_playing(WebCore& core, const Args& args) {
  auto id = args.text("unit");
  if (!id) return Err{std::move(id).error()};
  auto preset = args.byte("preset");
  if (!preset) return Err{std::move(preset).error()};
  UnitEntry* e = core.units().find(*id);
  if (!e) return Err{std::string(kNotConnected)};
  // Noted even before any settings are there, so summaries can show the playing preset. Only the
  // adjustment of stored and draft needs both.
  e->playing = *preset;
  if (e->stored && e->draft) config::follow_playing_preset(*e->stored, *e->draft, *preset);
  return Node::null();
}

constexpr Command kCommands[] = {
    {"summaries", summaries}, {"select", select}, {"forget", forget},
    {"rename", rename},       {"adopt", adopt},   {"follow_playing", follow_playing},
};

}  // namespace

std::span<const Command> unit_commands() {
  return kCommands;
}

}  // namespace korven::web
