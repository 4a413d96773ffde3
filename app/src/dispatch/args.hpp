#pragma once
// Argument decoders, one per argument type. A command's parameter types pick them; to take a new type, add an
// ArgDecoder specialisation here (or beside the type) with
//   static Result<T, std::string> read(const nlohmann::json& value, const CommandContext& cx);
// whose refusal is the reader's own reason ("invalid type: ..., expected ...").
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/led_command.hpp"
#include "dispatch/command_call.hpp"
#include "encoding/codecs.hpp"
#include "encoding/json.hpp"
#include "encoding/json_tree.hpp"
#include "inspect/record.hpp"
#include "inspect/record_json.hpp"
#include "osc/mapping.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/firmware_method.hpp"
#include "util/result.hpp"

namespace korven::app {

// What the framework supplies besides the page's arguments.
struct CommandContext {
  const AppState* state = nullptr;
  AppHandle* app = nullptr;
};

template <typename T>
struct ArgDecoder;

namespace detail {
template <typename Codec>
Result<typename Codec::value_type, std::string> read_with(const nlohmann::json& value) {
  auto read = encoding::read_value<Codec>(encoding::from_json(value), encoding::kJson);
  if (!read.ok()) return Err{std::move(read.error().message)};
  return std::move(read).value();
}
}  // namespace detail

template <>
struct ArgDecoder<std::string> {
  static Result<std::string, std::string> read(const nlohmann::json& v, const CommandContext&) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    return detail::read_with<encoding::Text>(v);
  }
};

template <>
struct ArgDecoder<bool> {
  static Result<bool, std::string> read(const nlohmann::json& v, const CommandContext&) {
    if (v.is_boolean()) return v.get<bool>();
    return detail::read_with<encoding::Bool>(v);
  }
};

template <>
struct ArgDecoder<std::uint8_t> {
  static Result<std::uint8_t, std::string> read(const nlohmann::json& v, const CommandContext&) {
    return detail::read_with<encoding::U8>(v);
  }
};

template <>
struct ArgDecoder<std::uint16_t> {
  static Result<std::uint16_t, std::string> read(const nlohmann::json& v, const CommandContext&) {
    return detail::read_with<encoding::U16>(v);
  }
};

// Absent and null both read as none.
template <>
struct ArgDecoder<std::optional<std::string>> {
  static constexpr bool kOptional = true;
  static Result<std::optional<std::string>, std::string> read(const nlohmann::json& v,
                                                              const CommandContext& cx) {
    if (v.is_null()) return std::optional<std::string>{};
    auto text = ArgDecoder<std::string>::read(v, cx);
    if (!text) return Err{std::move(text).error()};
    return std::optional<std::string>(std::move(text).value());
  }
};

template <>
struct ArgDecoder<Method> {
  static Result<Method, std::string> read(const nlohmann::json& v, const CommandContext&) {
    return detail::read_with<encoding::Word<Method>>(v);
  }
};

template <>
struct ArgDecoder<Bytes> {
  static Result<Bytes, std::string> read(const nlohmann::json& v, const CommandContext&) {
    return detail::read_with<encoding::List<encoding::U8>>(v);
  }
};

// Objects with `index`, `r`, `g`, `b`, or arrays of those four numbers.
template <>
struct ArgDecoder<std::vector<config::LedCommand>> {
  static Result<std::vector<config::LedCommand>, std::string> read(const nlohmann::json& v,
                                                                   const CommandContext&) {
    return config::read_led_commands_json_arg(v);
  }
};

template <>
struct ArgDecoder<config::Config> {
  static Result<config::Config, std::string> read(const nlohmann::json& v, const CommandContext&);
};

template <>
struct ArgDecoder<osc::MappingSet> {
  static Result<osc::MappingSet, std::string> read(const nlohmann::json& v, const CommandContext&);
};

// Any value, taken as it is (for a record whose reader has not landed yet).
template <>
struct ArgDecoder<nlohmann::json> {
  static Result<nlohmann::json, std::string> read(const nlohmann::json& v, const CommandContext&) {
    return v;
  }
};

// The page's draft of an inspection run. Read from the request text where there is one, so that a member
// given twice is refused rather than silently taking the last value.
template <>
struct ArgDecoder<inspect::RecordDraft> {
  static Result<inspect::RecordDraft, std::string> read_tree(const encoding::Node& value) {
    return inspect::read_record_draft(value);
  }
  static Result<inspect::RecordDraft, std::string> read(const nlohmann::json& v, const CommandContext&) {
    return read_tree(encoding::from_json(v));
  }
};

// A channel the page created: {"korvenChannel": id}.
template <>
struct ArgDecoder<Channel> {
  static Result<Channel, std::string> read(const nlohmann::json& v, const CommandContext& cx);
};

template <typename T>
concept TreeArg = requires(const encoding::Node& n) {
  ArgDecoder<T>::read_tree(n);
};

// The member under `key` of the request text's object (the last one, as in the parsed value); none when the
// text is missing or is not an object.
std::optional<encoding::Node> member_of_text(std::string_view text, std::string_view key);

template <typename T>
concept OptionalArg = requires {
  ArgDecoder<T>::kOptional;
};

// Reads the argument under `key`; the refusal is the whole rejection text of the call.
template <typename T>
Result<T, std::string> decode_arg(std::string_view command, std::string_view key, const Payload& payload,
                                  const CommandContext& cx, std::string_view text = {});

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

template <typename T>
Result<T, std::string> decode_arg(std::string_view command, std::string_view key, const Payload& payload,
                                  const CommandContext& cx, std::string_view text) {
  const auto* object = std::get_if<nlohmann::json>(&payload);
  if (!object) {
    return Err{invalid_args_text(key, command,
                                 "command " + std::string(command) + " expected a value for key " +
                                     std::string(key) + " but the IPC call used a bytes payload")};
  }
  const nlohmann::json* value = nullptr;
  if (object->is_object()) {
    auto it = object->find(key);
    if (it != object->end()) value = &*it;
  }
  if (!value) {
    if constexpr (OptionalArg<T>) {
      return T{};
    } else {
      return Err{invalid_args_text(
          key, command, "command " + std::string(command) + " missing required key " + std::string(key))};
    }
  }
  if constexpr (TreeArg<T>) {
    if (auto member = member_of_text(text, key)) {
      auto read = ArgDecoder<T>::read_tree(*member);
      if (!read) return Err{invalid_args_text(key, command, read.error())};
      return std::move(read).value();
    }
  }
  auto read = ArgDecoder<T>::read(*value, cx);
  if (!read) return Err{invalid_args_text(key, command, read.error())};
  return std::move(read).value();
}

}  // namespace korven::app
