/*
 * Turns document text into a Config by two routes, and a Config back into text. Both routes start
 * from versioned_value and edit the tree before read_tree, because the typed reader sees the tree
 * as the folds leave it. The strict route adds two refusals of its own; the lenient one adds more
 * folds, the notices and the pot step.
 */
#include "config/config_text.hpp"

#include "config/compact.hpp"
#include "config/config_toml.hpp"
#include "config/folds.hpp"
#include "config/versioned.hpp"
#include "encoding/toml_printer.hpp"
#include "util/str_cat.hpp"

namespace korven::config {

using encoding::Node;

namespace {

// The firmware refuses a shift key that names no preset to shift to.
bool has_shift_without_preset(const Node& root) {
  const Node* presets = root.find("preset");
  if (!presets || !presets->is_array()) return false;
  for (const Node& preset : presets->items()) {
    // A wrong shape is skipped rather than refused, which leaves it for the typed reader to judge.
    if (!preset.is_table()) continue;
    const Node* keys = preset.find("key");
    if (!keys || !keys->is_array()) continue;
    for (const Node& key : keys->items()) {
      if (!key.is_table()) continue;
      const Node* mode = key.find("mode");
      // Presence is enough here: the value of shift_preset isn't looked at.
      if (mode && mode->is_string() && mode->text() == "shift" && !key.find("shift_preset")) return true;
    }
  }
  return false;
}

// The text travels with the tree because a refusal's line is counted in it.
Result<Config, ConfigError> read_tree(const Node& tree, std::string_view text) {
  auto config = read_config_toml(tree);
  if (!config) return Err{ConfigError::read(config.error(), text)};
  return std::move(config).value();
}

}  // namespace

Result<Config, ConfigError> parse_strict(std::string_view text) {
  auto tree = versioned_value(text);
  if (!tree) return Err{std::move(tree).error()};
  // This test comes before the dotted-key one, so a document with both faults gets the shift
  // message.
  if (has_shift_without_preset(tree.value()))
    return Err{ConfigError::parse_message("shift needs shift_preset", ConfigError::Cause::ShiftWithoutPreset)};
  if (auto line = dotted_key_line(text)) {
    return Err{ConfigError::parse_message(str_cat(
        {"line ", std::to_string(*line), ": a dotted key; the device reads every table from its own [header] (E03)"}))};
  }
  // Nothing above changed the tree, so it serves as the fresh one.
  Node& root = tree.value();
  fold_renamed(root);
  return read_tree(root, text);
}

Result<LenientRead, ConfigError> parse_lenient(std::string_view text) {
  auto tree = versioned_value(text);
  if (!tree) return Err{std::move(tree).error()};
  Node& root = tree.value();
  fold_renamed(root);
  fold_solid_ground(root);
  fold_idle_brightness(root);
  // The notices are lost if the read below fails, since the error is returned alone.
  std::vector<Issue> notices = strip_legacy(root);
  auto config = read_tree(root, text);
  if (!config) return Err{std::move(config).error()};
  // parse_strict has no such step, so the two readers can give different pots for the same
  // document.
  for (Preset& preset : config.value().preset) {
    for (PotMap& pot : preset.pot) pot = pot.normalised();
  }
  return LenientRead{std::move(config).value(), std::move(notices)};
}

Result<Config, ConfigError> parse(std::string_view text) {
  auto read = parse_lenient(text);
  if (!read) return Err{std::move(read).error()};
  return std::move(read.value().config);
}

Result<std::string, ConfigError> to_toml(const Config& config) {
  auto compact = compact_value(config);
  if (!compact) return Err{std::move(compact).error()};
  return encoding::print_toml(compact.value());
}

}  // namespace korven::config
