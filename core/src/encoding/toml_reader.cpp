#include "encoding/toml_reader.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>

namespace korven::encoding {
namespace {

// Turns toml++'s line and column (counted in code points, from 1) into byte offsets. Lookups mostly move
// forward along a line, so the last position is kept to avoid rescanning long lines.
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {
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
    if (line == last_line_ && col >= last_col_) {
      byte = last_byte_;
      at = last_col_;
    }
    while (at < col && byte < text_.size()) {
      auto b = static_cast<unsigned char>(text_[byte]);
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
          Span sp = pos_.span(n.source());
          char last = sp.known() && sp.end > sp.begin ? text_[sp.end - 1] : '\0';
          int minutes = dt.offset->minutes;
          if (minutes == 0 && (last == 'Z' || last == 'z')) {
            s += "Z";
          } else {
            int a = minutes < 0 ? -minutes : minutes;
            s += (minutes < 0 ? "-" : "+") + two(static_cast<unsigned>(a / 60)) + ":" + two(static_cast<unsigned>(a % 60));
          }
        }
        out = Node::date_time(std::move(s));
        break;
      }
      case toml::node_type::none: break;
    }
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
  toml::parse_result parsed = toml::parse(text);
  Converter conv(text);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    ReadError err;
    err.message = std::string(e.description());
    std::uint32_t at = conv.positions().offset(e.source().begin);
    err.span = Span{at, at};
    return Err(std::move(err));
  }
  Node root = conv.convert(parsed.table());
  root.set_span(Span{0, 0});
  return root;
}

}  // namespace korven::encoding
