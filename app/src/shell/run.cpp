#include "shell/run.hpp"

#include <cstdio>
#include <memory>

#include "shell/app_settings.hpp"
#include "shell/event_plugin.hpp"
#include "shell/loopback_shell.hpp"
#include "state/background_threads.hpp"
#include "state/data_dir.hpp"

namespace korven::app {
namespace {

constexpr int kStartFailed = 101;

int fatal(const std::string& text) {
  std::fprintf(stderr, "korven-app: %s\n", text.c_str());
  return kStartFailed;
}

}  // namespace

int run(const RunOptions& options, const Wiring& wiring, WindowLayer* window_layer) {
  // The framework's event commands, then what the app adds, in order. Single instance and window state are
  // the window layer's own.
  PluginRegistry plugins;
  plugins.add("event", event_plugin_commands());
  AppState state = AppState::make_default();

  auto built = build_on_big_stack([&] { return build_settings(wiring.settings); });
  if (!built) return fatal("unable to create thread with 8MiB stack");
  if (!*built) return fatal("creating the generated application context failed: " + built->error());
  Settings settings = std::move(*built).value();

  const bool window_mode = !options.loopback && window_layer && window_layer->open_display();
  if (!options.loopback && !window_mode)
    std::fprintf(stderr, "korven-app: no display could be opened; serving the page over loopback\n");
  // The state's layers are chosen before anything holds a copy of it.
  if (window_mode) state.dialogs = window_layer->dialogs();
  if (wiring.state) wiring.state(state, window_mode);
  if (wiring.plugins) wiring.plugins(plugins, settings, state);

  AppShell app(state, std::move(settings), std::move(plugins));

  std::unique_ptr<AppWindow> window;
  if (window_mode) {
    window = window_layer->make_window(app);
    auto claimed = window->claim_single_instance();
    if (!claimed) return fatal("the KORVEN window could not be started: " + claimed.error());
    if (!claimed.value()) return 0;
  }

  SetupPlatform platform;
  platform.install_terminate_hook = [&app] { return app.install_terminate_hook(); };
  platform.data_dir = [] { return data_dir(settings::kIdentifier); };
  if (auto setup = setup_step(state, app, platform, wiring.setup); !setup) return fatal(setup.error());

  if (window) {
    if (auto made = window->build(); !made)
      return fatal("the KORVEN window could not be started: " + made.error());
  }
  std::unique_ptr<LoopbackShell> loopback;
  if (!window || options.test_hooks) {
    LoopbackOptions served;
    served.port = options.port;
    served.test_hooks = options.test_hooks;
    loopback = std::make_unique<LoopbackShell>(app, served);
    auto started = loopback->start();
    if (!started && options.any_port_if_taken && served.port != 0) {
      std::fprintf(stderr, "korven-app: %s; serving on a free port (the page's preferences are kept per port)\n",
                   started.error().c_str());
      served.port = 0;
      loopback = std::make_unique<LoopbackShell>(app, served);
      started = loopback->start();
    }
    if (!started) return fatal("the KORVEN window could not be started: " + started.error());
    // The address is always the first line on standard output: the tests and the README rely on it.
    std::printf("%s\n", loopback->url().c_str());
    std::fflush(stdout);
  }
  if (wiring.built) wiring.built(app);
  // Once the loop runs: the line that tells whoever started the app that it is up.
  app.main_loop().post([] {
    std::printf("KORVEN Tobrin is running; close its window or press Ctrl+C to quit\n");
    std::fflush(stdout);
  });

  const int code = app.run();
  if (loopback) loopback->stop();
  // The pump, the USB watch, a firmware job: told to stop and waited for while everything they use is there.
  background_threads().stop_all();
  if (wiring.finished) wiring.finished(state);
  return code;
}

}  // namespace korven::app
