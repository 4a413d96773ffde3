#pragma once
// Answer writers: a command's successful result as one compact JSON text. Records write their fields in
// declaration order (through their descriptor, or their own to_json); lists as arrays; no result as null.
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "encoding/describe.hpp"
#include "encoding/json_text.hpp"
#include "util/result.hpp"

namespace korven::app {

template <typename T>
void write_answer(std::string& out, const T& value);

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Records of the device link keep their own JSON writer (nlohmann::ordered_json, fields in order).
template <typename T>
concept HasOrderedJson = requires(const T& t) {
  { to_json(t) } -> std::same_as<nlohmann::ordered_json>;
};

}  // namespace detail

template <typename T>
void write_answer(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, Unit>) {
    out += "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    encoding::append_json_string(out, std::string_view(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      write_answer(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    out += value.dump();  // throws on text that is not UTF-8; the runner answers that as a rejection
  } else if constexpr (encoding::Described<T>) {
    encoding::append_json_text(out, encoding::write_node(value));
  } else if constexpr (detail::HasOrderedJson<T>) {
    out += to_json(value).dump();
  } else if constexpr (detail::IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      write_answer(out, item);
    }
    out += ']';
  } else {
    static_assert(sizeof(T) == 0, "no answer writer for this result type");
  }
}

template <typename T>
std::string answer_text(const T& value) {
  std::string out;
  write_answer(out, value);
  return out;
}

}  // namespace korven::app
