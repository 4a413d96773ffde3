#pragma once
// The one reader every record goes through. It walks a Node with a Policy; the value codecs (codecs.hpp) and
// the record descriptors (describe.hpp) only plug their key tables and value rules into it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/node.hpp"
#include "encoding/policy.hpp"
#include "encoding/read_error.hpp"

namespace korven::encoding {

// Carries the policy and the first refusal of one read. Readers return false after calling fail().
class ReadCtx {
 public:
  explicit ReadCtx(const Policy& policy) : policy_(policy) {}

  const Policy& policy() const { return policy_; }

  // Records a refusal; the span of `at` is kept when the policy keeps spans. Always returns false.
  bool fail(std::string message, const Node& at);
  bool fail(std::string message, Span at);
  // A refusal whose span the caller (the record reader) fills in with the value it was reading.
  bool fail(std::string message);
  // The same with the kind of refusal noted.
  bool fail(ReadError::Fault fault, std::string message, Span at);

  // "invalid type: <found>, expected <expected>".
  bool invalid_type(const Node& found, std::string_view expected);
  // How a refusal describes a node: "integer `5`", "string \"x\"", "map", "sequence", "null", ...
  std::string found(const Node& n) const;

  ReadError& error() { return error_; }
  ReadError take_error() { return std::move(error_); }

 private:
  const Policy& policy_;
  ReadError error_;
};

// Integers: "invalid value: integer `300`, expected u8" outside [min, max], invalid type for any other kind.
bool read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out,
                 ReadCtx& cx);
bool read_unsigned(const Node& n, std::uint64_t max, std::string_view expected, std::uint64_t& out, ReadCtx& cx);
bool read_bool(const Node& n, bool& out, ReadCtx& cx);
// A string; under the configuration documents a date-time too, as its text.
bool read_text(const Node& n, std::string& out, ReadCtx& cx);
// Any number (a double rounded to single precision); TOML floats and integers alike.
bool read_f32(const Node& n, float& out, ReadCtx& cx);
// Checks that n can hold a list ("a sequence").
bool check_sequence(const Node& n, ReadCtx& cx);

// An enumeration given by its words in declaration order: the string form and the one-entry table form of
// the policy's dialect; `index` is the word's position.
bool read_word(const Node& n, std::span<const std::string_view> words, std::size_t& index, ReadCtx& cx);
// Matches one word exactly; "unknown variant `{}`, expected ..." otherwise (with the span given).
bool match_word(std::string_view text, std::span<const std::string_view> words, std::size_t& index, Span at,
                ReadCtx& cx);

// The one-entry table form shared by enumerations and variants with content: checks the entry count the
// dialect's way, matches the key against `words` and hands back the entry's value.
bool read_one_entry(const Node& n, std::span<const std::string_view> words, std::size_t& index, const Node*& value,
                    ReadCtx& cx);
// The dialect's refusal of a node that is neither a word nor a one-entry table.
bool refuse_not_word(const Node& n, ReadCtx& cx);

// A record as the reader sees it: its keys in declaration order and, per key, how to read a value into the
// record and what a missing key becomes.
struct FieldShape {
  std::string_view key;
  bool required = false;
  bool optional = false;  // none when absent
  bool (*read)(const Node& n, void* record, ReadCtx& cx) = nullptr;
  void (*set_absent)(void* record) = nullptr;  // default value, default function, none or empty list
};

struct RecordShape {
  std::string struct_text;   // "struct DeviceSection"
  std::string length_text;   // "struct Config with 9 elements"
  std::string unknown_tail;  // ", expected one of `a`, `b`, ..."
  std::vector<std::string_view> keys;
  std::vector<FieldShape> fields;

  RecordShape(std::string_view name, std::vector<FieldShape> fields);
};

// Table form (keys in the node's order, then the missing keys), array form (values by position) or the
// policy's refusal for any other node. Keys are put in front of the error's path on the way out.
bool read_record(const Node& n, const RecordShape& shape, void* record, ReadCtx& cx);

}  // namespace korven::encoding
