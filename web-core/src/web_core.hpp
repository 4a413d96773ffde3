#pragma once
// The core library's command interface for the web version: one JSON request {cmd, ...} in, one reply
// {"ok": result} or {"err": message} out. It keeps what the desktop app keeps in its shared state for
// editing: every open unit's documents and the OSC mapping.
#include <optional>
#include <string>
#include <string_view>

#include "osc/mapping.hpp"
#include "units.hpp"

namespace korven::web {

class WebCore {
 public:
  WebCore();

  std::string call(std::string_view request);

  Units& units() { return units_; }
  osc::MappingSet& mapping() { return mapping_; }
  std::optional<std::string>& mapping_notice() { return mapping_notice_; }

 private:
  Units units_;
  osc::MappingSet mapping_;
  std::optional<std::string> mapping_notice_;
};

}  // namespace korven::web
