#include "config/compact.hpp"

#include <algorithm>

#include "config/config_toml.hpp"

namespace korven::config {

using encoding::Node;

namespace {

bool is_protected(std::string_view key) { return key == "id" || key == "index" || key == "schema_version"; }

std::vector<std::string> key_names(const Node& table) {
  std::vector<std::string> names;
  names.reserve(table.entries().size());
  for (const auto& e : table.entries()) names.push_back(e.key);
  return names;
}

bool all_tables(const Node& array) {
  if (array.items().empty()) return false;
  for (const Node& item : array.items()) {
    if (!item.is_table()) return false;
  }
  return true;
}

template <typename R>
Comparator same_as(const R& reference) {
  return [&reference](const Node& candidate) {
    auto read = encoding::read<R>(candidate, encoding::kConfigToml);
    return read.ok() && read.value() == reference;
  };
}

// The unit reads a missing idle brightness as the brightness, where the app's reader takes 20: the key
// may only go when both readings agree.
Comparator same_led(const LedSection& reference) {
  return [&reference](const Node& candidate) {
    if (!candidate.find("idle_brightness") && reference.idle_brightness != reference.brightness) return false;
    auto read = encoding::read<LedSection>(candidate, encoding::kConfigToml);
    return read.ok() && read.value() == reference;
  };
}

// Pairs the table elements of table[key] with the records, in order, and prunes each pair.
template <typename R, typename Prune>
void prune_elements(Node& table, std::string_view key, const std::vector<R>& records, Prune prune_one) {
  Node* array = table.find(key);
  if (!array || !array->is_array()) return;
  std::size_t r = 0;
  for (Node& element : array->items()) {
    if (r == records.size()) break;
    if (!element.is_table()) continue;
    prune_one(element, records[r++]);
  }
}

// Takes `key` out of `holder` (the table itself or a table inside it) and keeps it out when the comparator
// still accepts the whole table; otherwise puts it back where it stood. The same as trying a copy.
bool try_without(Node& table, Node& holder, std::string_view key, const Comparator& same) {
  auto& entries = holder.entries();
  auto at = std::find_if(entries.begin(), entries.end(), [&](const encoding::Entry& e) { return e.key == key; });
  if (at == entries.end()) return false;
  const auto index = at - entries.begin();
  encoding::Entry kept = std::move(*at);
  entries.erase(at);
  if (same(table)) return true;
  entries.insert(entries.begin() + index, std::move(kept));
  return false;
}

// The root's own keys, each dropped when the document without it still reads as the configuration.
// The record reader takes each key on its own, so the document without `name` reads as the current
// document's reading with that one field at its absent value: one whole read instead of one per key.
void prune_root(Node& root, const Config& config) {
  auto current = encoding::read<Config>(root, encoding::kConfigToml);
  Node bare = Node::table();
  bare.put("schema_version", Node::integer(ConfigError::kSupportedVersion));
  auto absent = encoding::read<Config>(bare, encoding::kConfigToml);
  if (!current || !absent) {
    const auto same_config = same_as(config);
    for (const std::string& name : key_names(root)) try_without(root, root, name, same_config);
    return;
  }
  for (const std::string& name : key_names(root)) {
    Config trial = current.value();
    bool removable = false;
    std::apply(
        [&](const auto&... field) {
          ((field.key == name && field.absent != encoding::Absent::Required
                ? (trial.*(field.member) = absent.value().*(field.member), removable = true)
                : false),
           ...);
        },
        encoding::Describe<Config>::fields);
    if (removable && trial == config) {
      drop_key(root, name);
      current.value() = std::move(trial);
    }
  }
}

}  // namespace

bool drop_key(Node& table, std::string_view key) { return table.remove(key); }

void prune(Node& table, const Comparator& same) {
  const std::vector<std::string> names = key_names(table);
  for (const std::string& name : names) {
    Node* value = table.find(name);
    if (!value) continue;
    if (value->is_table()) {
      for (const std::string& inner : key_names(*value)) try_without(table, *table.find(name), inner, same);
    } else if (value->is_array() && all_tables(*value)) {
      const std::size_t count = value->items().size();
      for (std::size_t j = 0; j < count; ++j) {
        for (const std::string& inner : key_names(table.find(name)->items()[j])) {
          if (!is_protected(inner)) try_without(table, table.find(name)->items()[j], inner, same);
        }
      }
    }
  }
  for (const std::string& name : names) {
    if (!is_protected(name)) try_without(table, table, name, same);
  }
}

void prune_preset(Node& table, const Preset& preset) {
  prune_elements(table, "fader", preset.fader, [](Node& t, const FaderMap& f) { prune_typed(t, f); });
  prune_elements(table, "pot", preset.pot, [](Node& t, const PotMap& k) {
    const PotMap reference = k.normalised();
    prune(t, [&reference](const Node& candidate) {
      auto read = encoding::read<PotMap>(candidate, encoding::kConfigToml);
      return read.ok() && read.value().normalised() == reference;
    });
  });
  prune_elements(table, "key", preset.key, [](Node& t, const KeyMap& k) { prune_typed(t, k); });
  try_without(table, table, "name", same_as(preset));
}

void prune_presets(Node& root, const std::vector<Preset>& presets) {
  prune_elements(root, "preset", presets, [](Node& t, const Preset& p) { prune_preset(t, p); });
}

Result<Node, ConfigError> compact_value(const Config& config) {
  Node root = encoding::write_node(config);
  auto section = [&root](std::string_view name, const Comparator& same) {
    if (Node* t = root.find(name); t && t->is_table()) prune(*t, same);
  };
  section("device", same_as(config.device));
  section("usb", same_as(config.usb));
  section("midi", same_as(config.midi));
  section("led", same_led(config.led));
  section("oled", same_as(config.oled));
  section("osc", same_as(config.osc));
  section("calibration", same_as(config.calibration));
  prune_presets(root, config.preset);

  prune_root(root, config);
  return root;
}

}  // namespace korven::config
