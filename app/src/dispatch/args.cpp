/*
 * Supplies the out-of-line half of argument decoding. decode_arg asks member_of_text for the
 * argument as written when its type has a read_tree, and otherwise hands the parsed value to
 * ArgDecoder::read. A refusal travels back as a bare reason, which decode_arg wraps with
 * invalid_args_text.
 */
#include "dispatch/args.hpp"

#include "config/config_json.hpp"
#include "osc/mapping_describe.hpp"
#include "util/str_cat.hpp"

namespace korven::app {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return str_cat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::optional<encoding::Node> member_of_text(std::string_view text, std::string_view key) {
  if (text.empty()) return std::nullopt;
  auto tree = encoding::parse_json_tree(text);
  if (!tree || !tree->is_table()) return std::nullopt;
  std::optional<encoding::Node> member;
  // The loop runs on after a match, so {"a":1,"a":2} gives 2 for a.
  for (const encoding::Entry& e : tree->entries())
    if (e.key == key) member = e.value;
  return member;
}

Result<config::Config, std::string> ArgDecoder<config::Config>::read(const nlohmann::json& v,
                                                                     const CommandContext&) {
  return config::read_config_json_arg(v);
}

Result<osc::MappingSet, std::string> ArgDecoder<osc::MappingSet>::read(const nlohmann::json& v,
                                                                       const CommandContext&) {
  auto read = encoding::read_json<osc::MappingSet>(v);
  if (!read) return Err{std::move(read).error().message};
  return std::move(read).value();
}

Result<Channel, std::string> ArgDecoder<Channel>::read(const nlohmann::json& v, const CommandContext& cx) {
  if (v.is_object()) {
    auto it = v.find("korvenChannel");
    // The JSON parser stores whole numbers from 0 up as unsigned, so 7 passes while -1, 1.5 and
    // "7" are refused.
    if (it != v.end() && it->is_number_unsigned()) return Channel(it->get<std::uint64_t>(), cx.app);
  }
  return Err{std::string("invalid type: expected a channel")};
}

}  // namespace korven::app
