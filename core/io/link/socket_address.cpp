/*
 * Turns an address given as text into a SocketAddress and back into text for display. parse()
 * trims blanks, takes a leading slash as the start of a Unix path, and otherwise splits host from
 * port before parse_port() checks the number. Refused text comes back as a transport DeviceError.
 */
#include "link/socket_address.hpp"

#include <optional>

namespace korven {
namespace {

std::string_view strip(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and 65535
    // * 10 + 9 = 655359 still fits 32 bits; a long digit string cannot wrap round.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<SocketAddress, DeviceError> SocketAddress::parse(std::string_view raw) {
  const std::string_view text = strip(raw);
  if (text.empty()) return Err{DeviceError::transport("simulator address is empty")};
  if (text.front() == '/') return unix_path(std::string(text));

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos)
      return Err{DeviceError::transport("bad address: " + std::string(text))};
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') port_text = rest.substr(1);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    // The last colon divides, so "localhost:7000" gives host localhost and port 7000.
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  } else {
    host = text;
  }

  std::uint16_t port = kDefaultSimulatorPort;
  // Both "localhost" and "localhost:" keep the default port.
  if (port_text && !port_text->empty()) {
    auto parsed = parse_port(*port_text);
    if (!parsed) return Err{DeviceError::transport("bad port: " + std::string(*port_text))};
    port = *parsed;
  }
  if (host.empty()) return Err{DeviceError::transport("bad address: " + std::string(text))};
  return tcp(std::string(host), port);
}

std::string SocketAddress::display() const {
  if (kind == Kind::Unix) return path;
  // A host with colons gets its brackets back: ::1 on port 7000 shows as [::1]:7000, which parse()
  // reads as the same address.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace korven
