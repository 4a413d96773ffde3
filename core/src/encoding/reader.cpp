/*
 * Reads a tree of nodes into records and stops at the first refusal, which is left in the ReadCtx.
 * read_record chooses the table or array form and hands each value to the read function of its
 * field, so nested records can come back through the same path. The scalar and word readers check
 * a single node against the policy's dialect. A failure travels outwards as a plain false, and
 * each table form it passes puts its own key in front of the error's path.
 */
#include "encoding/reader.hpp"

#include <array>
#include <cmath>

#include "encoding/text_forms.hpp"

namespace korven::encoding {
namespace {

// The key under which the mapping document's reader sees a date-time found where a table belongs.
constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

bool is_mapping(const ReadCtx& cx) { return cx.policy().dialect == Policy::Dialect::MappingToml; }
bool is_json(const ReadCtx& cx) { return cx.policy().dialect == Policy::Dialect::Json; }

}  // namespace

bool ReadCtx::fail(std::string message, const Node& at) { return fail(std::move(message), at.span()); }

bool ReadCtx::fail(std::string message, Span at) { return fail(ReadError::Fault::Other, std::move(message), at); }

bool ReadCtx::fail(std::string message) { return fail(std::move(message), Span{}); }

// The other overloads end up here. The path starts empty because field_failed adds the keys
// afterwards, one per level, while the failure is on its way out. A known span is dropped unless
// the policy keeps spans.
bool ReadCtx::fail(ReadError::Fault fault, std::string message, Span at) {
  error_.message = std::move(message);
  error_.path.clear();
  error_.span = policy_.keep_spans ? at : Span{};
  error_.fault = fault;
  return false;
}

bool ReadCtx::invalid_type(const Node& n, std::string_view expected) {
  return fail("invalid type: " + found(n) + ", expected " + std::string(expected), n);
}

std::string ReadCtx::found(const Node& n) const {
  switch (n.kind()) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return std::string("boolean `") + (n.as_bool() ? "true" : "false") + "`";
    case Node::Kind::Int: return "integer `" + std::to_string(n.as_int()) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(n.as_uint()) + "`";
    case Node::Kind::Float: return "floating point `" + float_text(n.as_float()) + "`";
    case Node::Kind::String: return "string " + debug_string(n.text());
    case Node::Kind::DateTime:
      // The mapping dialect treats a date-time as a table, so it is described as one; read_record
      // and refuse_not_word follow the same view.
      return policy_.dialect == Policy::Dialect::MappingToml ? "map" : "string " + debug_string(n.text());
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Table: return "map";
  }
  return "";
}

bool read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out,
                 ReadCtx& cx) {
  if (n.kind() == Node::Kind::Int && n.as_int() >= min && n.as_int() <= max) {
    out = n.as_int();
    return true;
  }
  // An integer of either kind that did not fit is a wrong value, not a wrong type. A UInt node
  // always lands here, even when its number would lie within the range.
  if (n.is_integer()) return cx.fail("invalid value: " + cx.found(n) + ", expected " + std::string(expected), n);
  return cx.invalid_type(n, expected);
}

bool read_unsigned(const Node& n, std::uint64_t max, std::string_view expected, std::uint64_t& out, ReadCtx& cx) {
  // The sign is checked before the cast: -1 would otherwise turn into the largest 64-bit value and
  // pass when max is that large.
  if (n.kind() == Node::Kind::Int && n.as_int() >= 0 && static_cast<std::uint64_t>(n.as_int()) <= max) {
    out = static_cast<std::uint64_t>(n.as_int());
    return true;
  }
  if (n.kind() == Node::Kind::UInt && n.as_uint() <= max) {
    out = n.as_uint();
    return true;
  }
  if (n.is_integer()) return cx.fail("invalid value: " + cx.found(n) + ", expected " + std::string(expected), n);
  return cx.invalid_type(n, expected);
}

bool read_bool(const Node& n, bool& out, ReadCtx& cx) {
  if (!n.is_bool()) return cx.invalid_type(n, "a boolean");
  out = n.as_bool();
  return true;
}

bool read_text(const Node& n, std::string& out, ReadCtx& cx) {
  if (n.is_string() || (n.is_date_time() && cx.policy().dialect == Policy::Dialect::ConfigToml)) {
    out = n.text();
    return true;
  }
  return cx.invalid_type(n, "a string");
}

bool read_f32(const Node& n, float& out, ReadCtx& cx) {
  switch (n.kind()) {
    case Node::Kind::Float: out = static_cast<float>(n.as_float()); return true;
    case Node::Kind::Int: out = static_cast<float>(n.as_int()); return true;
    case Node::Kind::UInt: out = static_cast<float>(n.as_uint()); return true;
    default: return cx.invalid_type(n, "f32");
  }
}

bool check_sequence(const Node& n, ReadCtx& cx) {
  if (n.is_array()) return true;
  return cx.invalid_type(n, "a sequence");
}

bool match_word(std::string_view text, std::span<const std::string_view> words, std::size_t& index, Span at,
                ReadCtx& cx) {
  // The comparison is exact, case included. index is left untouched when no word matches.
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] == text) {
      index = k;
      return true;
    }
  }
  return cx.fail(ReadError::Fault::UnknownVariant,
                 "unknown variant `" + std::string(text) + "`, expected " +
                     name_list(std::vector<std::string_view>(words.begin(), words.end())),
                 at);
}

bool read_one_entry(const Node& n, std::span<const std::string_view> words, std::size_t& index, const Node*& value,
                    ReadCtx& cx) {
  const auto& entries = n.entries();
  // JSON has one message for both no entry and several, while the TOML dialects tell the two cases
  // apart. Past these checks entries[0] exists and is the only entry.
  if (is_json(cx)) {
    if (entries.size() != 1) return cx.fail("invalid value: map, expected map with a single key", n);
  } else if (entries.empty()) {
    return cx.fail("wanted exactly 1 element, found 0 elements", n);
  } else if (entries.size() > 1) {
    return cx.fail("wanted exactly 1 element, more than 1 element", n);
  }
  if (!match_word(entries[0].key, words, index, entries[0].key_span, cx)) return false;
  value = &entries[0].value;
  return true;
}

bool refuse_not_word(const Node& n, ReadCtx& cx) {
  switch (cx.policy().dialect) {
    case Policy::Dialect::ConfigToml: return cx.fail("invalid type: unit variant, expected string only", n);
    case Policy::Dialect::MappingToml: return cx.fail("wanted string or table", n);
    case Policy::Dialect::Json: break;
  }
  return cx.invalid_type(n, "string or map");
}

// Accepts a word as a string or as the key of a one-entry table. In the table form the entry's
// value carries no content and must be empty in the dialect's way: null in JSON, an empty table or
// empty array in TOML. index is already set when that value is checked, so callers must look at
// the result before using it.
bool read_word(const Node& n, std::span<const std::string_view> words, std::size_t& index, ReadCtx& cx) {
  if (n.is_string()) return match_word(n.text(), words, index, n.span(), cx);
  if (!n.is_table()) return refuse_not_word(n, cx);
  const Node* v = nullptr;
  if (!read_one_entry(n, words, index, v, cx)) return false;
  if (is_json(cx)) return v->is_null() ? true : cx.invalid_type(*v, "unit");
  if (v->is_table()) return v->entries().empty() ? true : cx.fail("expected empty table", *v);
  if (v->is_array()) return v->items().empty() ? true : cx.fail("expected empty array", *v);
  return cx.fail("expected table, found " + std::string(kind_name(*v)), *v);
}

// The texts that depend only on the shape are built once here. The body must read the member
// fields, because the parameter f has already been moved from. unknown_tail begins with the
// backtick that closes the key, so unknown_field can join it directly: "unknown field `x" followed
// by "`, expected one of `a`, `b`, `c`".
RecordShape::RecordShape(std::string_view name, std::vector<FieldShape> f) : fields(std::move(f)) {
  struct_text = "struct " + std::string(name);
  length_text = struct_text + " with " + std::to_string(fields.size()) + " elements";
  for (const FieldShape& fs : fields) keys.push_back(fs.key);
  unknown_tail = "`, expected " + name_list(keys);
}

namespace {

bool field_failed(const FieldShape& f, const Node& value, ReadCtx& cx) {
  ReadError& e = cx.error();
  // Inner levels fail first and outer ones add their key later, so inserting at the front gives
  // "a.b" for a bad b inside a.
  e.path.insert(e.path.begin(), std::string(f.key));
  // Only an unknown span is filled in. The innermost value that has a position therefore wins, and
  // the outer levels do not widen it.
  if (cx.policy().keep_spans && !e.span.known()) e.span = value.span();
  return false;
}

bool unknown_field(std::string_view key, const RecordShape& shape, Span at, ReadCtx& cx) {
  return cx.fail(ReadError::Fault::UnknownField, "unknown field `" + std::string(key) + shape.unknown_tail, at);
}

bool read_table_form(const Node& n, const RecordShape& shape, void* record, ReadCtx& cx) {
  constexpr std::size_t kMax = 64;
  // Remembers which fields were read, for the duplicate check and for the pass over missing keys.
  // It has room for 64 fields, so a shape has to stay within that number.
  std::array<bool, kMax> met{};
  const std::size_t count = shape.fields.size();
  for (const Entry& e : n.entries()) {
    std::size_t k = 0;
    while (k < count && shape.keys[k] != e.key) ++k;
    if (k == count) {
      if (cx.policy().skip_unknown) continue;
      return unknown_field(e.key, shape, e.key_span, cx);
    }
    // Checked before the value is read, so a repeated key cannot overwrite what the first one
    // stored. Keys passed over by skip_unknown never get this far and may repeat.
    if (k < kMax && met[k]) return cx.fail("duplicate field `" + e.key + "`", e.key_span);
    const FieldShape& f = shape.fields[k];
    if (!f.read(e.value, record, cx)) return field_failed(f, e.value, cx);
    if (k < kMax) met[k] = true;
  }
  // Runs after every entry has been read, so a bad value or unknown key is reported ahead of a
  // missing field. Among missing fields, the first required one in declaration order is named.
  for (std::size_t k = 0; k < count; ++k) {
    if (k < kMax && met[k]) continue;
    const FieldShape& f = shape.fields[k];
    if (f.required) return cx.fail("missing field `" + std::string(f.key) + "`", n.span());
    f.set_absent(record);
  }
  return true;
}

bool read_array_form(const Node& n, const RecordShape& shape, void* record, ReadCtx& cx) {
  const auto& items = n.items();
  const std::size_t count = shape.fields.size();
  const std::size_t given = std::min(items.size(), count);
  // Values are matched to fields by position. A failure here adds nothing to the path, since list
  // positions do not appear in it; only the span is filled in when the field's reader left it
  // unknown.
  for (std::size_t k = 0; k < given; ++k) {
    if (!shape.fields[k].read(items[k], record, cx)) {
      if (cx.policy().keep_spans && !cx.error().span.known()) cx.error().span = items[k].span();
      return false;
    }
  }
  for (std::size_t k = given; k < count; ++k) {
    const FieldShape& f = shape.fields[k];
    // k is the position of the first field that may not be left out. With three required fields
    // and two values the refusal reads "invalid length 2, expected struct X with 3 elements".
    // Fields with a default can still be left off the end.
    if (f.required || (f.optional && cx.policy().positions_hold_none))
      return cx.fail("invalid length " + std::to_string(k) + ", expected " + shape.length_text, n);
    f.set_absent(record);
  }
  // Has to come before the refuse_surplus test: kInspectText sets both flags and would otherwise
  // report a length. With neither flag set, as for the mapping document, the extra values are
  // ignored.
  if (items.size() > count && cx.policy().surplus_is_trailing) return cx.fail("trailing characters", n);
  if (items.size() > count && cx.policy().refuse_surplus)
    return cx.fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", n);
  return true;
}

}  // namespace

bool read_record(const Node& n, const RecordShape& shape, void* record, ReadCtx& cx) {
  if (n.is_table()) return read_table_form(n, shape, record, cx);
  if (n.is_array()) return read_array_form(n, shape, record, cx);
  // A date-time counts as a table with one private key in this dialect, so the refusal names that
  // key as an unknown field. The other dialects fall through to the ordinary type refusal.
  if (n.is_date_time() && is_mapping(cx)) return unknown_field(kDateTimeKey, shape, n.span(), cx);
  return cx.invalid_type(n, shape.struct_text);
}

}  // namespace korven::encoding
