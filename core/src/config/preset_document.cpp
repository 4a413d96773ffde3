/*
 * Recognises TOML texts that hold presets but no other settings, writes such documents, and
 * measures a document's length against the device's capacity. Both readers strip byte order marks,
 * parse the text and judge only the top-level keys and the number of presets; what a preset
 * contains is not looked at.
 */
#include "config/preset_document.hpp"

#include "config/compact.hpp"
#include "config/config_toml.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"
#include "util/str_cat.hpp"

namespace korven::config {
namespace {

std::string_view without_byte_order_marks(std::string_view text) {
  // Repeated marks all go. `substr` clamps to the text's length, so a text shorter than the mark
  // just fails to match.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

bool only_preset_keys(const encoding::Node& root) {
  for (const auto& e : root.entries()) {
    if (e.key != "preset" && e.key != "binding" && e.key != "schema_version") return false;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> preset_document(std::string_view text) {
  auto tree = encoding::parse_toml(without_byte_order_marks(text));
  if (!tree) return std::nullopt;
  const encoding::Node& root = tree.value();
  const encoding::Node* presets = root.find("preset");
  if (!presets || !presets->is_array() || !only_preset_keys(root)) return std::nullopt;
  const std::size_t n = presets->items().size();
  // A lone preset is enough; with none or several, a top-level `binding` must be there too. Three
  // presets without it give none.
  if (n == 1 || root.find("binding")) return n;
  return std::nullopt;
}

std::optional<std::string> preset_slot_refusal(std::string_view text) {
  auto tree = encoding::parse_toml(without_byte_order_marks(text));
  if (!tree) return std::nullopt;
  const encoding::Node& root = tree.value();
  if (!only_preset_keys(root)) {
    return std::string("This is a file of the whole configuration. Load it under Whole configuration.");
  }
  const encoding::Node* presets = root.find("preset");
  // A missing or non-array `preset` counts as 0 and gets the same refusal as too many.
  const std::size_t n = presets && presets->is_array() ? presets->items().size() : 0;
  if (n == 1) return std::nullopt;
  return str_cat({"This file holds ", std::to_string(n), " presets. Load it under All presets."});
}

Result<std::string, ConfigError> presets_document_to_toml(const PresetFile& file, const std::vector<Preset>& presets) {
  encoding::Node root = encoding::write_node(file);
  // Pruning works on the tree, so it has to come before printing.
  prune_presets(root, presets);
  return encoding::print_toml(root);
}

std::optional<Issue> size_issue(std::uint64_t length, std::uint64_t capacity) {
  // Keeps the unsigned subtraction from wrapping: a capacity of 4096 allows 3072, one of 1000
  // allows 0.
  const std::uint64_t allowed = capacity > kDeviceReserveBytes ? capacity - kDeviceReserveBytes : 0;
  if (capacity == 0 || length <= allowed) return std::nullopt;
  return Issue::make("H02", "",
                     str_cat({"The settings come to ", std::to_string(length), " bytes; the device keeps ",
                              std::to_string(capacity), ", of which ", std::to_string(kDeviceReserveBytes),
                              " stay free for its own calibration and panel changes, so at most ",
                              std::to_string(allowed),
                              ". Remove extra messages, key colours or feedback rules, or reset presets you do not "
                              "use."}));
}

}  // namespace korven::config
