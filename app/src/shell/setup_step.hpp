#pragma once
// The start-up step that runs while the app is built, before the event loop: the terminate hook, the one-time
// migration of the old data folder, the data files' paths, what the app keeps between runs, and the
// background threads.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace korven::app {

// What other parts of the app add to start-up (main.cpp fills these in, in one place).
struct SetupHooks {
  // Under the state lock, once the paths are in place: the OSC mapping, then the unit names, then the
  // session (from `session_path`).
  std::function<void(Inner& inner)> load;
  // After the lock is released: the USB watch, then the pump. An error is fatal: the app stops starting.
  std::function<Status<std::string>(const AppState& state, AppHandle& app)> start_threads;
};

struct SetupPlatform {
  std::function<bool()> install_terminate_hook;
  std::function<std::optional<std::filesystem::path>()> data_dir;
  std::FILE* diagnostics = stderr;
};

// Answers the first background thread's failure to start, which stops the app.
Status<std::string> setup_step(const AppState& state, AppHandle& app, const SetupPlatform& platform,
                               const SetupHooks& hooks);

}  // namespace korven::app
