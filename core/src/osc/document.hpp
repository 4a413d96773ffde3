#pragma once
// The mapping document "osc-mapping.toml" as text and as JSON, and how bindings move between it and preset
// files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/node.hpp"
#include "encoding/read_error.hpp"
#include "osc/mapping.hpp"
#include "util/result.hpp"

namespace korven::osc {

// Reads the whole document; the refusal keeps its position, so error.show(text) gives the
// "TOML parse error at line L, column C" display. Runs no checks (validate does).
Result<MappingSet, encoding::ReadError> parse(std::string_view text);
// The document in its one layout; it cannot fail.
std::string to_toml(const MappingSet& m);

// The mapping as compact JSON text for the page, and read from the page's JSON value (message-only refusals).
std::string to_json_text(const MappingSet& m);
Result<MappingSet, encoding::ReadError> read_json_text(std::string_view json);

// Bindings in preset files: read from the tree under the file's `binding` key (the configuration documents'
// dialect: date-times as text, no positions, surplus array elements refused) and written as its value.
Result<std::vector<Binding>, encoding::ReadError> read_preset_file_bindings_toml(const encoding::Node& value);
encoding::Node write_preset_file_bindings_toml(const std::vector<Binding>& bindings);

// Copies of the bindings whose preset is none or `preset`, in document order.
std::vector<Binding> bindings_for_preset(const MappingSet& m, std::uint8_t preset);

struct MergeCounts {
  std::size_t merged = 0;
  std::size_t skipped = 0;
  bool operator==(const MergeCounts&) const = default;
};
// Merges a preset file's bindings into the document: with a destination preset, preset-bound bindings move
// to it when the file names at most one preset and are skipped otherwise; kept bindings replace the
// document's bindings of the same source and preset and are appended in their order.
MergeCounts merge_preset_bindings(MappingSet& m, std::vector<Binding> incoming, std::optional<std::uint8_t> destination);

}  // namespace korven::osc
