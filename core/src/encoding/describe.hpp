#pragma once
// Record descriptors: one per record, beside its struct, drive the reader and every writer.
//
// Describing a record (in the global namespace or korven::encoding, since it specialises Describe):
//
//   namespace korven::config {
//   enum class Resolution : std::uint8_t { Bit7, Bit14 };
//   inline constexpr std::string_view kResolutionWords[] = {"7bit", "14bit"};
//   constexpr std::span<const std::string_view> enum_words(Resolution) { return kResolutionWords; }
//
//   struct FaderMap {
//     std::uint8_t index = 0;
//     bool enabled = true;
//     std::optional<std::uint8_t> cc;
//     Resolution resolution = Resolution::Bit7;
//     std::vector<ContinuousExtra> extra;
//     bool operator==(const FaderMap&) const = default;
//   };
//   }  // namespace korven::config
//
//   template <>
//   struct korven::encoding::Describe<korven::config::FaderMap> {
//     using R = korven::config::FaderMap;
//     static constexpr std::string_view name = "FaderMap";          // refusals say "struct FaderMap"
//     static constexpr auto fields = std::tuple{
//         required("index", &R::index),                              // codec from the member type (U8)
//         with_default("enabled", &R::enabled, true),
//         optional("cc", &R::cc),                                    // absent when missing, written when present
//         with_default("resolution", &R::resolution, Word<Resolution>{}, Resolution::Bit7)
//             .omit_when_default(),                                  // left out when it holds its default
//         list("extra", &R::extra)};                                 // empty when missing, written when not empty
//   };
//
// Absent rules: required(...), with_default(..., value), default_from(..., function) (a nested section
// whose default differs from reading an empty table), optional(...), nullable(...) (an optional always
// written, null for none), list(...), empty_when_absent(...).
// Write rules (chained): .omit_when(x), .omit_when_default(), .omit_if(predicate on the value),
// .write_always() (a list written even when empty). An absent optional value is never written.
// Codecs are inferred from the member type (U8, U16, U32, I32, Bool, Text, F32, Word<E>, Rec<R>, List<...>,
// Opt<...>, MapOf<...>) or given explicitly, e.g. a record-specific codec:
//   struct Curve { using value_type = std::int32_t;
//                  bool read(const Node&, std::int32_t&, ReadCtx&) const; Node write(std::int32_t) const; };
//   with_default("curve", &R::curve, Curve{}, 0)
//
// Reading and writing:
//   auto tree = parse_toml(text);                          // Result<Node, ReadError>
//   auto rec = read<FaderMap>(tree.value(), kConfigToml);   // Result<FaderMap, ReadError>; error.text()
//   Node table = write_node(rec.value());                   // declaration order, omissions applied
//   std::string doc = print_toml(table);
//   std::string json = to_json_text(rec.value());           // compact, declaration order
//   read<FaderMap>(from_json(value), kJson);                // json.hpp: from_json, to_json_value, read_json
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "encoding/codecs.hpp"
#include "encoding/json_text.hpp"
#include "encoding/node.hpp"
#include "encoding/policy.hpp"
#include "encoding/read_error.hpp"
#include "encoding/reader.hpp"
#include "encoding/toml_printer.hpp"
#include "encoding/toml_reader.hpp"
#include "util/result.hpp"

namespace korven::encoding {

// Specialise for each record: `static constexpr std::string_view name` and `static constexpr auto fields`.
template <typename R>
struct Describe;

template <typename R>
concept Described = requires {
  { Describe<R>::name } -> std::convertible_to<std::string_view>;
  Describe<R>::fields;
};

template <Described R>
struct Rec;

// The codec a member type gets when none is given.
template <typename M>
struct DefaultCodec;
template <>
struct DefaultCodec<std::uint8_t> {
  using type = U8;
};
template <>
struct DefaultCodec<std::uint16_t> {
  using type = U16;
};
template <>
struct DefaultCodec<std::uint32_t> {
  using type = U32;
};
template <>
struct DefaultCodec<std::uint64_t> {
  using type = U64;
};
template <>
struct DefaultCodec<std::int32_t> {
  using type = I32;
};
template <>
struct DefaultCodec<bool> {
  using type = Bool;
};
template <>
struct DefaultCodec<std::string> {
  using type = Text;
};
template <>
struct DefaultCodec<float> {
  using type = F32;
};
template <Worded E>
struct DefaultCodec<E> {
  using type = Word<E>;
};
template <Described R>
struct DefaultCodec<R> {
  using type = Rec<R>;
};
template <typename T>
struct DefaultCodec<std::vector<T>> {
  using type = List<typename DefaultCodec<T>::type>;
};
template <typename T>
struct DefaultCodec<std::optional<T>> {
  using type = Opt<typename DefaultCodec<T>::type>;
};
template <typename T>
struct DefaultCodec<std::map<std::string, T>> {
  using type = MapOf<typename DefaultCodec<T>::type>;
};
template <typename M>
using codec_for = typename DefaultCodec<M>::type;

enum class Absent : std::uint8_t { Required, Value, Function, None, Empty };
enum class WriteRule : std::uint8_t {
  Always,
  WhenPresent,
  WhenNonEmpty,
  UnlessEqual,
  UnlessDefault,
  UnlessPredicate,
  EvenWhenNone  // an optional written as null when it holds no value
};

struct NoValue {
  constexpr bool operator==(const NoValue&) const = default;
};

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <typename R, typename M, typename C, typename D = NoValue, typename O = NoValue>
struct Field {
  using record_type = R;
  using member_type = M;

  std::string_view key;
  M R::*member;
  C codec;
  Absent absent = Absent::Required;
  WriteRule write_rule = WriteRule::Always;
  D default_value{};
  M (*default_fn)() = nullptr;
  O omit_value{};
  bool (*omit_pred)(const M&) = nullptr;

  // The value a missing key reads as (not meaningful for a required key).
  M absent_value() const {
    if constexpr (!std::is_same_v<D, NoValue>) {
      if (absent == Absent::Value) return M(default_value);
    }
    if (absent == Absent::Function && default_fn) return default_fn();
    return M{};
  }

  bool written(const M& v) const {
    if constexpr (detail::is_optional<M>::value) {
      if (!v.has_value()) return write_rule == WriteRule::EvenWhenNone;
    }
    switch (write_rule) {
      case WriteRule::EvenWhenNone:
      case WriteRule::Always:
      case WriteRule::WhenPresent: return true;
      case WriteRule::WhenNonEmpty:
        if constexpr (requires { v.empty(); }) return !v.empty();
        return true;
      case WriteRule::UnlessEqual:
        if constexpr (!std::is_same_v<O, NoValue>) return !(v == M(omit_value));
        return true;
      case WriteRule::UnlessDefault: return !(v == absent_value());
      case WriteRule::UnlessPredicate: return !(omit_pred && omit_pred(v));
    }
    return true;
  }

  constexpr Field omit_when_default() const {
    Field f = *this;
    f.write_rule = WriteRule::UnlessDefault;
    return f;
  }
  template <typename X>
  constexpr Field<R, M, C, D, X> omit_when(X x) const {
    Field<R, M, C, D, X> f{key, member, codec, absent, WriteRule::UnlessEqual, default_value, default_fn, x, omit_pred};
    return f;
  }
  constexpr Field omit_if(bool (*pred)(const M&)) const {
    Field f = *this;
    f.write_rule = WriteRule::UnlessPredicate;
    f.omit_pred = pred;
    return f;
  }
  constexpr Field write_always() const {
    Field f = *this;
    f.write_rule = WriteRule::Always;
    return f;
  }
};

// --- Field builders -------------------------------------------------------------------------------------

template <typename R, typename M, typename C>
constexpr auto required(std::string_view key, M R::*member, C codec) {
  return Field<R, M, C>{key, member, codec, Absent::Required, WriteRule::Always};
}
template <typename R, typename M>
constexpr auto required(std::string_view key, M R::*member) {
  return required(key, member, codec_for<M>{});
}

template <typename R, typename M, typename C, typename D>
constexpr auto with_default(std::string_view key, M R::*member, C codec, D value) {
  return Field<R, M, C, D>{key, member, codec, Absent::Value, WriteRule::Always, value};
}
template <typename R, typename M, typename D>
constexpr auto with_default(std::string_view key, M R::*member, D value) {
  return with_default(key, member, codec_for<M>{}, value);
}

template <typename R, typename M, typename C>
constexpr auto default_from(std::string_view key, M R::*member, C codec, std::type_identity_t<M> (*fn)()) {
  return Field<R, M, C>{key, member, codec, Absent::Function, WriteRule::Always, NoValue{}, fn};
}
template <typename R, typename M>
constexpr auto default_from(std::string_view key, M R::*member, std::type_identity_t<M> (*fn)()) {
  return default_from(key, member, codec_for<M>{}, fn);
}

// An optional member: `codec` reads the value inside.
template <typename R, typename T, typename C>
constexpr auto optional(std::string_view key, std::optional<T> R::*member, C codec) {
  return Field<R, std::optional<T>, Opt<C>>{key, member, Opt<C>{codec}, Absent::None, WriteRule::WhenPresent};
}
template <typename R, typename T>
constexpr auto optional(std::string_view key, std::optional<T> R::*member) {
  return optional(key, member, codec_for<T>{});
}

// An optional member that is always written, as null when it holds no value.
template <typename R, typename T>
constexpr auto nullable(std::string_view key, std::optional<T> R::*member) {
  using C = codec_for<T>;
  return Field<R, std::optional<T>, Opt<C>>{key, member, Opt<C>{}, Absent::None, WriteRule::EvenWhenNone};
}

// A list member: `elem` reads each element.
template <typename R, typename T, typename C>
constexpr auto list(std::string_view key, std::vector<T> R::*member, C elem) {
  return Field<R, std::vector<T>, List<C>>{key, member, List<C>{elem}, Absent::Empty, WriteRule::WhenNonEmpty};
}
template <typename R, typename T>
constexpr auto list(std::string_view key, std::vector<T> R::*member) {
  return list(key, member, codec_for<T>{});
}

// Any member that is empty when missing and written when not empty (a map, a list with its own codec).
template <typename R, typename M, typename C>
constexpr auto empty_when_absent(std::string_view key, M R::*member, C codec) {
  return Field<R, M, C>{key, member, codec, Absent::Empty, WriteRule::WhenNonEmpty};
}

// --- Reading and writing records --------------------------------------------------------------------------

namespace detail {

template <typename R, std::size_t I>
bool read_field(const Node& n, void* record, ReadCtx& cx) {
  const auto& f = std::get<I>(Describe<R>::fields);
  return f.codec.read(n, static_cast<R*>(record)->*(f.member), cx);
}

template <typename R, std::size_t I>
void absent_field(void* record) {
  const auto& f = std::get<I>(Describe<R>::fields);
  static_cast<R*>(record)->*(f.member) = f.absent_value();
}

template <typename R, std::size_t... I>
RecordShape make_shape(std::index_sequence<I...>) {
  constexpr const auto& fs = Describe<R>::fields;
  return RecordShape(Describe<R>::name,
                     {FieldShape{std::get<I>(fs).key, std::get<I>(fs).absent == Absent::Required,
                                 std::get<I>(fs).absent == Absent::None, &read_field<R, I>, &absent_field<R, I>}...});
}

template <typename F>
void write_field(Node& table, const typename F::record_type& r, const F& f) {
  const auto& v = r.*(f.member);
  if (f.written(v)) table.put(std::string(f.key), f.codec.write(v));
}

}  // namespace detail

template <Described R>
const RecordShape& shape_of() {
  static const RecordShape shape =
      detail::make_shape<R>(std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(Describe<R>::fields)>>>{});
  return shape;
}

// The record's table: its keys in declaration order, each left out by its write rule.
template <Described R>
Node write_node(const R& r) {
  Node t = Node::table();
  t.entries().reserve(std::tuple_size_v<std::decay_t<decltype(Describe<R>::fields)>>);
  std::apply([&](const auto&... f) { (detail::write_field(t, r, f), ...); }, Describe<R>::fields);
  return t;
}

template <Described R>
struct Rec {
  using value_type = R;
  bool read(const Node& n, R& out, ReadCtx& cx) const { return read_record(n, shape_of<R>(), &out, cx); }
  Node write(const R& v) const { return write_node(v); }
};

// Reads any value with a codec; the error carries the message, the key path and (mapping document) a span.
template <typename C>
Result<typename C::value_type, ReadError> read_value(const Node& n, const Policy& policy, const C& codec = C{}) {
  ReadCtx cx(policy);
  typename C::value_type out{};
  if (!codec.read(n, out, cx)) return Err{cx.take_error()};
  return out;
}

template <Described R>
Result<R, ReadError> read(const Node& n, const Policy& policy) {
  return read_value<Rec<R>>(n, policy);
}

// TOML text to a record: a syntax error or the first refusal. show(text) displays either.
template <Described R>
Result<R, ReadError> read_toml_text(std::string_view text, const Policy& policy) {
  auto tree = parse_toml(text);
  if (!tree) return Err{std::move(tree).error()};
  return read<R>(tree.value(), policy);
}

template <Described R>
std::string to_toml_text(const R& r) {
  return print_toml(write_node(r));
}

template <Described R>
std::string to_json_text(const R& r) {
  return json_text(write_node(r));
}

// Keys whose writer leaves out a value that reading the missing key would not give back (a descriptor
// fault): an omission value that differs from the absent default, or an omitted required key.
template <Described R>
std::vector<std::string_view> omissions_not_restored() {
  std::vector<std::string_view> bad;
  std::apply(
      [&](const auto&... f) {
        auto check = [&](const auto& field) {
          using F = std::decay_t<decltype(field)>;
          using M = typename F::member_type;
          bool ok = true;
          switch (field.write_rule) {
            case WriteRule::UnlessEqual:
              if constexpr (requires { M(field.omit_value); }) ok = field.absent != Absent::Required && M(field.omit_value) == field.absent_value();
              break;
            case WriteRule::UnlessDefault: ok = field.absent != Absent::Required; break;
            case WriteRule::WhenNonEmpty:
              if constexpr (requires(const M& m) { m.empty(); }) ok = field.absent_value().empty();
              break;
            default: break;
          }
          if (!ok) bad.push_back(field.key);
        };
        (check(f), ...);
      },
      Describe<R>::fields);
  return bad;
}

// The record's keys in declaration order.
template <Described R>
const std::vector<std::string_view>& keys_of() {
  return shape_of<R>().keys;
}

}  // namespace korven::encoding
