#pragma once
// JSON values (nlohmann::json) to and from the tree. Objects come out with their members in ascending byte
// order of the names, which is the order the JSON reading of records walks them in.
#include <nlohmann/json.hpp>

#include "encoding/describe.hpp"
#include "encoding/node.hpp"

namespace korven::encoding {

Node from_json(const nlohmann::json& value);
// Non-finite floats become null.
nlohmann::json to_json_value(const Node& n);

// Members in the tree's order (declaration order for written records): command answers keep it.
nlohmann::ordered_json to_ordered_json(const Node& n);

// Parses JSON text without exceptions; a syntax error is refused with one fixed message.
Result<nlohmann::json, ReadError> parse_json(std::string_view text);

template <Described R>
Result<R, ReadError> read_json(const nlohmann::json& value) {
  return read<R>(from_json(value), kJson);
}

template <Described R>
nlohmann::json to_json_value(const R& r) {
  return to_json_value(write_node(r));
}

template <Described R>
nlohmann::ordered_json to_ordered_json(const R& r) {
  return to_ordered_json(write_node(r));
}

}  // namespace korven::encoding
