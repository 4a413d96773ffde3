#pragma once
// Compaction by trial deletion: a key goes when the table without it still reads back as the record it
// was written from. The readers' own defaults decide; there is no separate table of defaults.
#include <functional>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/config_error.hpp"
#include "config/config_toml.hpp"
#include "encoding/node.hpp"
#include "util/result.hpp"

namespace korven::config {

// Whether a candidate table still means the record it was written from.
using Comparator = std::function<bool(const encoding::Node&)>;

// Removes key when present; the remaining keys keep their order.
bool drop_key(encoding::Node& table, std::string_view key);

// Removes what the comparator allows: keys of inner tables and of the tables in arrays, then the
// table's own keys. "id", "index" and "schema_version" are never tried, except inside inner tables.
void prune(encoding::Node& table, const Comparator& same);

// prune with the comparator that reads a candidate as R and compares it with the reference.
template <typename R>
void prune_typed(encoding::Node& table, const R& reference) {
  prune(table, [&reference](const encoding::Node& candidate) {
    auto read = encoding::read<R>(candidate, encoding::kConfigToml);
    return read.ok() && read.value() == reference;
  });
}

void prune_preset(encoding::Node& table, const Preset& preset);
// The presets of a presets-only document; schema_version and binding stay.
void prune_presets(encoding::Node& root, const std::vector<Preset>& presets);

// The whole configuration as the smallest table that reads back equal.
Result<encoding::Node, ConfigError> compact_value(const Config& config);

}  // namespace korven::config
