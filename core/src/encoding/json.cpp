/*
 * Converts between nlohmann's JSON values and the Node tree by recursion in both directions, and
 * parses text into a JSON value. One template, node_json, stands behind both writers, so the
 * sorted and the ordered result follow the same rules. Neither conversion limits its own depth;
 * parse_json bounds the nesting of a text before parsing it.
 */
#include "encoding/json.hpp"

#include "encoding/nesting.hpp"

namespace korven::encoding {

Node from_json(const nlohmann::json& v) {
  switch (v.type()) {
    // The tree has no counterpart for discarded or binary values, so they read as null.
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary: return Node::null();
    case nlohmann::json::value_t::boolean: return Node::boolean(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return Node::integer(v.get<std::int64_t>());
    // The parser gives non-negative integers this type; Node::unsigned_integer turns those within
    // the signed range into Int, so a parsed 5 equals Node::integer(5).
    case nlohmann::json::value_t::number_unsigned: return Node::unsigned_integer(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return Node::floating(v.get<double>());
    case nlohmann::json::value_t::string: return Node::string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      std::vector<Node> items;
      items.reserve(v.size());
      for (const auto& e : v) items.push_back(from_json(e));
      return Node::array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Entry> entries;
      entries.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) entries.push_back(Entry{it.key(), Span{}, from_json(it.value())});
      return Node::table(std::move(entries));
    }
  }
  return Node::null();
}

namespace {

// Either JSON type: members keep the tree's order only where the type keeps insertion order.
template <typename Json>
Json node_json(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return n.as_bool();
    case Node::Kind::Int: return n.as_int();
    case Node::Kind::UInt: return n.as_uint();
    case Node::Kind::Float:
      if (!std::isfinite(n.as_float())) return nullptr;
      return n.as_float();
    case Node::Kind::String:
    // The DateTime kind is lost here: from_json reads the text back as String.
    case Node::Kind::DateTime: return n.text();
    case Node::Kind::Array: {
      Json a = Json::array();
      for (const Node& e : n.items()) a.push_back(node_json<Json>(e));
      return a;
    }
    case Node::Kind::Table: {
      Json o = Json::object();
      // A repeated key overwrites the earlier value: entries a=1, b=2, a=3 leave a as 3, and in
      // ordered_json a keeps its first place.
      for (const Entry& e : n.entries()) o[e.key] = node_json<Json>(e.value);
      return o;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json to_json_value(const Node& n) {
  return node_json<nlohmann::json>(n);
}

nlohmann::ordered_json to_ordered_json(const Node& n) {
  return node_json<nlohmann::ordered_json>(n);
}

Result<nlohmann::json, ReadError> parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the text, so "{}\0anything" would pass as "{}".
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    auto at = static_cast<std::uint32_t>(nul);
    return Err{ReadError{"the text is not valid JSON: a NUL byte at offset " + std::to_string(nul), {}, Span{at, at + 1}}};
  }
  if (too_deep_json(text)) {
    return Err{ReadError{"the JSON text nests deeper than 128 levels", {}, Span{}}};
  }
  // The null argument means no callback and false means no exceptions: a syntax error comes back
  // as a discarded value, which has to be tested before use.
  nlohmann::json v = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return Err{ReadError{"the text is not valid JSON", {}, Span{}}};
  return v;
}

}  // namespace korven::encoding
