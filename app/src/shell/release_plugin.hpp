#pragma once
// The release plug-in "korven-release" as the app registers it: release::ReleasePlugin behind the Plugin
// interface, given the app's key, version, install folder and arguments; progress goes out on the page's
// channel.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin.hpp"
#include "shell/plugins.hpp"
#include "state/app_state.hpp"

namespace korven::app {

struct ReleaseOptions {
  std::optional<std::string> key;      // release::built_in_key()
  std::string endpoint;                // the update list
  std::string install_folder;          // the folder korven-app runs from
  std::vector<std::string> arguments;  // the app's own, for the restart
  bool test_hooks = false;             // plain HTTP from 127.0.0.1 allowed
};

// The update list of this build (the build setting KORVEN_UPDATE_ENDPOINT).
std::string_view update_endpoint();

// The folder of the running executable. Read once at start-up: an installed update moves the folder away.
std::optional<std::string> executable_folder();

// Children that end with their parent (the korven-sim child, started with "--exit-with-parent") never see an
// exec, so a restart ends them first; after `grace` they are killed. Answers how many were ended.
std::size_t end_parent_bound_children(std::chrono::milliseconds grace = std::chrono::seconds(2));

// What runs before the process becomes the new release: the panels go back to the units and the
// korven-sim child ends.
void before_restart(const AppState& state);

class ReleaseAppPlugin final : public Plugin {
 public:
  ReleaseAppPlugin(const AppState& state, ReleaseOptions options);

  std::optional<Mode> mode(std::string_view command) const override;
  void handle(std::string_view command, CommandCall& call, const CommandContext& cx) override;

  // Once the main loop has ended: when update_install put a release in place during this run and the page
  // confirmed the quit, the exit becomes a restart into it. Returns when there was nothing to start; the
  // text says why starting failed.
  std::optional<std::string> restart_if_updated(const AppState& state);

 private:
  release::ReleasePlugin release_;
};

}  // namespace korven::app
