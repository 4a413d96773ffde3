#pragma once
// The Minisign public key this build trusts for app updates and firmware lists. It is a build setting
// (KORVEN_RELEASE_PUBLIC_KEY: the Base64 of the public-key file); a blank setting builds an app that neither
// updates itself nor trusts any firmware entry.
#include <optional>
#include <string>
#include <string_view>

namespace korven::release {

// The setting's text as given, when it holds anything besides white space.
std::optional<std::string> key_from_setting(std::string_view setting);

// Defined by the key object the program links (release/CMakeLists.txt: korven_release_key()).
std::optional<std::string> built_in_key();

}  // namespace korven::release
