#include "shell/request_checks.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "util/str_cat.hpp"

namespace korven::app {

std::string make_session_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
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
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string p = std::to_string(port);
  return host == str_cat({"127.0.0.1:", p}) || host == str_cat({"localhost:", p});
}

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
  if (!origin) return true;
  const std::string p = std::to_string(port);
  return *origin == str_cat({"http://127.0.0.1:", p}) || *origin == str_cat({"http://localhost:", p});
}

}  // namespace korven::app
