/*
 * Screens the text with two scans, for stray non-ASCII and for nesting depth, before toml++ sees
 * it, then copies the parsed tree into nodes with byte spans. The Converter walks the tree
 * recursively and asks one Positions object, which holds the line index and a cursor, for each
 * offset. When parsing fails, the same Positions object places the error, and redefinition_message
 * rewords duplicate-key errors and may move their span. Both classes keep only a view of the text,
 * so it has to outlive them.
 */
#include "encoding/toml_reader.hpp"

// toml++ turns its internal assertions into optimiser assumptions when NDEBUG is set, and malformed input
// can break them (a header such as "[[,x]]"): that would be undefined behaviour on a user's file. Here they
// are no-ops in every build, so the parser's own error paths answer instead.
#ifdef NDEBUG
#define KORVEN_RESTORE_NDEBUG
#undef NDEBUG
#endif
// Has to stand before the include, because toml++ supplies its own definition only where none
// exists yet.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
#ifdef KORVEN_RESTORE_NDEBUG
#define NDEBUG
#undef KORVEN_RESTORE_NDEBUG
#endif

#include <algorithm>
#include <cstdio>
#include <optional>

#include "encoding/nesting.hpp"
#include "util/str_cat.hpp"

namespace korven::encoding {
namespace {

// Turns toml++'s line and column (counted in code points, from 1) into byte offsets. Lookups mostly move
// forward along a line, so the last position is kept to avoid rescanning long lines.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {
    // The first line starts at byte 0 even in an empty text, so the index always has an entry and
    // the clamp in offset() cannot underflow.
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(static_cast<std::uint32_t>(i + 1));
  }

  std::uint32_t offset(const toml::source_position& p) {
    if (p.line == 0) return 0;
    std::size_t line = std::min<std::size_t>(p.line, starts_.size()) - 1;
    std::uint32_t col = p.column == 0 ? 1 : p.column;
    std::uint32_t byte = starts_[line];
    std::uint32_t at = 1;
    // The kept position serves only the same line at the same or a later column. A lookup further
    // left starts again from the line's beginning, since the walk cannot step back.
    if (line == last_line_ && col >= last_col_) {
      byte = last_byte_;
      at = last_col_;
    }
    while (at < col && byte < text_.size()) {
      auto b = static_cast<unsigned char>(text_[byte]);
      // The lead byte gives the length of the sequence; a byte that is no valid lead counts as
      // one, so the walk always advances. The clamp below handles a sequence cut off by the end of
      // the text.
      std::uint32_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
      byte = std::min<std::uint32_t>(byte + len, static_cast<std::uint32_t>(text_.size()));
      ++at;
    }
    last_line_ = line;
    last_col_ = at;
    last_byte_ = byte;
    return byte;
  }

  Span span(const toml::source_region& r) {
    if (r.begin.line == 0) return Span{};
    std::uint32_t b = offset(r.begin);
    std::uint32_t e = offset(r.end);
    return Span{b, std::max(b, e)};
  }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> starts_;
  // No real line index equals this value, so the first lookup cannot match the empty cursor.
  std::size_t last_line_ = SIZE_MAX;
  std::uint32_t last_col_ = 0;
  std::uint32_t last_byte_ = 0;
};

std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

std::string date_text(const toml::date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                static_cast<unsigned>(d.day));
  return buf;
}

// The fraction is padded to nine digits before its trailing zeros go, which keeps the leading
// ones: 1000000 nanoseconds become "001000000" and then ".001". Zero nanoseconds write no
// fraction.
std::string time_text(const toml::time& t) {
  std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
  if (t.nanosecond != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanosecond));
    std::string frac = buf;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Gives at least one part, even for an empty path, so callers may use back() and end() - 1 without
// a check.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = path.find('.', start);
    out.emplace_back(trim(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string join_path(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    if (k) out += '.';
    out += parts[k];
  }
  return out;
}

std::string_view type_word(std::string_view parser_word) {
  if (parser_word == "floating-point") return "float";
  if (parser_word == "date" || parser_word == "time" || parser_word == "date-time") return "datetime";
  return parser_word;
}

// The parser's redefinition errors in the wording of the documents' readers ("duplicate key `k` in table
// `t`", "dotted key `a` attempted to extend non-table type (integer)"), placed on the key or header.
std::string redefinition_message(std::string_view desc, std::string_view text, Span& span) {
  constexpr std::string_view kMarker = "cannot redefine existing ";
  std::size_t m = desc.find(kMarker);
  // A message without the marker is returned unchanged and leaves the span where the parser put
  // it.
  if (m == std::string_view::npos || span.begin > text.size()) return std::string(desc);
  std::string_view rest = desc.substr(m + kMarker.size());
  // When no line feed comes before, npos + 1 wraps to 0, the start of the first line.
  std::size_t line_start = span.begin == 0 ? 0 : text.rfind('\n', span.begin - 1) + 1;
  std::size_t line_end = text.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::string_view line = text.substr(line_start, line_end - line_start);
  std::string_view stripped = trim(line);
  // The trimmed view still points into the line, so the pointer difference is the width of the
  // indentation.
  const auto line_offset = static_cast<std::uint32_t>(line_start + (stripped.data() - line.data()));

  std::size_t as_dotted = rest.find(" as dotted key-value pair");
  // The words before this phrase name the existing type. With "integer as dotted key-value pair"
  // on the line "a.b = 1", the key is "a", the type "integer", and the span shrinks to the "a".
  if (as_dotted != std::string_view::npos) {
    std::string_view key = trim(stripped.substr(0, stripped.find_first_of(".=")));
    span = Span{line_offset, line_offset + static_cast<std::uint32_t>(key.size())};
    return str_cat({"dotted key `", key, "` attempted to extend non-table type (", type_word(rest.substr(0, as_dotted)),
                    ")"});
  }
  std::size_t q1 = rest.find('\'');
  std::size_t q2 = rest.rfind('\'');
  if (q1 == std::string_view::npos || q2 <= q1) return std::string(desc);
  std::vector<std::string> name = split_path(rest.substr(q1 + 1, q2 - q1 - 1));

  std::vector<std::string> table;
  // For a header the quoted name is the full path: 'a.b' gives key "b" in table "a". The span
  // covers the whole trimmed header line.
  if (desc.find("table header") != std::string_view::npos) {
    table.assign(name.begin(), name.end() - 1);
    span = Span{line_offset, line_offset + static_cast<std::uint32_t>(stripped.size())};
  } else {
    std::string_view before = text.substr(line_start, span.begin - line_start);
    std::string_view key = trim(stripped.substr(0, stripped.find('=')));
    // A brace before the error on the same line means the key sits in an inline table, which the
    // header search below could not name. Only the key is reported and the span stays as it came.
    if (before.find('{') != std::string_view::npos) return str_cat({"duplicate key `", name.back(), "`"});
    span = Span{line_offset, line_offset + static_cast<std::uint32_t>(key.size())};
    // The table is the last header above, then the dotted key's own leading parts.
    for (std::size_t end = line_start; end > 0;) {
      // Here end is the start of a line, so the byte before it is the line feed of the line above.
      // If that line feed is byte 0, the line above is empty and the search is skipped, as newline
      // - 1 would wrap.
      const std::size_t newline = end - 1;  // ends the line above
      std::size_t start = newline == 0 ? std::string_view::npos : text.rfind('\n', newline - 1);
      start = start == std::string_view::npos ? 0 : start + 1;
      std::string_view h = trim(text.substr(start, newline - start));
      if (!h.empty() && h.front() == '[') {
        while (!h.empty() && h.front() == '[') h.remove_prefix(1);
        // With the opening brackets gone, "[[a.b]]" is cut at the first closing one and gives the
        // parts "a" and "b".
        table = split_path(h.substr(0, h.find(']')));
        break;
      }
      end = start;
    }
    // Under the header [t], a repeated x.y is reported as key "y" in table "t.x".
    table.insert(table.end(), name.begin(), name.end() - 1);
  }
  if (table.empty()) return str_cat({"duplicate key `", name.back(), "` in document root"});
  return str_cat({"duplicate key `", name.back(), "` in table `", join_path(table, table.size()), "`"});
}

// The TOML parser's whitespace test reaches an unreachable branch for some non-ASCII code points met outside
// strings and comments (where TOML allows none anyway). Such text is refused here, before it gets there.
std::optional<std::uint32_t> stray_non_ascii(std::string_view text) {
  // Follows just enough TOML syntax to know whether a byte lies in code. The text is read
  // bytewise, and the first byte of 0x80 or more met in Code ends the scan with its offset.
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Code;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (in) {
      case In::Code:
        if (c == '#') {
          in = In::Comment;
        } else if (c == '"') {
          in = text.substr(i, 3) == "\"\"\"" ? In::MultiBasic : In::Basic;
          // Steps over the other two opening quotes, which would otherwise be read as string
          // content or as part of a closing mark.
          if (in == In::MultiBasic) i += 2;
        } else if (c == '\'') {
          in = text.substr(i, 3) == "'''" ? In::MultiLiteral : In::Literal;
          if (in == In::MultiLiteral) i += 2;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
          return static_cast<std::uint32_t>(i);
        }
        break;
      case In::Comment:
        if (c == '\n') in = In::Code;
        break;
      case In::Basic:
        // The escaped character is skipped so that \" does not close the string. A line feed does
        // close it, since a single-line string cannot run on, and the scan is back in code on the
        // next line.
        if (c == '\\') ++i;
        else if (c == '"' || c == '\n') in = In::Code;
        break;
      case In::Literal:
        if (c == '\'' || c == '\n') in = In::Code;
        break;
      case In::MultiBasic:
        if (c == '\\') ++i;
        else if (text.substr(i, 3) == "\"\"\"") {
          in = In::Code;
          i += 2;
        }
        break;
      case In::MultiLiteral:
        if (text.substr(i, 3) == "'''") {
          in = In::Code;
          i += 2;
        }
        break;
    }
  }
  return std::nullopt;
}

// The recursion goes as deep as the document nests, so it relies on parse_toml having refused text
// that is too deep.
class Converter {
 public:
  explicit Converter(std::string_view text) : text_(text), pos_(text) {}

  Node convert(const toml::node& n) {
    Node out;
    switch (n.type()) {
      case toml::node_type::table: {
        const toml::table& t = *n.as_table();
        struct Item {
          const toml::key* key;
          const toml::node* value;
        };
        // toml++ iterates a table in key order, not document order. For "b = 1" followed by "a =
        // 2" it yields a, b, and sorting by the position of the key restores b, a. The items only
        // point into the parsed table.
        std::vector<Item> items;
        items.reserve(t.size());
        for (auto&& [k, v] : t) items.push_back(Item{&k, &v});
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
          const auto& pa = a.key->source().begin;
          const auto& pb = b.key->source().begin;
          return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
        });
        std::vector<Entry> entries;
        entries.reserve(items.size());
        for (const Item& it : items) {
          // Braced initialisers run left to right, so the key's span is looked up before those of
          // its value, which suits the forward cursor.
          entries.push_back(Entry{std::string(it.key->str()), pos_.span(it.key->source()), convert(*it.value)});
        }
        out = Node::table(std::move(entries));
        out.set_inline(t.is_inline());
        break;
      }
      case toml::node_type::array: {
        const toml::array& a = *n.as_array();
        std::vector<Node> items;
        items.reserve(a.size());
        for (const toml::node& e : a) items.push_back(convert(e));
        out = Node::array(std::move(items));
        break;
      }
      case toml::node_type::string: out = Node::string(std::string(n.as_string()->get())); break;
      case toml::node_type::integer: out = Node::integer(n.as_integer()->get()); break;
      case toml::node_type::floating_point: out = Node::floating(n.as_floating_point()->get()); break;
      case toml::node_type::boolean: out = Node::boolean(n.as_boolean()->get()); break;
      case toml::node_type::date: out = Node::date_time(date_text(n.as_date()->get())); break;
      case toml::node_type::time: out = Node::date_time(time_text(n.as_time()->get())); break;
      case toml::node_type::date_time: {
        const toml::date_time& dt = n.as_date_time()->get();
        std::string s = date_text(dt.date) + "T" + time_text(dt.time);
        if (dt.offset) {
          // The parser stores both "Z" and "+00:00" as an offset of zero minutes, so the last
          // source character decides which is written. The length check keeps end - 1 inside the
          // value.
          Span sp = pos_.span(n.source());
          char last = sp.known() && sp.end > sp.begin ? text_[sp.end - 1] : '\0';
          int minutes = dt.offset->minutes;
          if (minutes == 0 && (last == 'Z' || last == 'z')) {
            s += "Z";
          } else {
            // The sign is split off first so that both parts divide as positive numbers: -90
            // minutes become "-01:30".
            int a = minutes < 0 ? -minutes : minutes;
            s += (minutes < 0 ? "-" : "+") + two(static_cast<unsigned>(a / 60)) + ":" + two(static_cast<unsigned>(a % 60));
          }
        }
        out = Node::date_time(std::move(s));
        break;
      }
      case toml::node_type::none: break;
    }
    // Set after the switch because each case replaces the whole node, span included.
    out.set_span(pos_.span(n.source()));
    return out;
  }

  Positions& positions() { return pos_; }

 private:
  std::string_view text_;
  Positions pos_;
};

}  // namespace

Result<Node, ReadError> parse_toml(std::string_view text) {
  // Both scans have to run before toml::parse, as they keep out input the parser or the recursive
  // conversion should not meet.
  if (auto at = stray_non_ascii(text)) {
    auto here = static_cast<std::uint32_t>(*at);
    return Err{ReadError{"a character outside ASCII stands outside a string or comment", {}, Span{here, here + 1}}};
  }
  if (auto at = too_deep_toml(text)) {
    auto here = static_cast<std::uint32_t>(*at);
    return Err{ReadError{"the document nests deeper than 128 levels", {}, Span{here, here + 1}}};
  }
  toml::parse_result parsed = toml::parse(text);
  Converter conv(text);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    ReadError err;
    std::uint32_t at = conv.positions().offset(e.source().begin);
    // The span is set before the message is built, because redefinition_message finds the
    // offending line through it and may then replace it.
    err.span = Span{at, at};
    err.message = redefinition_message(e.description(), text, err.span);
    return Err{std::move(err)};
  }
  Node root = conv.convert(parsed.table());
  root.set_span(Span{0, 0});
  return root;
}

}  // namespace korven::encoding
