#pragma once
// What the built-in key vouches for: an app release and a firmware entry of the release feed.
#include <optional>
#include <string>
#include <string_view>

namespace korven::release {

enum class UpdateTrust { NotSigned, WrongRelease, Trusted };

// Signed, and the trusted comment's "file:" field names a file of this version ("KORVEN-Tobrin-1.2.3-...").
UpdateTrust update_trusted(std::string_view key, std::string_view bytes, std::string_view signature,
                           std::string_view version);

// The exact text a firmware entry's signature covers; nothing is trimmed or folded.
std::string firmware_signed_text(std::string_view version, std::string_view file, std::string_view sha256);

bool firmware_list_trusted(const std::optional<std::string>& key, std::string_view version,
                           std::string_view file, std::string_view sha256,
                           const std::optional<std::string>& signature);

}  // namespace korven::release
