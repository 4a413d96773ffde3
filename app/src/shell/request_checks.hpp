#pragma once
// The loopback bridge's checks of a request: only this run's page on this machine may drive the app.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http_request.hpp"

namespace korven::app {

// The page proves its session with this header on every call, and with this query parameter on its event
// stream (EventSource sends no headers of its own). No cookie: a browser sends cookies to every server on
// 127.0.0.1 whatever its port, so another local server would receive the session.
inline constexpr std::string_view kSessionHeader = "X-Korven-Session";
inline constexpr std::string_view kSessionParam = "session";

// 256 bits from the system's random source, as 64 lower-case hex digits.
std::string make_session_token();

// Compares in time that depends only on the lengths, so a guess learns nothing from how long a refusal takes.
bool same_secret(std::string_view a, std::string_view b);

// Host must name this port on the loopback address: "127.0.0.1:<port>" or "localhost:<port>" (a page served
// under another name, for example by a rebinding DNS entry, is refused).
bool host_allowed(std::string_view host, std::uint16_t port);
// An Origin, when the browser sends one, must be the app's own page.
bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

// The largest body a request may carry once decoded: a command's arguments (a configuration or a picture)
// within 1 MiB; a firmware image (at most 2 MiB, sent as a JSON list of numbers) and a text file written or
// picked (as large as any file the app reads) more.
std::size_t body_cap(const http::Head& head, bool test_hooks);

// The verdict on a request from its head alone: the checks above, the session (header, or the event
// stream's parameter) for everything but the page and its assets, and the body's cap.
http::Verdict admit(const http::Head& head, std::uint16_t port, std::string_view token, bool test_hooks);
}  // namespace korven::app
