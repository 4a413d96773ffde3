#pragma once
// The release plug-in "korven-release": the page calls "plugin:korven-release|{command}" and the app hands
// the command name, its JSON arguments and the call's progress channel to handle().
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "restart.hpp"
#include "update_install.hpp"

namespace korven::release {

struct ReleaseSettings {
  std::optional<std::string> key{};  // built_in_key()
  std::string endpoint{};
  std::string current_version{};
  std::string platform = this_platform();
  // The app's test mode: the update list and the file may come over plain HTTP from 127.0.0.1.
  bool allow_loopback_http = false;
  std::string ca_file{};
  std::uint64_t size_cap = std::uint64_t{256} << 20;
  std::string install_folder{};
  std::vector<std::string> arguments{};  // the app's, for restart
  std::function<void()> before_restart{};
};

struct PluginAnswer {
  enum class Kind { Json, Refused, NotHandled };
  Kind kind = Kind::NotHandled;
  std::string text;  // the JSON answer, or the refusal's plain text
  bool operator==(const PluginAnswer&) const = default;
};

class ReleasePlugin {
 public:
  static constexpr std::string_view kName = "korven-release";

  explicit ReleasePlugin(ReleaseSettings settings) : settings_(std::move(settings)) {}

  // update_install downloads at length: the app runs it on a worker; the others answer at once.
  static bool on_worker(std::string_view command) { return command == "update_install"; }

  // `channel` carries update_install's progress messages; `restart` returns only when it failed.
  PluginAnswer handle(std::string_view command, const nlohmann::json& args, const Channel& channel);

  bool updates_itself() const { return settings_.key.has_value(); }
  bool firmware_trusted(std::string_view version, std::string_view file, std::string_view sha256,
                        const std::optional<std::string>& signature) const;

  // Whether update_install put a release in place during this run; the app's exit then restarts into it.
  bool installed_this_run() const { return installed_.load(); }
  std::string restart() const;

 private:
  ReleaseSettings settings_;
  std::atomic<bool> installed_{false};
};

}  // namespace korven::release
