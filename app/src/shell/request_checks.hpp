#pragma once
// The loopback bridge's checks of a request: only this run's page on this machine may drive the app.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korven::app {

inline constexpr std::string_view kSessionCookie = "korven_session";

// 256 bits from the system's random source, as 64 lower-case hex digits.
std::string make_session_token();

// Compares in time that depends only on the lengths, so a guess learns nothing from how long a refusal takes.
bool same_secret(std::string_view a, std::string_view b);

// Host must name this port on the loopback address: "127.0.0.1:<port>" or "localhost:<port>" (a page served
// under another name, for example by a rebinding DNS entry, is refused).
bool host_allowed(std::string_view host, std::uint16_t port);
// An Origin, when the browser sends one, must be the app's own page.
bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);
// The value of one cookie in a Cookie header.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

std::string session_cookie_header(std::string_view token);

}  // namespace korven::app
