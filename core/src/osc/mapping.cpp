/*
 * Turns mapping settings into what a caller can use directly: a trigger's display name, the listen
 * text as an IPv4 number, and the address a template uses for one source. It also supplies the
 * defaults that the descriptors in mapping_describe.hpp call. Nothing here keeps state.
 */
#include "osc/mapping.hpp"

#include "osc/builtins.hpp"

namespace korven::osc {

std::string_view display_name(Trigger t) {
  // Indexed by the enum value, so the order must follow Trigger.
  static constexpr std::string_view names[] = {"Press",  "Release",  "Hold",   "PressRelease", "Toggle",
                                               "Change", "Throttle", "Settle", "Threshold"};
  return names[static_cast<std::size_t>(t)];
}

std::optional<std::uint32_t> ReceiveOptions::listen_ip() const {
  if (listen == "all") return 0u;
  if (listen == "localhost") return 0x7F000001u;
  std::uint32_t addr = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= listen.size() || listen[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned v = 0;
    // Stopping after three digits leaves a fourth to fail the dot or end check, so "1234.0.0.1"
    // gives none.
    while (pos < listen.size() && listen[pos] >= '0' && listen[pos] <= '9' && pos - start < 3) {
      v = v * 10 + static_cast<unsigned>(listen[pos] - '0');
      ++pos;
    }
    if (pos == start || v > 255) return std::nullopt;
    addr = (addr << 8) | v;
  }
  if (pos != listen.size()) return std::nullopt;
  return addr;
}

std::optional<std::string> Template::address_for(const Source& s) const {
  auto it = addresses.find(s.text());
  if (it == addresses.end()) return address;
  if (it->second.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
  return it->second;
}

MappingSet MappingSet::make_default() {
  MappingSet m;
  m.target = factory_targets();
  m.templates = factory_templates();
  m.binding = factory_bindings();
  return m;
}

std::string default_host() { return "127.0.0.1"; }
std::string default_listen() { return "all"; }
std::vector<ArgSpec> default_value_args() { return {ArgSpec::value(ValueKind::Float)}; }

}  // namespace korven::osc
