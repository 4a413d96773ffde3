// Commands on the drafts and stored documents of the page's units.
#include "commands.hpp"
#include "config/config_json.hpp"
#include "config/config_text.hpp"
#include "config/describe_config.hpp"
#include "config/factory_default.hpp"
#include "config/rebase.hpp"
#include "config/validate.hpp"
#include "encoding/describe.hpp"
#include "util/str_cat.hpp"
#include "web_core.hpp"

namespace korven::web {
namespace {

using encoding::Node;

// Counted in bytes of TOML text: preview_text still returns a text of exactly 98304 bytes and
// answers "too_large" from 98305 on.
constexpr std::size_t kPreviewMax = 98304;

// Finds the unit named by the "unit" argument, which need not be the selected one. The pointer
// leads into the unit list, so use it before any entry is added or removed.
Result<UnitEntry*, std::string> entry_of(WebCore& core, const Args& args) {
  auto id = args.text("unit");
  if (!id) return Err{std::move(id).error()};
  UnitEntry* e = core.units().find(*id);
  if (!e) return Err{std::string(kNotConnected)};
  return e;
}

Result<UnitEntry*, std::string> selected(WebCore& core) {
  UnitEntry* e = core.units().selected();
  if (!e) return Err{std::string(kNotConnected)};
  return e;
}

// Parses leniently: problems that do not fail the read come back as notices beside the config. No
// unit entry is touched here, so a caller that returns on the error leaves the unit as it was.
Result<config::LenientRead, std::string> read_document(const Args& args, std::string_view key) {
  auto text = args.text(key);
  if (!text) return Err{std::move(text).error()};
  auto read = config::parse_lenient(*text);
  if (!read) return Err{read.error().text()};
  return std::move(read).value();
}

// A missing or null key gives 0, which with_defaults_for_zero later replaces for the device
// limits. Negative numbers, fractions and values above max are refused. With max 0xFF, 255 passes
// and 256 does not.
Result<std::uint32_t, std::string> limit(const Args& args, const nlohmann::json& limits, std::string_view key,
                                         std::uint64_t max) {
  auto it = limits.find(key);
  if (it == limits.end() || it->is_null()) return 0u;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > max)
    return Err{args.refuse("limits",
                           str_cat({"`", key, "` is not a whole number from 0 to ", std::to_string(max)}))};
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

Reply config_get(WebCore& core, const Args&) {
  auto e = selected(core);
  if (!e) return Err{std::move(e).error()};
  return draft_of(**e);
}

// Replaces the draft only. The stored config stays, so draft_of can report what differs, and
// notices from the last text read stay in the reply's warnings.
Reply config_set(WebCore& core, const Args& args) {
  auto value = args.value("config");
  if (!value) return Err{std::move(value).error()};
  auto config = config::read_config_json_arg(**value);
  if (!config) return Err{args.refuse("config", config.error())};
  auto e = selected(core);
  if (!e) return Err{std::move(e).error()};
  (*e)->draft = std::move(config).value();
  return draft_of(**e);
}

// Draft and notices are replaced together, so the warnings in the reply belong to the new text.
// Both the parse and the unit lookup come before the first assignment, so a failure changes
// nothing.
Reply config_set_toml(WebCore& core, const Args& args) {
  auto read = read_document(args, "toml");
  if (!read) return Err{std::move(read).error()};
  auto e = selected(core);
  if (!e) return Err{std::move(e).error()};
  (*e)->draft = std::move(read->config);
  (*e)->notices = std::move(read->notices);
  return draft_of(**e);
}

Reply config_factory_default(WebCore& core, const Args&) {
  auto e = selected(core);
  if (!e) return Err{std::move(e).error()};
  UnitEntry& u = **e;
  config::Config factory = config::factory_default();
  // The unit's calibration belongs to its hardware, not to its settings.
  if (u.stored)
    config::keep_calibration(factory, *u.stored);
  else if (u.draft)
    config::keep_calibration(factory, *u.draft);
  u.draft = std::move(factory);
  u.notices.clear();
  return draft_of(u);
}

// Builds a fresh entry from the unit's limits and its document. An entry already kept under this
// id is replaced whole, including its draft, playing preset and pending write. Every argument is
// checked before put, so a refused call leaves the old entry in place.
Reply loaded(WebCore& core, const Args& args) {
  auto id = args.text("unit");
  if (!id) return Err{std::move(id).error()};
  auto limits = args.value("limits");
  if (!limits) return Err{std::move(limits).error()};
  if (!(*limits)->is_object())
    return Err{args.refuse("limits", "invalid type: " + json_kind(**limits) + ", expected a map")};
  auto adc = limit(args, **limits, "adc_max", 0xFFFF);
  auto faders = limit(args, **limits, "faders", 0xFF);
  auto pots = limit(args, **limits, "pots", 0xFF);
  auto presets = limit(args, **limits, "presets", 0xFF);
  auto capacity = limit(args, **limits, "config_max_bytes", 0xFFFFFFFF);
  // The narrowing casts below rely on this check: each value was held to the range of its target
  // type, so 0xFFFF still fits the 16-bit adc_max and nothing is cut off.
  for (auto* r : {&adc, &faders, &pots, &presets, &capacity})
    if (!*r) return Err{r->error()};
  auto read = read_document(args, "toml");
  if (!read) return Err{std::move(read).error()};
  UnitEntry entry;
  entry.limits = config::DeviceLimits{static_cast<std::uint16_t>(*adc), static_cast<std::uint8_t>(*faders),
                                      static_cast<std::uint8_t>(*pots), static_cast<std::uint8_t>(*presets)};
  entry.capacity = *capacity;
  // Copied here and moved on the next line; the order matters, since the move empties the source.
  // Stored and draft start equal, so the unit begins with no changes.
  entry.stored = read->config;
  entry.draft = std::move(read->config);
  entry.notices = std::move(read->notices);
  return draft_of(core.units().put(*id, std::move(entry)));
}

// Takes in a document newly read from the unit. take_stored moves the draft's edits onto it, and
// the reply carries the draft with the configs before and after; "before" is null when nothing was
// stored.
Reply stored(WebCore& core, const Args& args) {
  auto e = entry_of(core, args);
  if (!e) return Err{std::move(e).error()};
  auto read = read_document(args, "toml");
  if (!read) return Err{std::move(read).error()};
  // Copied now because the next line moves the config away.
  const config::Config after = read->config;
  std::optional<config::Config> before = take_stored(**e, std::move(read->config), std::move(read->notices));
  auto draft = draft_of(**e);
  if (!draft) return draft;
  Node out = Node::table();
  out.put("draft", std::move(draft).value());
  out.put("before", before ? encoding::write_node(*before) : Node::null());
  out.put("after", encoding::write_node(after));
  return out;
}

// The position counts from zero. The closing bracket and dot are part of the match, so position 1
// finds "preset[1].x" but not "preset[10].x".
bool in_preset(const config::Issue& issue, std::size_t position) {
  return issue.path.starts_with("preset[" + std::to_string(position) + "].");
}

// Takes one preset from the unit into the draft, dropping the draft's edits to that slot and
// keeping those to other slots and to the global settings. The whole document read still becomes
// the stored config, so later comparisons use what the unit holds now.
Reply read_slot(WebCore& core, const Args& args) {
  auto e = entry_of(core, args);
  if (!e) return Err{std::move(e).error()};
  auto n = args.byte("n");
  if (!n) return Err{std::move(n).error()};
  auto read = read_document(args, "toml");
  if (!read) return Err{std::move(read).error()};
  UnitEntry& u = **e;
  const std::size_t p = slot_position(*n);
  const std::vector<config::Preset> unit_presets = eight_presets(read->config);
  // A list that is not empty may be shorter than eight, so the position is checked here and again
  // for the draft, before anything is written.
  if (p >= unit_presets.size()) return Err{"The unit's settings have no preset " + std::to_string(p + 1)};
  if (u.draft) {
    std::vector<config::Preset> presets = eight_presets(*u.draft);
    if (p >= presets.size()) return Err{"The draft has no preset " + std::to_string(p + 1)};
    presets[p] = unit_presets[p];
    u.draft->preset = std::move(presets);
  }
  // Only this slot's notices are exchanged, since the rest of the draft did not come from this
  // document.
  std::erase_if(u.notices, [p](const config::Issue& i) { return in_preset(i, p); });
  for (config::Issue& i : read->notices)
    if (in_preset(i, p)) u.notices.push_back(std::move(i));
  u.stored = std::move(read->config);
  return draft_of(u);
}

// Builds the document from the stored config and the draft for one preset. Invalid and oversized
// documents are ordinary replies with a status; only bad arguments, a unit without settings and a
// failed TOML conversion are errors.
Reply preview_text(WebCore& core, const Args& args) {
  auto e = entry_of(core, args);
  if (!e) return Err{std::move(e).error()};
  auto preset = args.optional_byte("preset");
  if (!preset) return Err{std::move(preset).error()};
  const UnitEntry& u = **e;
  if (!u.stored || !u.draft) return Err{std::string(kNotConnected)};
  // A missing preset, 0 and 1 all give 1; 5 stays 5. The second dereference is reached only when a
  // value is present.
  const std::uint8_t number = preset->value_or(1) < 2 ? 1 : **preset;
  const config::Config document = config::preview_of(*u.stored, *u.draft, number);
  Node out = Node::table();
  if (!config::validate(document).errors.empty()) {
    out.put("status", Node::string("invalid"));
    return out;
  }
  auto toml = config::to_toml(document);
  if (!toml) return Err{toml.error().text()};
  if (toml->size() > kPreviewMax) {
    out.put("status", Node::string("too_large"));
    out.put("size", Node::integer(static_cast<std::int64_t>(toml->size())));
    out.put("max", Node::integer(kPreviewMax));
    return out;
  }
  out.put("status", Node::string("text"));
  out.put("text", Node::string(std::move(toml).value()));
  return out;
}

// Starts a full write: returns the text to send and keeps the config it was made from in writing
// until committed is called. A draft that fails the checks leaves writing as it was.
Reply commit_text(WebCore& core, const Args& args) {
  auto e = entry_of(core, args);
  if (!e) return Err{std::move(e).error()};
  UnitEntry& u = **e;
  if (!u.draft) return Err{std::string(kNotConnected)};
  // A snapshot, so edits made to the draft while the write is under way cannot change what
  // committed records.
  config::Config copy = *u.draft;
  auto text = text_to_write(u, copy);
  if (!text) return Err{std::move(text).error()};
  u.writing = std::move(copy);
  return Node::string(std::move(text).value());
}

// Makes the text for writing one preset. Global settings come from the draft, the other presets
// from the stored config, so unwritten edits in other slots stay out of the text. For n = 3 only
// position 2 is taken from the draft. It leaves writing alone; committed_slot later takes the
// resulting document as an argument.
Reply commit_slot_text(WebCore& core, const Args& args) {
  auto e = entry_of(core, args);
  if (!e) return Err{std::move(e).error()};
  auto n = args.byte("n");
  if (!n) return Err{std::move(n).error()};
  const UnitEntry& u = **e;
  if (!u.draft) return Err{std::string(kNotConnected)};
  const std::size_t p = slot_position(*n);
  config::Config document = *u.draft;
  document.preset = eight_presets(u.stored ? *u.stored : *u.draft);
  const std::vector<config::Preset> drafted = eight_presets(*u.draft);
  if (p >= document.preset.size() || p >= drafted.size())
    return Err{"The settings have no preset " + std::to_string(p + 1)};
  document.preset[p] = drafted[p];
  auto text = text_to_write(u, document);
  if (!text) return Err{std::move(text).error()};
  return Node::string(std::move(text).value());
}

// Records a finished full write. The snapshot from commit_text comes first, so edits made since
// then still show as changes; without one, the current draft counts as written.
Reply committed(WebCore& core, const Args& args) {
  auto e = entry_of(core, args);
  if (!e) return Err{std::move(e).error()};
  UnitEntry& u = **e;
  if (u.writing)
    u.stored = std::move(u.writing);
  else if (u.draft)
    u.stored = u.draft;
  // A moved-from optional still holds a value. Without the reset, the next committed call would
  // store that emptied config.
  u.writing.reset();
  u.notices.clear();
  return Node::null();
}

// Records a finished write of one slot, with the given document as the new stored config. The
// draft keeps its edits to other slots, which then still count as changed.
Reply committed_slot(WebCore& core, const Args& args) {
  auto e = entry_of(core, args);
  if (!e) return Err{std::move(e).error()};
  auto n = args.byte("n");
  if (!n) return Err{std::move(n).error()};
  auto read = read_document(args, "toml");
  if (!read) return Err{std::move(read).error()};
  UnitEntry& u = **e;
  const std::size_t p = slot_position(*n);
  // changes_of treats a missing preset as different from a present one, so an empty draft list
  // against a stored list of eight would mark all eight as changed. Writing out the factory list
  // avoids that.
  if (u.draft && u.draft->preset.empty()) u.draft->preset = config::factory_default().preset;
  u.stored = std::move(read->config);
  // The global settings went out with this slot, so their notices go too. Those of the other
  // presets stay, because these were not written.
  std::erase_if(u.notices,
                [p](const config::Issue& i) { return in_preset(i, p) || !i.path.starts_with("preset["); });
  return Node::null();
}

Reply committed_led_budget(WebCore& core, const Args&) {
  UnitEntry* e = core.units().selected();
  if (!e || !e->stored) return Node::null();
  return Node::integer(e->stored->led.current_budget_ma);
}

constexpr Command kCommands[] = {
    {"config_get", config_get},
    {"config_set", config_set},
    {"config_set_toml", config_set_toml},
    {"config_factory_default", config_factory_default},
    {"loaded", loaded},
    {"stored", stored},
    {"read_slot", read_slot},
    {"preview_text", preview_text},
    {"commit_text", commit_text},
    {"commit_slot_text", commit_slot_text},
    {"committed", committed},
    {"committed_slot", committed_slot},
    {"committed_led_budget", committed_led_budget},
};

}  // namespace

std::span<const Command> config_commands() {
  return kCommands;
}

}  // namespace korven::web
