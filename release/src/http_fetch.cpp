/*
 * Downloads one address into a string, with limits on where it may go and how much it may bring.
 * fetch first asks address_refusal, then runs a blocking libcurl transfer whose pieces arrive in
 * on_data. The two share a Transfer on fetch's stack: on_data gathers the body there, or leaves
 * the reason for stopping, which fetch reads once the transfer has ended.
 */
#include "http_fetch.hpp"

#include <curl/curl.h>

#include <memory>

#include "util/str_cat.hpp"

namespace korven::release {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  std::string body;
  std::optional<FetchError> stopped;  // why the write callback ended the transfer
};

// libcurl reports -1 when the response gave no length, which becomes an empty optional here.
std::optional<std::uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

std::optional<FetchError> status_refusal(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status <= 299) return std::nullopt;
  return FetchError{status, str_cat({"the server answered with status ", std::to_string(status)})};
}

std::string too_large(std::uint64_t cap) {
  return str_cat({"the file is larger than ", std::to_string(cap), " bytes"});
}

// Runs for each piece received; returning anything but n makes libcurl end the transfer.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The body is empty only before the first piece is stored, so the status is judged once and an
  // error page is never gathered.
  if (t.body.empty()) {
    if (auto refusal = status_refusal(t.curl)) {
      t.stopped = refusal;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  auto total = announced_length(t.curl);
  const std::uint64_t cap = t.options->size_cap;
  // The announced length refuses a large file before any of it is stored; the running sum catches
  // responses that announce no length.
  if ((total && *total > cap) || t.body.size() + n > cap) {
    t.stopped = FetchError{0, too_large(cap)};
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, n);
  if (t.options->on_piece) t.options->on_piece(n, total);
  return n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  // Copied first, because the text belongs to libcurl's allocator and must go back through
  // curl_free.
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool fetch_ready() {
  // A static local runs the global start-up once, even with several threads calling, and a failure
  // is remembered for later calls.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Returns the refusal text, so an empty optional means the address is allowed. An address without
// a scheme fails to parse and is refused.
std::optional<std::string> address_refusal(const std::string& url, bool allow_loopback_http) {
  auto refusal = str_cat({"the address \"", url, "\" is not an HTTPS address"});
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return refusal;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return refusal;
  if (*scheme == "https") return std::nullopt;
  // Parsed, not matched as text: "http://127.0.0.1:1@elsewhere/" names another host.
  if (allow_loopback_http && *scheme == "http" && *host == "127.0.0.1") return std::nullopt;
  return refusal;
}

Result<std::string, FetchError> fetch(const std::string& url, const FetchOptions& options) {
  if (auto refusal = address_refusal(url, options.allow_loopback_http)) return Err{FetchError{0, *refusal}};
  if (!fetch_ready()) return Err{FetchError{0, "the network library could not be started"}};
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Err{FetchError{0, "the network library could not be started"}};
  Transfer t{curl.get(), &options, {}, {}};
  char errors[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
  // Set apart from the first request's protocols, so an allowed loopback HTTP address still cannot
  // redirect to plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  // Keeps loopback requests from going to a proxy set in the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // Less than one byte per second for stall_seconds ends the transfer; no limit is set on the
  // total time, so a slow but steady download may finish.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "korven-app");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode code = curl_easy_perform(c);
  // Looked at before code, since a stop by on_data reaches us as a plain write error that would
  // hide the real reason.
  if (t.stopped) return Err{std::move(*t.stopped)};
  if (code != CURLE_OK) return Err{FetchError{0, errors[0] ? std::string(errors) : curl_easy_strerror(code)}};
  // An empty body never reaches the write callback.
  if (auto refusal = status_refusal(c)) return Err{std::move(*refusal)};
  return std::move(t.body);
}

}  // namespace korven::release
