#pragma once
// The ordered value tree every document and value passes through: TOML text is read into it, JSON values are
// converted into it, records are read from it and written into it, and the printers turn it into text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korven::encoding {

// Byte offsets [begin, end) into the text a node came from; nodes built in memory have none.
struct Span {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t begin = kNone;
  std::uint32_t end = kNone;

  bool known() const { return begin != kNone; }
  bool operator==(const Span&) const = default;
};

class Node;

struct Entry;

class Node {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, DateTime, Array, Table };

  // Declared here, defined after Entry: a vector of an incomplete type cannot be destroyed or copied yet,
  // and some standard libraries check that as soon as the class is complete.
  Node();
  ~Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;

  static Node null();
  static Node boolean(bool v);
  static Node integer(std::int64_t v);
  // JSON's non-negative integers beyond the signed range; small values stay signed so trees compare equal.
  static Node unsigned_integer(std::uint64_t v);
  static Node floating(double v);
  // A float that came from a single-precision field: the JSON text writer prints its own shortest digits.
  static Node single(float v);
  static Node string(std::string v);
  // A TOML date, time or date-time, held as its normalised TOML text.
  static Node date_time(std::string text);
  static Node array(std::vector<Node> items = {});
  static Node table();
  static Node table(std::vector<Entry> entries);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_integer() const { return kind_ == Kind::Int || kind_ == Kind::UInt; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_date_time() const { return kind_ == Kind::DateTime; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_table() const { return kind_ == Kind::Table; }

  bool as_bool() const { return b_; }
  std::int64_t as_int() const { return i_; }
  std::uint64_t as_uint() const { return u_; }
  double as_float() const { return f_; }
  bool is_single() const { return single_; }
  // Text of a string or a date-time.
  const std::string& text() const { return str_; }
  std::string& text() { return str_; }

  const std::vector<Node>& items() const { return items_; }
  std::vector<Node>& items() { return items_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

  // Table lookup by exact key; null when absent.
  const Node* find(std::string_view key) const;
  Node* find(std::string_view key);
  // Appends an entry (the caller keeps keys unique) and returns its value.
  Node& put(std::string key, Node value);
  // Removes the entry under key; false when there was none.
  bool remove(std::string_view key);
  void push(Node value) { items_.push_back(std::move(value)); }

  bool is_inline() const { return inline_; }
  void set_inline(bool v) { inline_ = v; }
  Span span() const { return span_; }
  void set_span(Span s) { span_ = s; }

  // Equal content and order; spans, the inline flag and the single-precision mark do not count. A signed
  // and an unsigned integer of the same value are equal.
  bool operator==(const Node& other) const;

 private:
  Kind kind_ = Kind::Null;
  bool inline_ = false;
  bool single_ = false;
  Span span_;
  union {
    bool b_;
    std::int64_t i_;
    std::uint64_t u_;
    double f_ = 0;
  };
  std::string str_;
  std::vector<Node> items_;
  std::vector<Entry> entries_;
};

struct Entry {
  std::string key;
  Span key_span;
  Node value;

  bool operator==(const Entry& o) const { return key == o.key && value == o.value; }
};

inline Node::Node() = default;
inline Node::~Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node Node::null() { return Node(); }
inline Node Node::table() { return table(std::vector<Entry>{}); }

// The name the refusals and the printer use for a node's kind: "string", "integer", "float", "boolean",
// "datetime", "array", "table", "null".
std::string_view kind_name(const Node& n);

}  // namespace korven::encoding
