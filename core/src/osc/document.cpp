/*
 * Converts a mapping to and from TOML and JSON through the shared encoding layer, and selects or
 * merges its bindings by preset. None of these functions runs the mapping checks, so a document
 * that reads well may still break their rules.
 */
#include "osc/document.hpp"

#include <algorithm>
#include <set>

#include "encoding/json.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"
#include "osc/mapping_describe.hpp"

namespace korven::osc {

using encoding::kConfigToml;
using encoding::kMappingToml;
using encoding::Node;
using encoding::ReadError;

Result<MappingSet, ReadError> parse(std::string_view text) {
  return encoding::read_toml_text<MappingSet>(text, kMappingToml);
}

std::string to_toml(const MappingSet& m) { return encoding::print_toml(encoding::write_node(m)); }

std::string to_json_text(const MappingSet& m) { return encoding::to_json_text(m); }

Result<MappingSet, ReadError> read_json_text(std::string_view json) {
  auto v = encoding::parse_json(json);
  if (!v) return Err{std::move(v).error()};
  return encoding::read_json<MappingSet>(v.value());
}

Result<std::vector<Binding>, ReadError> read_preset_file_bindings_toml(const Node& value) {
  return encoding::read_value<encoding::List<encoding::Rec<Binding>>>(value, kConfigToml);
}

Node write_preset_file_bindings_toml(const std::vector<Binding>& bindings) {
  return encoding::List<encoding::Rec<Binding>>{}.write(bindings);
}

std::vector<Binding> bindings_for_preset(const MappingSet& m, std::uint8_t preset) {
  std::vector<Binding> out;
  // A binding without a preset belongs to all of them; document order is kept.
  for (const Binding& b : m.binding)
    if (!b.preset || *b.preset == preset) out.push_back(b);
  return out;
}

// With a destination, bindings that name a preset are moved to it only if they all name the same
// one. For destination 3, presets 1 and 2 together are skipped, while bindings without a preset
// are kept as they are.
MergeCounts merge_preset_bindings(MappingSet& m, std::vector<Binding> incoming, std::optional<std::uint8_t> destination) {
  std::set<std::uint8_t> presets;
  for (const Binding& b : incoming)
    if (b.preset) presets.insert(*b.preset);
  const bool single = presets.size() < 2;

  MergeCounts counts;
  std::vector<Binding> kept;
  for (Binding& b : incoming) {
    if (destination && b.preset) {
      if (!single) {
        ++counts.skipped;
        continue;
      }
      b.preset = destination;
    }
    kept.push_back(std::move(b));
  }
  // Compares against the presets after the move, so the bindings replaced are those of the
  // destination.
  auto same_identity = [&kept](const Binding& d) {
    return std::any_of(kept.begin(), kept.end(),
                       [&d](const Binding& k) { return k.source == d.source && k.preset == d.preset; });
  };
  // Must come before the append, or the new bindings would match themselves and be erased.
  std::erase_if(m.binding, same_identity);
  counts.merged = kept.size();
  for (Binding& b : kept) m.binding.push_back(std::move(b));
  return counts;
}

}  // namespace korven::osc
