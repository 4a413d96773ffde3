/*
 * Writes a tree of nodes as TOML text. Printer walks the tables from the root, prints the plain
 * pairs of each one and then its sub-tables and arrays of tables under headers built from the
 * current key path. Everything else goes through put_inline, which also serves the functions for a
 * single value. TOML has no null, so null entries and list elements are left out.
 */
#include "encoding/toml_printer.hpp"

#include <charconv>
#include <cmath>

#include "encoding/text_forms.hpp"

namespace korven::encoding {
namespace {

bool is_bare(std::string_view key) {
  // An empty key is legal in TOML only between quotes.
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void put_key(std::string& out, std::string_view key) {
  if (is_bare(key))
    out += key;
  else
    append_quoted(out, key, Quoting::Toml);
}

constexpr std::size_t kMaxFixedDigits = 64;

void put_float(std::string& out, double v) {
  if (std::isnan(v)) {
    // A NaN compares false with everything, so its sign can only be taken from the sign bit.
    // float_text is bypassed because it spells the value "NaN", which TOML does not accept.
    out += std::signbit(v) ? "-nan" : "nan";
    return;
  }
  std::string fixed = float_text(v);  // "inf" and "-inf" are TOML's own spelling
  // 1e300 would take 303 characters in fixed form, so it is written as "1e+300" instead.
  if (fixed.size() <= kMaxFixedDigits) {
    out += fixed;
    return;
  }
  // Readers cap a float's digits; extreme magnitudes keep their shortest digits with an exponent instead.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  out.append(buf, r.ptr);
}

void put_inline(std::string& out, const Node& v);


void put_inline(std::string& out, const Node& v) {
  switch (v.kind()) {
    // Prints nothing. The array and table cases skip null members before writing a separator or
    // key, so no stray comma or "key = " is left behind.
    case Node::Kind::Null: break;
    case Node::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Node::Kind::Int: out += std::to_string(v.as_int()); break;
    case Node::Kind::UInt: out += std::to_string(v.as_uint()); break;
    case Node::Kind::Float: put_float(out, v.as_float()); break;
    case Node::Kind::String: append_quoted(out, v.text(), Quoting::Toml); break;
    case Node::Kind::DateTime: out += v.text(); break;
    case Node::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Node& e : v.items()) {
        if (e.is_null()) continue;
        if (!first) out += ", ";
        first = false;
        put_inline(out, e);
      }
      out += ']';
      break;
    }
    case Node::Kind::Table: {
      bool first = true;
      out += '{';
      for (const Entry& e : v.entries()) {
        if (e.value.is_null()) continue;
        out += first ? " " : ", ";
        first = false;
        put_key(out, e.key);
        out += " = ";
        put_inline(out, e.value);
      }
      out += first ? "}" : " }";
      break;
    }
  }
}

bool is_array_of_tables(const Node& v) {
  // An empty list has no element to carry a header, so it is not a section and prints as "key =
  // []". A list that mixes tables with other values is printed inline as well.
  if (!v.is_array() || v.items().empty()) return false;
  for (const Node& e : v.items())
    if (!e.is_table()) return false;
  return true;
}

bool is_section(const Node& v) { return v.is_table() || is_array_of_tables(v); }

class Printer {
 public:
  std::string out;

  // Pairs have to be written before any sub-table, because every line after a header belongs to
  // that header's table. This is why the entries are walked twice.
  void section(const Node& t, bool is_root, bool array_element) {
    bool has_pairs = false;
    for (const Entry& e : t.entries())
      if (!e.value.is_null() && !is_section(e.value)) has_pairs = true;
    // A table that holds only sub-tables needs no header of its own: a containing b containing x =
    // 1 prints just [a.b]. An empty table keeps its header, or it would vanish, and each array
    // element needs one to start a new element.
    if (!is_root && (array_element || has_pairs || t.entries().empty())) header(array_element);
    for (const Entry& e : t.entries()) {
      if (e.value.is_null() || is_section(e.value)) continue;
      put_key(out, e.key);
      out += " = ";
      key_value(e.value);
      out += '\n';
    }
    for (const Entry& e : t.entries()) {
      if (e.value.is_null() || !is_section(e.value)) continue;
      // Points at the key inside the tree, which must stay unchanged while printing. Each push is
      // matched by the pop below, so header() sees exactly the keys that lead to the current
      // table.
      path_.push_back(&e.key);
      if (e.value.is_table()) {
        section(e.value, false, false);
      } else {
        for (const Node& el : e.value.items()) section(el, false, true);
      }
      path_.pop_back();
    }
  }

 private:
  std::vector<const std::string*> path_;

  void header(bool array_element) {
    // Puts a blank line between sections, but none at the top of the text.
    if (!out.empty()) out += '\n';
    out += array_element ? "[[" : "[";
    for (std::size_t k = 0; k < path_.size(); ++k) {
      if (k) out += '.';
      put_key(out, *path_[k]);
    }
    out += array_element ? "]]\n" : "]\n";
  }

  void key_value(const Node& v) {
    if (!v.is_array()) {
      put_inline(out, v);
      return;
    }
    std::size_t n = 0;
    // Nulls are not counted, so a list with one real value stays on one line. From two values on,
    // each gets its own line and a trailing comma, which TOML allows in arrays; nested lists stay
    // inline.
    for (const Node& e : v.items()) n += e.is_null() ? 0 : 1;
    if (n < 2) {
      put_inline(out, v);
      return;
    }
    out += '[';
    for (const Node& e : v.items()) {
      if (e.is_null()) continue;
      out += "\n    ";
      put_inline(out, e);
      out += ',';
    }
    out += "\n]";
  }
};

}  // namespace

std::string print_toml(const Node& root) {
  Printer p;
  p.out.reserve(4096);
  p.section(root, true, false);
  return std::move(p.out);
}

std::string toml_value_text(const Node& value) {
  std::string out;
  put_inline(out, value);
  return out;
}

std::string toml_key_text(std::string_view key) {
  std::string out;
  put_key(out, key);
  return out;
}

}  // namespace korven::encoding
