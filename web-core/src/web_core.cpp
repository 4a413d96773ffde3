/*
 * Takes one request as JSON text, finds its command by name in five tables, runs it with this core
 * and wraps the answer as "ok" or "err". Each failure, from unreadable JSON to a command's own
 * error, returns early through refusal. Commands get the WebCore itself, so a call sees the units
 * and mapping that earlier calls left.
 */
#include "web_core.hpp"

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "encoding/json_text.hpp"
#include "util/str_cat.hpp"

namespace korven::web {
namespace {

const Command* find_command(std::string_view name) {
  for (auto table : {config_commands(), unit_commands(), mapping_commands(), library_commands(), file_commands()})
    for (const Command& c : table)
      if (c.name == name) return &c;
  return nullptr;
}

std::string refusal(std::string_view message) {
  std::string out = "{\"err\":";
  encoding::append_json_string(out, message);
  out += '}';
  return out;
}

}  // namespace

WebCore::WebCore() : mapping_(osc::MappingSet::make_default()) {}

std::string WebCore::call(std::string_view request) {
  // With the last argument false the parser does not throw: bad text gives a discarded value,
  // which has to be tested first.
  const nlohmann::json req = nlohmann::json::parse(request.begin(), request.end(), nullptr, false);
  if (req.is_discarded()) return refusal("the request is not valid JSON");
  if (!req.is_object()) return refusal("a request is a JSON object with a `cmd` member");
  auto cmd = req.find("cmd");
  if (cmd == req.end() || !cmd->is_string()) return refusal("a request is a JSON object with a `cmd` member");
  const std::string name = cmd->get<std::string>();
  const Command* command = find_command(name);
  if (!command) return refusal(str_cat({"unknown command `", name, "`"}));
  Reply reply = command->run(*this, Args(name, req));
  if (!reply) return refusal(reply.error());
  std::string out = "{\"ok\":";
  encoding::append_json_text(out, reply.value());
  out += '}';
  return out;
}

}  // namespace korven::web
