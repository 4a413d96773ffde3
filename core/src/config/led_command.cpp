#include "config/led_command.hpp"

#include "encoding/json.hpp"

namespace korven::config {

namespace {

using encoding::Node;

// Unknown members are dropped before the common record reader sees the object, so they are passed
// over without their values being looked at.
struct LedCommandCodec {
  using value_type = LedCommand;
  bool read(const Node& n, LedCommand& out, encoding::ReadCtx& cx) const {
    encoding::Rec<LedCommand> rec;
    if (!n.is_table()) return rec.read(n, out, cx);
    Node known = Node::table();
    for (const auto& e : n.entries()) {
      if (e.key == "index" || e.key == "r" || e.key == "g" || e.key == "b") known.entries().push_back(e);
    }
    return rec.read(known, out, cx);
  }
};

template <typename C>
Result<typename C::value_type, std::string> read_arg(const nlohmann::json& value) {
  auto read = encoding::read_value<C>(encoding::from_json(value), encoding::kJson);
  if (!read.ok()) return Err{std::move(read.error().message)};
  return std::move(read).value();
}

}  // namespace

Result<LedCommand, std::string> read_led_command_json_arg(const nlohmann::json& value) {
  return read_arg<LedCommandCodec>(value);
}

Result<std::vector<LedCommand>, std::string> read_led_commands_json_arg(const nlohmann::json& value) {
  return read_arg<encoding::List<LedCommandCodec>>(value);
}

}  // namespace korven::config
