/*
 * Keeps one entry per unit, holding its stored config, its draft, limits and notices, and derives
 * from these what the page sees and what may be written. The selection is kept as an id and looked
 * up at each use, so pointers and references to entries last only until the list changes. A
 * document read from a unit goes through take_stored, which rebases the draft's edits; changes_of
 * compares the two configs, and draft_of builds the page's reply from that comparison and a
 * validation. Before a write, text_to_write applies the same limits but refuses where draft_of
 * only reports.
 */
#include "units.hpp"

#include <algorithm>

#include "config/config_text.hpp"
#include "config/describe_config.hpp"
#include "config/describe_report.hpp"
#include "config/factory_default.hpp"
#include "config/preset_document.hpp"
#include "config/rebase.hpp"
#include "config/validate.hpp"
#include "encoding/describe.hpp"

namespace korven::web {

using encoding::Node;

UnitEntry* Units::find(std::string_view id) {
  for (auto& [key, entry] : entries_)
    if (key == id) return &entry;
  return nullptr;
}

// A known id keeps its place in the list and has its entry overwritten; a new one goes to the end.
// This keeps ids unique, which find relies on.
UnitEntry& Units::put(std::string id, UnitEntry entry) {
  if (UnitEntry* e = find(id)) return *e = std::move(entry);
  return entries_.emplace_back(std::move(id), std::move(entry)).second;
}

bool Units::erase(std::string_view id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& p) { return p.first == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  if (selected_ == id) selected_.reset();
  return true;
}

// Unlike erase, this leaves the selection alone, so taking the selected unit leaves an id that
// finds nothing.
std::optional<UnitEntry> Units::take(std::string_view id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& p) { return p.first == id; });
  if (it == entries_.end()) return std::nullopt;
  UnitEntry out = std::move(it->second);
  entries_.erase(it);
  return out;
}

bool Units::rename(std::string_view from, std::string to) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& p) { return p.first == from; });
  if (it == entries_.end()) return false;
  // Must come before to is moved into put below.
  if (selected_ == from) selected_ = to;
  UnitEntry entry = std::move(it->second);
  entries_.erase(it);
  // The entry moves to the end of the list, or replaces one already kept under the new id.
  put(std::move(to), std::move(entry));
  return true;
}

UnitEntry* Units::selected() {
  return selected_ ? find(*selected_) : nullptr;
}

Node idle_osc_state() {
  Node n = Node::table();
  n.put("running", Node::boolean(false));
  n.put("port", Node::null());
  n.put("error", Node::null());
  n.put("receive_blocked", Node::boolean(false));
  n.put("receive_error", Node::null());
  n.put("targets", Node::array());
  n.put("mismatched", Node::array());
  return n;
}

Changes changes_of(const UnitEntry& e) {
  Changes c;
  // With nothing to compare, all presets are listed and the two flags keep their initial values.
  if (!e.stored || !e.draft) {
    c.presets = {1, 2, 3, 4, 5, 6, 7, 8};
    return c;
  }
  const config::Config& s = *e.stored;
  const config::Config& d = *e.draft;
  c.dirty = !(s == d);
  for (std::size_t i = 0; i < 8; ++i) {
    const bool in_s = i < s.preset.size();
    const bool in_d = i < d.preset.size();
    // A preset on one side only counts as changed: eight stored against three equal ones in the
    // draft gives 4 to 8. The numbers reported start at 1.
    if (in_s != in_d || (in_s && !(s.preset[i] == d.preset[i])))
      c.presets.push_back(static_cast<std::uint8_t>(i + 1));
  }
  config::Config s2 = s;
  config::Config d2 = d;
  // With the presets cleared from both copies, a difference can only lie in the global settings.
  // An edit to one preset thus sets dirty but not global.
  s2.preset.clear();
  d2.preset.clear();
  c.global = !(s2 == d2);
  return c;
}

// Validation errors and an oversized text are reported beside the draft, so the page can still
// show and mend it. Only a missing draft or a failed TOML conversion makes the call itself fail.
Result<Node, std::string> draft_of(const UnitEntry& e) {
  if (!e.draft) return Err{std::string(kNotConnected)};
  const config::Config& draft = *e.draft;
  config::Report report = config::validate_with(draft, e.limits.with_defaults_for_zero());
  report.warnings.insert(report.warnings.end(), e.notices.begin(), e.notices.end());
  auto toml = config::to_toml(draft);
  if (!toml) return Err{toml.error().text()};
  if (auto size = config::size_issue(toml->size(), e.capacity)) report.errors.push_back(*size);
  const Changes changes = changes_of(e);

  Node out = Node::table();
  out.put("config", encoding::write_node(draft));
  out.put("toml", Node::string(std::move(toml).value()));
  out.put("report", encoding::write_node(report));
  out.put("dirty", Node::boolean(changes.dirty));
  Node presets = Node::array();
  for (std::uint8_t p : changes.presets) presets.push(Node::integer(p));
  out.put("changed_presets", std::move(presets));
  out.put("changed_global", Node::boolean(changes.global));
  out.put("osc", idle_osc_state());
  return out;
}

// A list that is not empty is returned as it is, even when shorter than eight, so callers check
// its size before indexing.
std::vector<config::Preset> eight_presets(const config::Config& c) {
  return c.preset.empty() ? config::factory_default().preset : c.preset;
}

// Turns a preset number into a position and clamps it: 0 and 1 give 0, 8 gives 7, and 200 also
// gives 7.
std::size_t slot_position(std::uint8_t n) {
  return std::clamp<std::size_t>(n, 1, 8) - 1;
}

// Makes a newly read config the stored one and returns the old. Edits are rebased only when both a
// draft and an old stored config exist, and that draft keeps its notices; otherwise the draft and
// notices start over from what was read.
std::optional<config::Config> take_stored(UnitEntry& e, config::Config read,
                                          std::vector<config::Issue> notices) {
  std::optional<config::Config> before = std::move(e.stored);
  if (e.draft && before) {
    e.draft = config::rebase(*before, read, *e.draft);
  } else {
    e.draft = read;
    e.notices = std::move(notices);
  }
  e.stored = std::move(read);
  return before;
}

// Errors stop the write, while warnings do not. The size is checked on the finished TOML, because
// the unit's capacity applies to the text.
Result<std::string, std::string> text_to_write(const UnitEntry& e, const config::Config& document) {
  const config::Report report = config::validate_with(document, e.limits.with_defaults_for_zero());
  if (!report.errors.empty())
    return Err{"The configuration has " + std::to_string(report.errors.size()) +
               " error(s); fix them before writing"};
  auto toml = config::to_toml(document);
  if (!toml) return Err{toml.error().text()};
  if (auto size = config::size_issue(toml->size(), e.capacity)) return Err{std::move(size->message)};
  return std::move(toml).value();
}

}  // namespace korven::web
