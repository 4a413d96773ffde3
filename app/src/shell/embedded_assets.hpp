#pragma once
// The page's files as the build embedded them: Brotli-compressed bytes and the script hashes of the policy.
#include <cstddef>
#include <span>
#include <string_view>

namespace korven::app {

struct EmbeddedAsset {
  std::string_view path;    // absolute, "/index.html"
  std::string_view packed;  // Brotli
  std::size_t size = 0;     // once unpacked
};

// Both generated at build time from the page folder.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();

}  // namespace korven::app
