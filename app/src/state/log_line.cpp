/*
 * Joins a log line's parts into display text on demand; without a message, only verb and text are
 * used.
 */
#include "state/log_line.hpp"

#include "osc/address_space.hpp"
#include "util/str_cat.hpp"
#include "util/text.hpp"

namespace korven::app {

std::string LogLine::str() const {
  std::string out = str_cat({verb, text});
  if (message) {
    out += ' ';
    out += to ? to->text() : std::string();
    out += ' ';
    out += message->address;
    if (!message->args.empty()) {
      out += "  ";
      out += osc::describe_args(message->args);
    }
  }
  // Runs last, so the label, address and arguments are all covered.
  utf8_repair(out);
  return out;
}

}  // namespace korven::app
