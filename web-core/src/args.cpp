/*
 * Reads typed arguments out of a request's JSON object and turns each failure into a message that
 * names both the key and the command. Required readers go through `value`, which refuses an absent
 * key before the type is checked; optional ones call `find` themselves, so that absence is a
 * result and not an error. Failures come back as the error side of a `Result`, worded by `refuse`
 * and, for a wrong type, `json_kind`.
 */
#include "args.hpp"

#include "util/str_cat.hpp"

namespace korven::web {

// Scalars are shown with their value, containers only by kind: 300 gives "integer `300`", an array
// just "sequence".
std::string json_kind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return str_cat({"boolean `", v.get<bool>() ? "true" : "false", "`"});
    case nlohmann::json::value_t::number_integer:
      return str_cat({"integer `", std::to_string(v.get<std::int64_t>()), "`"});
    case nlohmann::json::value_t::number_unsigned:
      return str_cat({"integer `", std::to_string(v.get<std::uint64_t>()), "`"});
    case nlohmann::json::value_t::number_float:
      // `dump` keeps 1.0 as "1.0", so it can't be mistaken for an integer in the message.
      return str_cat({"floating point `", v.dump(), "`"});
    case nlohmann::json::value_t::string:
      return str_cat({"string ", v.dump()});
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string Args::refuse(std::string_view key, std::string_view reason) const {
  return str_cat({"invalid args `", key, "` for command `", command_, "`: ", reason});
}

// The pointer leads into the request, which is held by reference: it is good only while the
// request lives unchanged. A request that is not an object has no keys at all.
const nlohmann::json* Args::find(std::string_view key) const {
  if (!request_.is_object()) return nullptr;
  auto it = request_.find(key);
  return it == request_.end() ? nullptr : &*it;
}

// A key present with null passes here; the typed readers then refuse it as an invalid type, not as
// missing.
Result<const nlohmann::json*, std::string> Args::value(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return Err{refuse(key, str_cat({"command ", command_, " missing required key ", key}))};
  return v;
}

Result<std::string, std::string> Args::text(std::string_view key) const {
  auto v = value(key);
  if (!v) return Err{std::move(v).error()};
  if (!(*v)->is_string())
    return Err{refuse(key, str_cat({"invalid type: ", json_kind(**v), ", expected a string"}))};
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string())
    return Err{refuse(key, str_cat({"invalid type: ", json_kind(*v), ", expected a string"}))};
  return std::optional<std::string>{v->get<std::string>()};
}

Result<bool, std::string> Args::flag(std::string_view key) const {
  auto v = value(key);
  if (!v) return Err{std::move(v).error()};
  if (!(*v)->is_boolean())
    return Err{refuse(key, str_cat({"invalid type: ", json_kind(**v), ", expected a boolean"}))};
  return (*v)->get<bool>();
}

namespace {

// Integers outside 0 to 255 are an invalid value, everything else an invalid type: 256 and -1 get
// the first wording, 1.0 and "5" the second.
Result<std::uint8_t, std::string> read_byte(const Args& args, std::string_view key, const nlohmann::json& v) {
  // The range is checked at 64 bits before narrowing; a bare cast would turn 256 into 0.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255)
    return static_cast<std::uint8_t>(v.get<std::uint64_t>());
  // `is_number_integer` is true for unsigned numbers too, hence the second test. Parsed text
  // yields the signed kind only for negatives.
  if (v.is_number_integer() && !v.is_number_unsigned())
    return Err{args.refuse(key, str_cat({"invalid value: ", json_kind(v), ", expected u8"}))};
  if (v.is_number_unsigned())
    return Err{args.refuse(key, str_cat({"invalid value: ", json_kind(v), ", expected u8"}))};
  return Err{args.refuse(key, str_cat({"invalid type: ", json_kind(v), ", expected u8"}))};
}

}  // namespace

Result<std::uint8_t, std::string> Args::byte(std::string_view key) const {
  auto v = value(key);
  if (!v) return Err{std::move(v).error()};
  return read_byte(*this, key, **v);
}

Result<std::optional<std::uint8_t>, std::string> Args::optional_byte(std::string_view key) const {
  const nlohmann::json* v = find(key);
  // Null has to be caught before `read_byte`, which would refuse it as an invalid type.
  if (!v || v->is_null()) return std::optional<std::uint8_t>{};
  auto b = read_byte(*this, key, *v);
  if (!b) return Err{std::move(b).error()};
  return std::optional<std::uint8_t>{*b};
}

}  // namespace korven::web
