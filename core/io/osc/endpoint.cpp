/*
 * Converts between text and IPv4 endpoints, whose address is held in host byte order, and tells
 * whether a text is an IPv6 address. Parsing is strict: the whole text must match, or the result
 * is empty.
 */
#include "osc/endpoint.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace korven::osc {

std::string Endpoint::ip_text() const {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((ip >> shift) & 0xFF);
  }
  return out;
}

std::string Endpoint::text() const {
  return ip_text() + ":" + std::to_string(port);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view need not be. INET_ADDRSTRLEN counts
  // the terminator, so at most 15 characters pass and the zeroed buffer stays terminated.
  if (text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  char buf[INET_ADDRSTRLEN] = {};
  text.copy(buf, text.size());
  in_addr a{};
  if (::inet_pton(AF_INET, buf, &a) != 1) return std::nullopt;
  // Host order lets ip_text() take the first octet from the top byte by shifting.
  return ntohl(a.s_addr);
}

bool is_ipv6_text(std::string_view text) {
  if (text.size() >= INET6_ADDRSTRLEN) return false;
  char buf[INET6_ADDRSTRLEN] = {};
  text.copy(buf, text.size());
  in6_addr a{};
  return ::inet_pton(AF_INET6, buf, &a) == 1;
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = parse_ipv4(text.substr(0, colon));
  if (!ip) return std::nullopt;
  const auto digits = text.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // 70000 does not fit 16 bits and sets ec; "80x" stops at the x, so end falls short. Port 0 is
  // accepted.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Endpoint{*ip, port};
}

}  // namespace korven::osc
