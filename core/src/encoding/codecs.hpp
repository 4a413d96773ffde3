#pragma once
// Value codecs: each knows how to read one field's value from a Node (through the shared reader, so the
// refusal texts stay the same everywhere) and how to write it as a Node. A codec is a small struct:
//
//   struct MyCodec {
//     using value_type = T;
//     bool read(const Node& n, T& out, ReadCtx& cx) const;   // false after cx.fail(...)
//     Node write(const T& v) const;
//   };
//
// Records have their own codec, Rec<R> (describe.hpp).
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "encoding/node.hpp"
#include "encoding/reader.hpp"

namespace korven::encoding {

namespace detail {
template <typename T>
bool read_uint(const Node& n, T& out, std::string_view name, ReadCtx& cx) {
  std::uint64_t v = 0;
  if (!read_unsigned(n, std::numeric_limits<T>::max(), name, v, cx)) return false;
  out = static_cast<T>(v);
  return true;
}
}  // namespace detail

struct U8 {
  using value_type = std::uint8_t;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const { return detail::read_uint(n, out, "u8", cx); }
  Node write(value_type v) const { return Node::integer(v); }
};

struct U16 {
  using value_type = std::uint16_t;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const { return detail::read_uint(n, out, "u16", cx); }
  Node write(value_type v) const { return Node::integer(v); }
};

struct U32 {
  using value_type = std::uint32_t;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const { return detail::read_uint(n, out, "u32", cx); }
  Node write(value_type v) const { return Node::integer(v); }
};

struct U64 {
  using value_type = std::uint64_t;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const { return detail::read_uint(n, out, "u64", cx); }
  Node write(value_type v) const { return Node::unsigned_integer(v); }
};

struct I32 {
  using value_type = std::int32_t;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const {
    std::int64_t v = 0;
    if (!read_signed(n, INT32_MIN, INT32_MAX, "i32", v, cx)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  Node write(value_type v) const { return Node::integer(v); }
};

struct Bool {
  using value_type = bool;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const { return read_bool(n, out, cx); }
  Node write(value_type v) const { return Node::boolean(v); }
};

struct Text {
  using value_type = std::string;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const { return read_text(n, out, cx); }
  Node write(const value_type& v) const { return Node::string(v); }
};

// Single precision: read from any number; written widened for TOML, with its own digits in JSON text.
struct F32 {
  using value_type = float;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const { return read_f32(n, out, cx); }
  Node write(value_type v) const { return Node::single(v); }
};

// Enumerations without data. Declare the words, in declaration order, beside the enumeration with a
// function found by argument-dependent lookup:
//   enum class HeldKeys : std::uint8_t { Keep, Follow };
//   inline constexpr std::string_view kHeldKeysWords[] = {"keep", "follow"};
//   constexpr std::span<const std::string_view> enum_words(HeldKeys) { return kHeldKeysWords; }
template <typename E>
concept Worded = std::is_enum_v<E> && requires(E e) {
  { enum_words(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <Worded E>
constexpr std::span<const std::string_view> words_of() {
  return enum_words(E{});
}

template <Worded E>
constexpr std::string_view word(E e) {
  auto w = words_of<E>();
  auto i = static_cast<std::size_t>(e);
  return i < w.size() ? w[i] : std::string_view();
}

template <Worded E>
constexpr std::optional<E> from_word(std::string_view text) {
  auto w = words_of<E>();
  for (std::size_t i = 0; i < w.size(); ++i)
    if (w[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

template <Worded E>
struct Word {
  using value_type = E;
  bool read(const Node& n, value_type& out, ReadCtx& cx) const {
    std::size_t i = 0;
    if (!read_word(n, words_of<E>(), i, cx)) return false;
    out = static_cast<E>(i);
    return true;
  }
  Node write(value_type v) const { return Node::string(std::string(word(v))); }
};

// Optional value: present when its key is; null (JSON) reads as none.
template <typename C>
struct Opt {
  using inner_type = typename C::value_type;
  using value_type = std::optional<inner_type>;
  C inner{};
  bool read(const Node& n, value_type& out, ReadCtx& cx) const {
    if (n.is_null() && cx.policy().null_is_none) {
      out.reset();
      return true;
    }
    inner_type v{};
    if (!inner.read(n, v, cx)) return false;
    out = std::move(v);
    return true;
  }
  Node write(const value_type& v) const { return v ? inner.write(*v) : Node::null(); }
};

// List of values or records, in array order; the first refused element refuses the list and adds nothing
// to the key path.
template <typename C>
struct List {
  using elem_type = typename C::value_type;
  using value_type = std::vector<elem_type>;
  C elem{};
  bool read(const Node& n, value_type& out, ReadCtx& cx) const {
    if (!check_sequence(n, cx)) return false;
    out.clear();
    out.reserve(n.items().size());
    for (const Node& item : n.items()) {
      elem_type v{};
      if (!elem.read(item, v, cx)) {
        if (cx.policy().keep_spans && !cx.error().span.known()) cx.error().span = item.span();
        return false;
      }
      out.push_back(std::move(v));
    }
    return true;
  }
  Node write(const value_type& v) const {
    std::vector<Node> items;
    items.reserve(v.size());
    for (const elem_type& e : v) items.push_back(elem.write(e));
    return Node::array(std::move(items));
  }
};

// Map from text to values (a table in TOML, an object in JSON), written in ascending key order.
template <typename C>
struct MapOf {
  using elem_type = typename C::value_type;
  using value_type = std::map<std::string, elem_type>;
  C elem{};
  bool read(const Node& n, value_type& out, ReadCtx& cx) const {
    out.clear();
    if (n.is_date_time() && cx.policy().dialect == Policy::Dialect::MappingToml) {
      // The mapping document's reader sees a date-time as a one-entry table.
      elem_type v{};
      Node text = Node::string(n.text());
      text.set_span(n.span());
      if (!elem.read(text, v, cx)) return false;
      out.emplace("$__toml_private_datetime", std::move(v));
      return true;
    }
    if (!n.is_table()) return cx.invalid_type(n, "a map");
    for (const Entry& e : n.entries()) {
      elem_type v{};
      if (!elem.read(e.value, v, cx)) {
        if (cx.policy().keep_spans && !cx.error().span.known()) cx.error().span = e.value.span();
        return false;
      }
      out.insert_or_assign(e.key, std::move(v));
    }
    return true;
  }
  Node write(const value_type& v) const {
    Node t = Node::table();
    t.entries().reserve(v.size());
    for (const auto& [k, e] : v) t.put(k, elem.write(e));
    return t;
  }
};

}  // namespace korven::encoding
