#pragma once
// The first steps of reading config.toml, shared by the strict and the lenient reader.
#include <cstddef>
#include <optional>
#include <string_view>

#include "config/config_error.hpp"
#include "encoding/node.hpp"
#include "util/result.hpp"

namespace korven::config {

// The tree of a document that parses, holds no NUL and has schema_version 1; the first fault otherwise.
Result<encoding::Node, ConfigError> versioned_value(std::string_view text);

// Whether any string of the tree, a key included, holds U+0000.
bool has_nul(const encoding::Node& tree);

// The first line (from 1) that assigns a dotted key, by a plain scan of the text that knows nothing
// of quoting: the unit reads every table from its own header.
std::optional<std::size_t> dotted_key_line(std::string_view text);

}  // namespace korven::config
