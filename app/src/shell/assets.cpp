/*
 * Serves the page's embedded files from memory and builds the policy sent with them. The table is
 * set up once, sorted by path and with empty bodies; find_asset searches it and unpacks a body on
 * the first request for that path. The policy and the test feed script draw on two function-local
 * strings that have no lock, so they have to be set before other threads read them. The policy is
 * also kept from its first use on, and an origin allowed later has no effect on it.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "shell/app_settings.hpp"
#include "shell/embedded_assets.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

std::string unpack(const EmbeddedAsset& a) {
  std::string out(a.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. Data that unpacks to
  // more than the recorded size fails in the decoder, and data that unpacks to less is caught by
  // the comparison.
  std::size_t size = a.size;
  auto result = BrotliDecoderDecompress(a.packed.size(), reinterpret_cast<const uint8_t*>(a.packed.data()),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != a.size)
    throw std::runtime_error(str_cat({"the embedded asset ", a.path, " is damaged"}));
  return out;
}

// Each file is unpacked when it is first asked for, so the first page byte does not wait for the whole table.
struct Entry {
  Asset asset;
  const EmbeddedAsset* source = nullptr;
  std::once_flag unpacked;
};

std::vector<Entry>& table() {
  static std::vector<Entry> entries = [] {
    std::vector<const EmbeddedAsset*> sorted;
    for (const EmbeddedAsset& a : embedded_assets()) sorted.push_back(&a);
    // find_asset's binary search relies on this order.
    std::sort(sorted.begin(), sorted.end(), [](auto* x, auto* y) { return x->path < y->path; });
    // The vector gets its final size at once because a once_flag can be neither copied nor moved,
    // so the entries could not survive a reallocation.
    std::vector<Entry> out(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      out[i].asset = Asset{sorted[i]->path, content_type_for(sorted[i]->path), {}};
      out[i].source = sorted[i];
    }
    return out;
  }();
  return entries;
}

}  // namespace

const Asset* find_asset(std::string_view path) {
  auto& all = table();
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const Entry& e, std::string_view p) { return e.asset.path < p; });
  if (it == all.end() || it->asset.path != path) return nullptr;
  // Threads asking for the same file at once wait for a single unpacking. If unpack throws, the
  // flag stays unset and the next request tries again. The pointer returned below stays good
  // because the table is static and not resized.
  std::call_once(it->unpacked, [&e = *it] { e.asset.body = unpack(*e.source); });
  return &it->asset;
}

std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> out;
  // Lists the paths in sorted order without unpacking a body.
  for (const Entry& e : table()) out.push_back(e.asset.path);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".uf2", "application/octet-stream"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  // Lower case lets "/LOGO.PNG" match ".png".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Row& r : kTypes)
    if (r.ext == ext) return r.type;
  return "application/octet-stream";
}

namespace {
std::string& extra_connect_origin() {
  static std::string origin;
  return origin;
}
}  // namespace

namespace {
std::string& feed_script() {
  static std::string script;
  return script;
}
}  // namespace

void name_test_feed(std::string feed) {
  // Dumping the address as JSON gives a quoted, escaped literal for the script. The replace
  // handler puts a substitute character for invalid UTF-8, where the default one would throw.
  feed_script() = str_cat({"\nObject.defineProperty(window, 'korvenTestFeed', { value: ",
                           nlohmann::json(std::move(feed)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           ", writable: false, configurable: false });\n"});
}

const std::string& test_feed_script() {
  return feed_script();
}

std::string origin_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto path = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, path));
}

void allow_connect_origin(std::string origin) {
  extra_connect_origin() = std::move(origin);
}

const std::string& content_security_policy() {
  static const std::string policy = [] {
    const std::string& extra = extra_connect_origin();
    // The extra origin must come before the semicolon: page_policy ends inside the connect-src
    // list, so what follows it directly is one more origin to fetch from. The hashes then extend
    // script-src, one space before each.
    std::string p = str_cat({page_policy(), extra.empty() ? "" : " ", extra, "; script-src 'self'"});
    for (std::string_view h : embedded_script_hashes()) {
      p += ' ';
      p += h;
    }
    return p;
  }();
  return policy;
}

}  // namespace korven::app
