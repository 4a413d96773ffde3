#pragma once
// One line of the bridge log. A sent message is kept as it went and written out only when the page reads the
// log, so a busy pass formats nothing; of a flood only the newest lines are ever written out.
#include <optional>
#include <string>
#include <string_view>

#include "osc/endpoint.hpp"
#include "osc/packet.hpp"

namespace korven::app {

struct LogLine {
  std::string_view verb;  // "sent      " and the like, or empty when `text` is the whole line
  std::string text;       // the line, or the label of a kept message
  std::optional<osc::Endpoint> to;
  std::optional<osc::Message> message;

  static LogLine plain(std::string line) { return LogLine{{}, std::move(line), std::nullopt, std::nullopt}; }
  static LogLine sent(std::string label, osc::Endpoint to, osc::Message message) {
    return LogLine{{}, std::move(label), to, std::move(message)};
  }
  // "{verb}{text}", and for a kept message " {to} {address}" with "  {arguments}" when it has any. Text that
  // is not valid UTF-8 (OSC strings from anywhere) shows U+FFFD in its place.
  std::string str() const;
};

}  // namespace korven::app
