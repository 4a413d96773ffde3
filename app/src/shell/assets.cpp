#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "shell/app_settings.hpp"
#include "shell/embedded_assets.hpp"
#include "util/str_cat.hpp"

namespace korven::app {
namespace {

std::string unpack(const EmbeddedAsset& a) {
  std::string out(a.size, '\0');
  std::size_t size = a.size;
  auto result = BrotliDecoderDecompress(a.packed.size(), reinterpret_cast<const uint8_t*>(a.packed.data()),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != a.size)
    throw std::runtime_error(str_cat({"the embedded asset ", a.path, " is damaged"}));
  return out;
}

const std::vector<Asset>& table() {
  static const std::vector<Asset> assets = [] {
    std::vector<Asset> out;
    for (const EmbeddedAsset& a : embedded_assets())
      out.push_back({a.path, content_type_for(a.path), unpack(a)});
    std::sort(out.begin(), out.end(), [](const Asset& x, const Asset& y) { return x.path < y.path; });
    return out;
  }();
  return assets;
}

}  // namespace

const Asset* find_asset(std::string_view path) {
  const auto& all = table();
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != all.end() && it->path == path ? &*it : nullptr;
}

std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> out;
  for (const Asset& a : table()) out.push_back(a.path);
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
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot));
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
    std::string p = str_cat({"default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ",
                             settings::kWebHost, " ", settings::kMainSite, extra.empty() ? "" : " ", extra,
                             "; script-src 'self'"});
    for (std::string_view h : embedded_script_hashes()) {
      p += ' ';
      p += h;
    }
    return p;
  }();
  return policy;
}

}  // namespace korven::app
