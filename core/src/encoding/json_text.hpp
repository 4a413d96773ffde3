#pragma once
// Compact JSON text of a tree, keys in the tree's order (declaration order for written records).
#include <string>

#include "encoding/node.hpp"

namespace korven::encoding {

// No blanks or line breaks; a single-precision float in its own shortest digits and a double in its own,
// ".0" on whole values, non-finite floats as null; strings with \" \\ \b \t \n \f \r and \u00xx escapes.
std::string json_text(const Node& n);
void append_json_text(std::string& out, const Node& n);
// A text as a JSON string literal.
void append_json_string(std::string& out, std::string_view s);

}  // namespace korven::encoding
