#pragma once
// One GET over libcurl into memory: HTTPS with certificate checks, redirects followed only to HTTPS.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace korven::release {

struct FetchOptions {
  // Plain HTTP to 127.0.0.1 for the app's test mode; redirects still go to HTTPS only.
  bool allow_loopback_http = false;
  std::uint64_t size_cap = 1 << 20;
  // A certificate authority besides the system's (tests serve HTTPS with their own).
  std::string ca_file;
  // Gives up when nothing arrives for this long.
  long stall_seconds = 60;
  // Each piece as it arrives, with the length the response announced (none when it announced none).
  std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)> on_piece;
};

struct FetchError {
  long status = 0;  // an HTTP status outside 200 to 299, else 0
  std::string text;
};

// Refuses an address that FetchOptions does not allow before anything is sent.
std::optional<std::string> address_refusal(const std::string& url, bool allow_loopback_http);

bool fetch_ready();

Result<std::string, FetchError> fetch(const std::string& url, const FetchOptions& options);

}  // namespace korven::release
