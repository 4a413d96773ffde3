#pragma once
// The tree as a TOML document in the one layout every document of the system uses: a header for every table
// and every element of an array of tables, key lines before sub-tables, arrays of two or more values one
// element per line, basic strings only, floats in their shortest round-trip digits, a final line feed.
#include <string>

#include "encoding/node.hpp"

namespace korven::encoding {

// Prints a root table. Never writes a dotted key; an inline table is written under its own header. A table
// that holds only tables and arrays of tables gets no header of its own (an empty one does), an element of
// an array of tables always does. One empty line stands before every header but the document's first line.
// Null values have no TOML form and are left out. Floats whose plain digits would run past 64 characters are
// written with an exponent, which TOML readers accept and which keeps them readable back.
std::string print_toml(const Node& root);

// One value as it stands after "key = " (arrays inline, tables as inline tables): for messages and tests.
std::string toml_value_text(const Node& value);

// A key bare when it is ASCII letters, digits, "_" and "-" only, else as a basic string ("" for the empty key).
std::string toml_key_text(std::string_view key);

}  // namespace korven::encoding
