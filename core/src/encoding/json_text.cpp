/*
 * Prints a Node tree straight to JSON text, with no nlohmann value in between. append_json_text
 * walks the tree by recursion and appends to the caller's string, keeping what it already holds.
 * Strings, keys and date-times go through append_json_string, so they are quoted alike.
 */
#include "encoding/json_text.hpp"

#include <cmath>

#include "encoding/text_forms.hpp"

namespace korven::encoding {

void append_json_string(std::string& out, std::string_view s) {
  append_quoted(out, s, Quoting::Json);
}

void append_json_text(std::string& out, const Node& n) {
  switch (n.kind()) {
    case Node::Kind::Null: out += "null"; break;
    case Node::Kind::Bool: out += n.as_bool() ? "true" : "false"; break;
    case Node::Kind::Int: out += std::to_string(n.as_int()); break;
    case Node::Kind::UInt: out += std::to_string(n.as_uint()); break;
    case Node::Kind::Float:
      // A single is narrowed back to float before printing: 0.1f is stored as the double
      // 0.10000000149011612, and those longer digits would come out otherwise.
      if (!std::isfinite(n.as_float()))
        out += "null";
      else
        out += n.is_single() ? float_text(static_cast<float>(n.as_float())) : float_text(n.as_float());
      break;
    case Node::Kind::String:
    case Node::Kind::DateTime: append_json_string(out, n.text()); break;
    case Node::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Node& e : n.items()) {
        if (!first) out += ',';
        first = false;
        append_json_text(out, e);
      }
      out += ']';
      break;
    }
    case Node::Kind::Table: {
      out += '{';
      bool first = true;
      // Entries are printed as they stand, so a repeated key appears twice.
      for (const Entry& e : n.entries()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, e.key);
        out += ':';
        append_json_text(out, e.value);
      }
      out += '}';
      break;
    }
  }
}

std::string json_text(const Node& n) {
  std::string out;
  append_json_text(out, n);
  return out;
}

}  // namespace korven::encoding
