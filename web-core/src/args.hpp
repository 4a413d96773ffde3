#pragma once
// Arguments of a web-core request: members of the request object next to `cmd`, read by key. A missing
// or ill-typed argument is refused with the desktop dispatch's wording.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korven::web {

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& request) : command_(command), request_(request) {}

  std::string_view command() const { return command_; }
  Result<std::string, std::string> text(std::string_view key) const;
  // Absent and null are none.
  Result<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  Result<bool, std::string> flag(std::string_view key) const;
  Result<std::uint8_t, std::string> byte(std::string_view key) const;
  // Absent and null are none.
  Result<std::optional<std::uint8_t>, std::string> optional_byte(std::string_view key) const;
  Result<const nlohmann::json*, std::string> value(std::string_view key) const;
  // "invalid args `key` for command `cmd`: reason"
  std::string refuse(std::string_view key, std::string_view reason) const;

 private:
  const nlohmann::json* find(std::string_view key) const;

  std::string_view command_;
  const nlohmann::json& request_;
};

// How the JSON reader names a value it did not expect.
std::string json_kind(const nlohmann::json& v);

}  // namespace korven::web
