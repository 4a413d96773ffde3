// Presets and whole configurations as file texts: the page reads and downloads the files itself, the
// web core turns their texts into drafts and back, by the desktop app's rules.
#include "commands.hpp"
#include "config/config_text.hpp"
#include "config/config_toml.hpp"
#include "config/factory_default.hpp"
#include "config/folds.hpp"
#include "config/preset_document.hpp"
#include "encoding/toml_reader.hpp"
#include "osc/document.hpp"
#include "util/str_cat.hpp"
#include "web_core.hpp"

namespace korven::web {
namespace {

using encoding::Node;

constexpr std::size_t kSlots = 8;

// For commands that need settings to work on: a selected unit without a draft gets the same answer
// as no unit at all.
Result<UnitEntry*, std::string> selected_draft(WebCore& core) {
  UnitEntry* e = core.units().selected();
  if (!e || !e->draft) return Err{std::string(kNotConnected)};
  return e;
}

bool in_slot(const config::Issue& issue, std::size_t position) {
  return issue.path.starts_with(str_cat({"preset[", std::to_string(position), "]."}));
}

// An empty preset list stands for the factory's eight.
void ensure_presets(config::Config& c) {
  // Writing the list out lets a caller replace one slot without losing the seven others that the
  // empty list implied.
  if (c.preset.empty()) c.preset = config::factory_default().preset;
}

// A list too short for the slot asked for is completed to eight with the factory's presets, so a load
// never writes past it.
void fill_to(config::Config& c, std::size_t count) {
  ensure_presets(c);
  if (c.preset.size() >= count) return;
  // Each added preset comes from the same position in the factory list. A list of 3 asked for 5
  // gets positions 3 to 7 and ends at eight, not five; asked for 2, it stays at 3.
  const std::vector<config::Preset> factory = config::factory_default().preset;
  while (c.preset.size() < factory.size()) c.preset.push_back(factory[c.preset.size()]);
}

// Reads one slot without changing the config, falling back on the factory's preset where the list
// is short. The position must lie within the factory list, which slot_position sees to.
config::Preset preset_at(const config::Config& c, std::size_t position) {
  return position < c.preset.size() ? c.preset[position] : config::factory_default().preset[position];
}

// Removes repeated marks too, not just the first. The result is a view into the given text and
// must not outlive it.
std::string_view without_byte_order_marks(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

struct PresetFileRead {
  config::PresetFile file;
  std::vector<config::Issue> notices;
};

// Works on the parsed tree first and reads the typed presets from it last, so older forms are
// folded or stripped before read_preset_file_toml sees them. What strip_legacy reports becomes the
// notices, whose paths use positions within the file.
Result<PresetFileRead, std::string> parse_preset_file(std::string_view text) {
  const std::string_view body = without_byte_order_marks(text);
  auto tree = encoding::parse_toml(body);
  // Shown against the stripped body, the text that was actually parsed, so the message and the
  // text it refers to agree.
  if (!tree) return Err{tree.error().show(body)};
  Node& root = tree.value();
  config::fold_solid_ground(root);
  std::vector<config::Issue> notices = config::strip_legacy(root);
  auto file = config::read_preset_file_toml(root);
  if (!file) return Err{file.error().show(body)};
  return PresetFileRead{std::move(file).value(), std::move(notices)};
}

// The file's bindings join the mapping; with a destination they move to that preset.
void merge_bindings(WebCore& core, std::vector<osc::Binding> bindings,
                    std::optional<std::uint8_t> destination) {
  // Without bindings, the mapping and any notice still waiting for the page stay untouched.
  if (bindings.empty()) return;
  const osc::MergeCounts counts =
      osc::merge_preset_bindings(core.mapping(), std::move(bindings), destination);
  // The notice waits in the core until mapping_draft hands it out. It replaces an earlier one that
  // has not been fetched.
  if (counts.skipped > 0)
    core.mapping_notice() =
        str_cat({std::to_string(counts.skipped),
                 " OSC messages in the file were kept for other presets and were not loaded"});
}

Result<std::string, std::string> presets_text(const config::PresetFile& file) {
  auto text = config::presets_document_to_toml(file, file.preset);
  if (!text) return Err{text.error().text()};
  return std::move(text).value();
}

Reply config_save_text(WebCore& core, const Args&) {
  auto e = selected_draft(core);
  if (!e) return Err{std::move(e).error()};
  auto text = config::to_toml(*(*e)->draft);
  if (!text) return Err{text.error().text()};
  return Node::string(std::move(text).value());
}

// Replaces the whole draft with a configuration file, apart from the calibration. The stored
// config is untouched, so the loaded settings count as unwritten edits.
Reply config_load_text(WebCore& core, const Args& args) {
  auto toml = args.text("toml");
  if (!toml) return Err{std::move(toml).error()};
  // Checked before the lenient parse, so that a preset file gets a pointer to the right command
  // and does not replace the whole draft.
  if (auto count = config::preset_document(*toml)) {
    if (*count == 1) return Err{std::string("This is a preset file. Load it with Preset, under Files.")};
    return Err{std::string("This is a presets file. Load it with All presets, under Files.")};
  }
  auto read = config::parse_lenient(*toml);
  if (!read) return Err{read.error().text()};
  UnitEntry* e = core.units().selected();
  if (!e) return Err{std::string(kNotConnected)};
  config::Config config = std::move(read->config);
  // The unit's calibration belongs to its hardware, never to a file.
  if (e->stored)
    config::keep_calibration(config, *e->stored);
  else if (e->draft)
    config::keep_calibration(config, *e->draft);
  e->draft = std::move(config);
  e->notices = std::move(read->notices);
  return draft_of(*e);
}

// Writes one slot as a preset file. The number is clamped first and the bindings are chosen by the
// clamped slot, so 0 saves preset 1 with the bindings of preset 1.
Reply preset_save_text(WebCore& core, const Args& args) {
  auto n = args.byte("n");
  if (!n) return Err{std::move(n).error()};
  auto with_osc = args.flag("withOsc");
  if (!with_osc) return Err{std::move(with_osc).error()};
  auto e = selected_draft(core);
  if (!e) return Err{std::move(e).error()};
  const std::size_t p = slot_position(*n);
  config::PresetFile file;
  file.preset.push_back(preset_at(*(*e)->draft, p));
  if (*with_osc) file.binding = osc::bindings_for_preset(core.mapping(), static_cast<std::uint8_t>(p + 1));
  auto text = presets_text(file);
  if (!text) return Err{std::move(text).error()};
  return Node::string(std::move(text).value());
}

// With withDevice the text is the whole draft as a configuration document; otherwise it holds the
// presets and, on request, every binding of the mapping. An empty preset list is written out as
// the factory's.
Reply presets_save_text(WebCore& core, const Args& args) {
  auto with_device = args.flag("withDevice");
  if (!with_device) return Err{std::move(with_device).error()};
  auto with_osc = args.flag("withOsc");
  if (!with_osc) return Err{std::move(with_osc).error()};
  auto e = selected_draft(core);
  if (!e) return Err{std::move(e).error()};
  Result<std::string, std::string> text = std::string();
  if (*with_device) {
    auto whole = config::to_toml(*(*e)->draft);
    if (!whole) return Err{whole.error().text()};
    text = std::move(whole).value();
  } else {
    config::PresetFile file;
    file.preset = eight_presets(*(*e)->draft);
    if (*with_osc) file.binding = core.mapping().binding;
    text = presets_text(file);
  }
  if (!text) return Err{std::move(text).error()};
  return Node::string(std::move(text).value());
}

// Loads a file with a single preset into the chosen slot, wherever it was saved from. The text is
// parsed and counted before the draft, notices or mapping change.
Reply preset_load_text(WebCore& core, const Args& args) {
  auto n = args.byte("n");
  if (!n) return Err{std::move(n).error()};
  auto text = args.text("text");
  if (!text) return Err{std::move(text).error()};
  auto name = args.text("name");
  if (!name) return Err{std::move(name).error()};
  // A refusal whose wording contains "presets." does not end the load here. Parsing goes on, and
  // the count check below answers for a file that does not hold exactly one.
  if (auto refusal = config::preset_slot_refusal(*text);
      refusal && refusal->find("presets.") == std::string::npos)
    return Err{std::move(*refusal)};
  auto read = parse_preset_file(*text);
  if (!read) return Err{std::move(read).error()};
  const std::size_t m = read->file.preset.size();
  if (m != 1)
    return Err{str_cat({"This file holds ", std::to_string(m), " presets; load it with All presets."})};
  const std::size_t p = slot_position(*n);
  UnitEntry* e = core.units().selected();
  if (e && e->draft) {
    // Makes position p exist before it is written; p + 1 is the length needed to hold it.
    fill_to(*e->draft, p + 1);
    e->draft->preset[p] = std::move(read->file.preset[0]);
  }
  if (e) {
    // The slot's old notices described the preset just replaced.
    std::erase_if(e->notices, [p](const config::Issue& i) { return in_slot(i, p); });
    const std::string from = "preset[0].";
    for (config::Issue& issue : read->notices) {
      if (!issue.path.starts_with(from)) continue;
      // The file knows its only preset as position 0, so paths are renumbered to the slot. Loaded
      // into preset 5, "preset[0].x" becomes "preset[4].x", which in_slot and in_preset can find
      // later.
      issue.path = str_cat({"preset[", std::to_string(p), "].", issue.path.substr(from.size())});
      e->notices.push_back(std::move(issue));
    }
  }
  // The mapping belongs to the core, not to a unit, so bindings are merged even when no unit is
  // selected. The reply is then the not-connected error although the mapping has changed.
  merge_bindings(core, std::move(read->file.binding), static_cast<std::uint8_t>(p + 1));
  if (!e) return Err{std::string(kNotConnected)};
  return draft_of(*e);
}

// A configuration document given as "all presets" gives its presets and nothing else.
bool is_configuration(std::string_view text) {
  // Called after the text failed to read as a preset file. One top-level key beyond the three
  // below is enough to make it a configuration; text that does not parse as TOML is not one, and
  // the caller then reports the first error.
  auto tree = encoding::parse_toml(without_byte_order_marks(text));
  if (!tree || !tree.value().is_table()) return false;
  for (const auto& entry : tree.value().entries())
    if (entry.key != "preset" && entry.key != "binding" && entry.key != "schema_version") return true;
  return false;
}

// Loads 1 to 8 presets into the slots from the first on. A file of three replaces presets 1 to 3
// and leaves 4 to 8 alone.
Reply presets_load_text(WebCore& core, const Args& args) {
  auto text = args.text("text");
  if (!text) return Err{std::move(text).error()};
  auto name = args.text("name");
  if (!name) return Err{std::move(name).error()};
  std::vector<config::Preset> presets;
  std::vector<osc::Binding> bindings;
  std::vector<config::Issue> notices;
  // The stricter preset form is tried first. Only when it fails is the text taken as a
  // configuration, which brings presets and notices but no bindings.
  auto read = parse_preset_file(*text);
  if (read) {
    presets = std::move(read->file.preset);
    bindings = std::move(read->file.binding);
    notices = std::move(read->notices);
  } else if (is_configuration(*text)) {
    auto whole = config::parse_lenient(*text);
    if (!whole) return Err{whole.error().text()};
    presets = std::move(whole->config.preset);
    notices = std::move(whole->notices);
  } else {
    return Err{std::move(read).error()};
  }
  const std::size_t m = presets.size();
  // The upper bound keeps the loops below within the eight slots that fill_to provides.
  if (m == 0 || m > kSlots)
    return Err{str_cat({"This file holds ", std::to_string(m), " presets; Tobrin loads 1 to 8."})};
  UnitEntry* e = core.units().selected();
  if (e && e->draft) {
    fill_to(*e->draft, m);
    for (std::size_t i = 0; i < m; i++) e->draft->preset[i] = std::move(presets[i]);
  }
  if (e) {
    for (std::size_t i = 0; i < m; i++) {
      std::erase_if(e->notices, [i](const config::Issue& issue) { return in_slot(issue, i); });
      // No renumbering is needed, since file positions and slots are the same here. Notices
      // outside the loaded presets are dropped.
      for (const config::Issue& issue : notices)
        if (in_slot(issue, i)) e->notices.push_back(issue);
    }
  }
  // Without a destination the bindings keep the presets they name in the file.
  merge_bindings(core, std::move(bindings), std::nullopt);
  if (!e) return Err{std::string(kNotConnected)};
  return draft_of(*e);
}

// One preset of the selected unit copied to every other open unit that has that slot.
Reply preset_apply_all(WebCore& core, const Args& args) {
  auto n = args.byte("n");
  if (!n) return Err{std::move(n).error()};
  auto e = selected_draft(core);
  if (!e) return Err{std::move(e).error()};
  const std::size_t p = slot_position(*n);
  const config::Preset preset = preset_at(*(*e)->draft, p);
  // The slot's notices travel with the preset, so each receiving unit shows the same warnings for
  // it.
  std::vector<config::Issue> notices;
  for (const config::Issue& issue : (*e)->notices)
    if (in_slot(issue, p)) notices.push_back(issue);
  std::int64_t count = 0;
  for (auto& [id, other] : core.units().all()) {
    if (core.units().selected_id() == id || !other.draft) continue;
    // Comes before the length check: an empty list stands for eight presets and must not be passed
    // over as too short.
    ensure_presets(*other.draft);
    if (other.draft->preset.size() <= p) continue;
    other.draft->preset[p] = preset;
    std::erase_if(other.notices, [p](const config::Issue& issue) { return in_slot(issue, p); });
    other.notices.insert(other.notices.end(), notices.begin(), notices.end());
    // Counts the units whose draft received the preset, not those that differed before. Nothing is
    // written to a unit here; the copies are draft edits.
    count++;
  }
  return Node::integer(count);
}

constexpr Command kCommands[] = {
    {"config_save_text", config_save_text}, {"config_load_text", config_load_text},
    {"preset_save_text", preset_save_text}, {"presets_save_text", presets_save_text},
    {"preset_load_text", preset_load_text}, {"presets_load_text", presets_load_text},
    {"preset_apply_all", preset_apply_all},
};

}  // namespace

std::span<const Command> file_commands() {
  return kCommands;
}

}  // namespace korven::web
