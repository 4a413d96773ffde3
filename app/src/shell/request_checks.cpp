/*
 * Decides from a request's head whether it may proceed and how large its body may be. `admit` runs
 * the checks in order: host, origin, a token in the URL if there is one, then the session for
 * everything but the page and its assets. The first failure ends in the same 403, so the answer
 * doesn't tell which check refused. The token compared against comes from the caller, in the form
 * `make_session_token` produces.
 */
#include "shell/request_checks.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "files/text_file.hpp"
#include "shell/assets.hpp"
#include "util/str_cat.hpp"

namespace korven::app {

std::string make_session_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // `getrandom` may deliver fewer bytes than asked for or be interrupted by a signal, so the
    // loop goes on from `got` until all 32 are filled.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7", and 32 bytes give the 64 digits reserved above.
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the full length with no early exit; `volatile` keeps the
  // compiler from cutting the loop short.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

// The match is exact, port included: for port 52480, "localhost:52480" passes, while "localhost"
// alone or an empty host doesn't.
bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string p = std::to_string(port);
  return host == str_cat({"127.0.0.1:", p}) || host == str_cat({"localhost:", p});
}

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
  if (!origin) return true;
  const std::string p = std::to_string(port);
  return *origin == str_cat({"http://127.0.0.1:", p}) || *origin == str_cat({"http://localhost:", p});
}

std::size_t body_cap(const http::Head& head, bool test_hooks) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (head.method != "POST") return 0;
  if (head.path.starts_with("/invoke/")) {
    // "/invoke/" is 8 characters long, so "/invoke/text_file_write" leaves "text_file_write".
    const std::string_view command = std::string_view(head.path).substr(8);
    if (command == "firmware_start_image") return 9 * kMiB;
    if (command == "text_file_write") return files::kMaxTextFile + kMiB;
    return kMiB;
  }
  if (head.path.starts_with("/file-dialog/") && head.path.ends_with("/upload")) return files::kMaxTextFile;
  if (test_hooks && head.path.starts_with("/test/")) return 16 * kMiB;
  return kMiB;
}

http::Verdict admit(const http::Head& head, std::uint16_t port, std::string_view token, bool test_hooks) {
  const http::Refusal forbidden{403, "Forbidden"};
  if (!host_allowed(head.header("Host").value_or(""), port)) return forbidden;
  if (!origin_allowed(head.header("Origin"), port)) return forbidden;
  // A token that is present must be right even for the page itself, which could be fetched without
  // one.
  if (head.has_param("token") && !same_secret(head.param("token"), token)) return forbidden;
  // The page itself and its assets hold no secret; the bridge script takes the token from the first URL.
  // Everything else (commands, events, test routes) needs the session.
  const bool page_asset = (head.method == "GET" || head.method == "HEAD") &&
                          (head.path == "/" || head.path == "/korven-bridge.js" || find_asset(head.path));
  if (!page_asset) {
    std::string_view session = head.header(kSessionHeader).value_or("");
    // `session` is a view, so the parameter's text needs an owner that lives until the comparison.
    // The header wins when both are sent.
    std::string param;
    if (session.empty() && head.path == "/events") session = param = head.param(kSessionParam);
    if (!same_secret(session, token)) return forbidden;
  }
  return http::Admit{body_cap(head, test_hooks)};
}

}  // namespace korven::app
