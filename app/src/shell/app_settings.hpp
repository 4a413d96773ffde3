#pragma once
// The settings compiled into the app: identity, the one window, the page's policy and permissions, and the
// updater. Nothing here is read from disk or changed at run time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins.hpp"
#include "version.hpp"
#include "util/result.hpp"

namespace korven::app::settings {

inline constexpr std::string_view kProductName = "KORVEN Tobrin";
inline constexpr std::string_view kVersion = kBuildVersion;
inline constexpr std::string_view kIdentifier = "app.ostrelwerk.korven-tobrin";
// Earlier versions kept their data folder under this identifier; start-up carries it over once.
inline constexpr std::string_view kLegacyIdentifier = "jp.co.marbleth.ostrelwerk.korven-tobrin";
inline constexpr std::string_view kDescription = "OSWK-0002 KORVEN configuration application";
inline constexpr std::string_view kPackageName = "korven-app";

// The page may fetch from itself and these two origins (release feed, firmware images).
inline constexpr std::string_view kWebHost = "https://tobrin.ostrelwerk.app";
inline constexpr std::string_view kMainSite = "https://ostrelwerk.app";
// The release feed the page reads: app, web and firmware versions with their notes.
inline constexpr std::string_view kReleaseFeed = "https://tobrin.ostrelwerk.app/latest.json";
inline constexpr std::string_view kUpdateEndpoint = "https://ostrelwerk.app/korven/app/update.json";
// Where a development build loads the page from instead of the asset table.
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:5173";

// The policy before the script hashes, which are added when a page is served.
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'";

inline constexpr std::string_view kMainWindow = "main";

}  // namespace korven::app::settings

namespace korven::app {

// The page's policy: the base, then the two origins it may fetch from. Serving adds the scripts' hashes.
std::string page_policy();

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after '-', empty when none
  std::string build;  // after '+', empty when none
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]"; numbers without leading zeros.
Result<SemVer, std::string> parse_semver(std::string_view text);

struct WindowSettings {
  std::string label{settings::kMainWindow};
  std::string url = "index.html";  // app-relative, served from the asset table
  std::string title{settings::kProductName};
  int width = 1180;
  int height = 780;
  int min_width = 900;
  int min_height = 560;
  // The framework's defaults for a new window.
  std::optional<int> x, y, max_width, max_height;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  bool decorated = true;
};

struct UpdaterSettings {
  std::string endpoint{settings::kUpdateEndpoint};
  std::string pubkey;  // the release plug-in's built-in key; blank: no updater
  std::string windows_install_mode = "passive";
};

struct Settings {
  std::string product_name{settings::kProductName};
  SemVer version;
  std::string identifier{settings::kIdentifier};
  std::string description{settings::kDescription};
  std::string package_name{settings::kPackageName};
  WindowSettings window;
  std::string dev_url{settings::kDevUrl};
  std::string policy = page_policy();
  UpdaterSettings updater;
  // The one capability: window "main", the app's own page.
  std::string capability_window{settings::kMainWindow};
  PagePermissions permissions = PagePermissions::defaults();
};

// What the settings are built from; the defaults are this build's.
struct SettingsSource {
  std::string_view version = settings::kVersion;
  std::string_view dev_url = settings::kDevUrl;
  std::string_view capability_window = settings::kMainWindow;
  std::string pubkey;  // owned: the key text is built at start-up
};

// Fails when the version is not a semantic version, the development address is not a URL, or the
// capability's window pattern is not one.
Result<Settings, std::string> build_settings(const SettingsSource& source);

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. None when the thread could not
// be created.
using SettingsBuilder = std::function<Result<Settings, std::string>()>;
std::optional<Result<Settings, std::string>> build_on_big_stack(const SettingsBuilder& build);

}  // namespace korven::app
