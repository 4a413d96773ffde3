#pragma once
// An IPv4 socket address. The bridge speaks IPv4 only: the receivers it serves are reached that way.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korven::osc {

struct Endpoint {
  std::uint32_t ip = 0;  // host byte order
  std::uint16_t port = 0;

  // "127.0.0.1:9000"
  std::string text() const;
  std::string ip_text() const;

  auto operator<=>(const Endpoint&) const = default;
};

// A dotted-decimal IPv4 address, exactly four decimal parts.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
// Whether the text is an IPv6 address written without brackets.
bool is_ipv6_text(std::string_view text);
// "a.b.c.d:port"
std::optional<Endpoint> parse_endpoint(std::string_view text);

}  // namespace korven::osc
