#pragma once
// The web core's commands, by name. Each answers its result as a value tree or refuses with a message.
#include <span>
#include <string>
#include <string_view>

#include "args.hpp"
#include "encoding/node.hpp"
#include "util/result.hpp"

namespace korven::web {

class WebCore;

using Reply = Result<encoding::Node, std::string>;
using Handler = Reply (*)(WebCore&, const Args&);

struct Command {
  std::string_view name;
  Handler run;
};

std::span<const Command> config_commands();
std::span<const Command> unit_commands();
std::span<const Command> mapping_commands();
std::span<const Command> library_commands();
std::span<const Command> file_commands();

}  // namespace korven::web
