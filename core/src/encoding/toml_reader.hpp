#pragma once
// TOML text into the ordered tree: tables keep their keys in document order (a table under a header counts
// where its first header stands), every key and value keeps its byte span, date-times keep their TOML text.
#include <string_view>

#include "encoding/node.hpp"
#include "encoding/read_error.hpp"
#include "util/result.hpp"

namespace korven::encoding {

// A syntax error comes back with the parser's message and the span where it stopped; show() it with the
// text for the "TOML parse error at line L, column C" display. The root table's span is the empty range at
// the start of the text.
Result<Node, ReadError> parse_toml(std::string_view text);

}  // namespace korven::encoding
