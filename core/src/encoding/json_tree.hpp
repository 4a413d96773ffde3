#pragma once
// JSON text to the tree through the parser's event interface, so that members keep their document order and
// a repeated key stays repeated (a parsed nlohmann::json keeps only the last of them). Records whose readers
// must see every key as written (the inspection history, the inspection draft) are read from this tree.
#include <string_view>

#include "encoding/node.hpp"
#include "encoding/read_error.hpp"
#include "util/result.hpp"

namespace korven::encoding {

// One JSON value with optional whitespace around it. Integers come out as integers (non-negative ones as
// unsigned_integer), numbers with a fraction or an exponent as floats. A syntax error, text after the value
// or a string that is not valid UTF-8 is refused with the parser's message.
Result<Node, ReadError> parse_json_tree(std::string_view text);

}  // namespace korven::encoding
