#pragma once
// The configuration records as JSON: command arguments and results, and the in-memory value the
// rebase merges. A refusal is one message text, without key path.
#include <string>

#include <nlohmann/json.hpp>

#include "config/config_toml.hpp"
#include "encoding/describe.hpp"
#include "encoding/json.hpp"
#include "encoding/json_text.hpp"
#include "util/result.hpp"

namespace korven::config {

template <typename T>
using JsonRead = Result<T, std::string>;

// Reads a record from a command argument's value; the value stays with the caller.
template <encoding::Described R>
JsonRead<R> deserialize_json_arg(const nlohmann::json& value) {
  auto read = encoding::read<R>(encoding::from_json(value), encoding::kJson);
  if (!read.ok()) return Err{std::move(read.error().message)};
  return std::move(read).value();
}

// Reads a record from an in-memory value (the rebase's merge); accepts and refuses exactly what
// deserialize_json_arg does.
template <encoding::Described R>
JsonRead<R> deserialize_json_value(nlohmann::json&& value) {
  nlohmann::json owned = std::move(value);
  return deserialize_json_arg<R>(owned);
}

// Appends the record as compact JSON text, keys in declaration order.
template <encoding::Described R>
void serialize_json_text(const R& record, std::string& out) {
  encoding::append_json_text(out, encoding::write_node(record));
}

template <encoding::Described R>
std::string serialize_json_text(const R& record) {
  std::string out;
  serialize_json_text(record, out);
  return out;
}

// The record as an in-memory value; its members held in ascending byte order of their names.
template <encoding::Described R>
nlohmann::json serialize_json_value(const R& record) {
  return encoding::to_json_value(encoding::write_node(record));
}

JsonRead<Config> read_config_json_arg(const nlohmann::json& value);
JsonRead<Config> read_config_json_value(nlohmann::json&& value);

}  // namespace korven::config
