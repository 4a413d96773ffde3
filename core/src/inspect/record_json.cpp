/*
 * Converts trace warnings to and from JSON nodes and wraps the reading and writing of whole
 * records. A warning is a tagged value: its code selects the kind, and the kind decides which
 * single field, if there is one, goes with it. WarningCodec accepts it as an object or as an array
 * and writes the object form. The record functions hand the tree to the generic encoding layer and
 * pass back just the message of an error.
 */
#include "inspect/record_json.hpp"

#include <array>

#include "encoding/json_tree.hpp"
#include "inspect/describe_records.hpp"
#include "protocol/bytes.hpp"
#include "util/str_cat.hpp"

namespace korven::inspect {

using encoding::Node;
using encoding::ReadCtx;

namespace {

// The three tables are indexed by the numeric value of TraceWarning::Kind, so their order must
// follow the enum. A new kind needs an entry at the same position in each; otherwise codes are
// read and written as the wrong kind.
constexpr std::array<std::string_view, 7> kCodes = {
    "jump", "jitter", "reversed", "short_travel", "end_not_reached", "detent_off", "no_detent"};
constexpr std::array<std::string_view, 7> kVariants = {
    "Jump", "Jitter", "Reversed", "ShortTravel", "EndNotReached", "DetentOff", "NoDetent"};
// The one field each kind carries; empty for the kinds without.
constexpr std::array<std::string_view, 7> kFields = {"step", "spread", "", "span", "low", "off", ""};

bool read_code(const Node& n, TraceWarning::Kind& kind, ReadCtx& cx) {
  if (!n.is_string()) return cx.invalid_type(n, "variant identifier");
  std::size_t k = 0;
  if (!encoding::match_word(n.text(), kCodes, k, n.span(), cx)) return false;
  kind = static_cast<TraceWarning::Kind>(k);
  return true;
}

// Needs w.kind to be set already, since the kind decides between the boolean `low` and a count.
// The UINT16_MAX bound is what lets the cast below keep the whole value.
bool read_field_value(const Node& n, TraceWarning& w, ReadCtx& cx) {
  if (w.kind == TraceWarning::Kind::EndNotReached) return encoding::read_bool(n, w.low, cx);
  std::uint64_t v = 0;
  if (!encoding::read_unsigned(n, UINT16_MAX, "u16", v, cx)) return false;
  w.counts = static_cast<std::uint16_t>(v);
  return true;
}

bool read_keyed(const Node& n, TraceWarning& w, ReadCtx& cx) {
  const Node* code = nullptr;
  // The code is looked up in a pass of its own because it may stand after the field it governs:
  // {"step":1100,"code":"jump"} reads like the reverse order. The scan runs to the end even after
  // a match, to catch a repeated code.
  for (const encoding::Entry& e : n.entries()) {
    if (e.key != "code") continue;
    if (code) return cx.fail("duplicate field `code`");
    code = &e.value;
  }
  if (!code) return cx.fail("missing field `code`");
  if (!read_code(*code, w.kind, cx)) return false;
  const std::string_view field = kFields[static_cast<std::size_t>(w.kind)];
  // Kinds without a field stop here, so other members of the object are ignored. For the remaining
  // kinds, members other than the code and the expected field are passed over as well.
  if (field.empty()) return true;
  bool seen = false;
  for (const encoding::Entry& e : n.entries()) {
    if (e.key != field) continue;
    if (seen) return cx.fail(str_cat({"duplicate field `", e.key, "`"}));
    if (!read_field_value(e.value, w, cx)) return false;
    seen = true;
  }
  if (!seen) return cx.fail(str_cat({"missing field `", field, "`"}));
  return true;
}

bool refuse_surplus(std::size_t given, ReadCtx& cx) {
  if (cx.policy().surplus_is_trailing) return cx.fail("trailing characters");
  return cx.fail(str_cat({"invalid length ", std::to_string(given), ", expected fewer elements in array"}));
}

// The code comes first and the field, if the kind has one, second: ["jump",1100] or ["reversed"].
// Lengths in the messages leave out the code, so ["jump",1,2] is reported with length 2.
bool read_positional(const Node& n, TraceWarning& w, ReadCtx& cx) {
  const auto& items = n.items();
  if (items.empty()) return cx.fail("invalid length 0, expected internally tagged enum TraceWarning");
  if (!read_code(items[0], w.kind, cx)) return false;
  const std::size_t k = static_cast<std::size_t>(w.kind);
  const std::size_t wanted = kFields[k].empty() ? 0 : 1;
  if (items.size() - 1 < wanted)
    return cx.fail(str_cat(
        {"invalid length 0, expected struct variant TraceWarning::", kVariants[k], " with 1 element"}));
  if (items.size() - 1 > wanted) return refuse_surplus(items.size() - 1, cx);
  return wanted == 0 || read_field_value(items[1], w, cx);
}

}  // namespace

bool WarningCodec::read(const Node& n, TraceWarning& out, ReadCtx& cx) const {
  // Filled on the side and copied at the end, so a failed read leaves the caller's warning
  // untouched.
  TraceWarning w;
  bool ok = false;
  if (n.is_table())
    ok = read_keyed(n, w, cx);
  else if (n.is_array())
    ok = read_positional(n, w, cx);
  else
    ok = cx.invalid_type(n, "internally tagged enum TraceWarning");
  if (ok) out = w;
  return ok;
}

// Writes the code first, then only the field that belongs to the kind:
// {"code":"jump","step":1100}, {"code":"end_not_reached","low":true} or just {"code":"reversed"}.
Node WarningCodec::write(const TraceWarning& w) const {
  const std::size_t k = static_cast<std::size_t>(w.kind);
  Node t = Node::table();
  t.put("code", Node::string(std::string(kCodes[k])));
  if (w.kind == TraceWarning::Kind::EndNotReached)
    t.put("low", Node::boolean(w.low));
  else if (!kFields[k].empty())
    t.put(std::string(kFields[k]), Node::integer(w.counts));
  return t;
}

Result<InspectionRecord, std::string> read_inspection_record(std::string_view text) {
  auto tree = encoding::parse_json_tree(text);
  if (!tree) return Err{std::move(tree.error().message)};
  auto r = encoding::read<InspectionRecord>(tree.value(), encoding::kInspectText);
  if (!r) return Err{std::move(r.error().message)};
  return std::move(r).value();
}

Result<RecordDraft, std::string> read_record_draft(const Node& value) {
  auto r = encoding::read<RecordDraft>(value, encoding::kInspectValue);
  if (!r) return Err{std::move(r.error().message)};
  return std::move(r).value();
}

Result<std::string, std::string> record_line(const InspectionRecord& r) {
  std::string line = encoding::to_json_text(r);
  // Checked on the finished line, so one test covers each string in the record, nested ones
  // included.
  if (utf8_error(as_bytes(line))) return Err{std::string("the record holds text that is not valid UTF-8")};
  return line;
}

}  // namespace korven::inspect
