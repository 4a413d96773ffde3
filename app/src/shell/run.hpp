#pragma once
// The app's start-up and shut-down, in order: the plug-ins and the shared state are described, the settings
// are built on a one-shot thread with an 8 MiB stack, the app is built (the single-instance claim, the setup
// step, the window), and the event loop runs until the app exits.
#include <cstdint>
#include <functional>
#include <string>

#include "shell/app_settings.hpp"
#include "shell/app_shell.hpp"
#include "shell/plugins.hpp"
#include "shell/setup_step.hpp"
#include "shell/window_layer.hpp"

namespace korven::app {

// The loopback endpoint's port when none is asked for.
inline constexpr std::uint16_t kDefaultLoopbackPort = 52480;

struct RunOptions {
  bool loopback = false;    // serve the page to a browser even when a display opens
  std::uint16_t port = 0;   // of the loopback endpoint; 0 picks a free one
  bool any_port_if_taken = false;  // when `port` is taken, serve on a free one instead of failing
  bool test_hooks = false;  // the /test/ routes; in window mode the loopback endpoint runs beside the window
};

// What the rest of the app adds to start-up (main.cpp fills it in).
struct Wiring {
  SettingsSource settings;
  // Before anything holds a copy of the state: its HID layer and file dialogs, given whether the window opens.
  std::function<void(AppState& state, bool window)> state;
  // After the framework's own (events): the file dialogs, the release plug-in, then the updater.
  std::function<void(PluginRegistry& plugins, const Settings& settings, const AppState& state)> plugins;
  SetupHooks setup;
  // Once the app is built, before its loop runs (exit steps, for example).
  std::function<void(AppShell& app)> built;
  // The last step, once the loop and the exit steps have run and serving has stopped (a restart into an
  // installed update, for example).
  std::function<void(const AppState& state)> finished;
};

// Answers the process's exit code. Without a window layer (the loopback program) the page is served over
// loopback.
int run(const RunOptions& options, const Wiring& wiring, WindowLayer* window_layer);

}  // namespace korven::app
