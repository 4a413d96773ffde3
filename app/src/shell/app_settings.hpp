#pragma once
// The settings compiled into the app.
#include <string_view>

namespace korven::app::settings {

inline constexpr std::string_view kProductName = "KORVEN Tobrin";
inline constexpr std::string_view kVersion = "1.2.3";
inline constexpr std::string_view kIdentifier = "app.ostrelwerk.korven-tobrin";
inline constexpr std::string_view kLegacyIdentifier = "jp.co.marbleth.ostrelwerk.korven-tobrin";
inline constexpr std::string_view kDescription = "OSWK-0002 KORVEN configuration application";

// The page may fetch from itself and these two origins (release feed, firmware images).
inline constexpr std::string_view kWebHost = "https://tobrin.ostrelwerk.app";
inline constexpr std::string_view kMainSite = "https://ostrelwerk.app";
// The release feed the page reads: app, web and firmware versions with their notes.
inline constexpr std::string_view kReleaseFeed = "https://tobrin.ostrelwerk.app/latest.json";

}  // namespace korven::app::settings
