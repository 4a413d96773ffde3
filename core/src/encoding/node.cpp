/*
 * Builds, edits and compares the nodes of the tree. Each factory starts from a null node, then
 * sets the kind and the matching payload. The scalar payloads share one union, so the kind decides
 * which of them may be read, and operator== checks it first. Table lookups and edits scan the
 * entries from the front, which keeps their order.
 */
#include "encoding/node.hpp"

#include <cstring>

namespace korven::encoding {

Node Node::boolean(bool v) {
  Node n;
  n.kind_ = Kind::Bool;
  n.b_ = v;
  return n;
}

Node Node::integer(std::int64_t v) {
  Node n;
  n.kind_ = Kind::Int;
  n.i_ = v;
  return n;
}

Node Node::unsigned_integer(std::uint64_t v) {
  // Equality compares kinds first, so a value must have just one integer kind: 9223372036854775807
  // becomes Int, and UInt starts at 9223372036854775808.
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(v));
  Node n;
  n.kind_ = Kind::UInt;
  n.u_ = v;
  return n;
}

Node Node::floating(double v) {
  Node n;
  n.kind_ = Kind::Float;
  n.f_ = v;
  return n;
}

Node Node::single(float v) {
  Node n = floating(static_cast<double>(v));
  n.single_ = true;
  return n;
}

Node Node::string(std::string v) {
  Node n;
  n.kind_ = Kind::String;
  n.str_ = std::move(v);
  return n;
}

Node Node::date_time(std::string text) {
  Node n;
  n.kind_ = Kind::DateTime;
  n.str_ = std::move(text);
  return n;
}

Node Node::array(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::Array;
  n.items_ = std::move(items);
  return n;
}

Node Node::table(std::vector<Entry> entries) {
  Node n;
  n.kind_ = Kind::Table;
  n.entries_ = std::move(entries);
  return n;
}

// With repeated keys the first entry wins, whereas converting the tree to an nlohmann value keeps
// the last.
const Node* Node::find(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

Node* Node::find(std::string_view key) {
  for (Entry& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

// The reference points into the entry vector, so a later put or remove on this node may leave it
// dangling.
Node& Node::put(std::string key, Node value) {
  entries_.push_back(Entry{std::move(key), Span{}, std::move(value)});
  return entries_.back().value;
}

bool Node::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      // Only the first match goes; later entries shift down, so pointers obtained from find to
      // them no longer hold.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool Node::operator==(const Node& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return b_ == o.b_;
    case Kind::Int: return i_ == o.i_;
    case Kind::UInt: return u_ == o.u_;
    // The second test is for 0.0 and -0.0, which are equal but differ in their sign bit.
    case Kind::Float:
      // NaN equals NaN here: a tree compares equal to its own copy.
      return std::memcmp(&f_, &o.f_, sizeof f_) == 0 || f_ == o.f_;
    case Kind::String:
    case Kind::DateTime: return str_ == o.str_;
    case Kind::Array: return items_ == o.items_;
    case Kind::Table: return entries_ == o.entries_;
  }
  return false;
}

std::string_view kind_name(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "boolean";
    case Node::Kind::Int:
    case Node::Kind::UInt: return "integer";
    case Node::Kind::Float: return "float";
    case Node::Kind::String: return "string";
    case Node::Kind::DateTime: return "datetime";
    case Node::Kind::Array: return "array";
    case Node::Kind::Table: return "table";
  }
  return "";
}

}  // namespace korven::encoding
