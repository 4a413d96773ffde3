// korven-app: the desktop app. It opens its window when a display opens; with --loopback (or without a
// display) it serves the page to a browser on 127.0.0.1 and prints the page's address as its one line on
// standard output. With --test-hooks the loopback endpoint also runs beside the window.
#include <CLI/CLI.hpp>

#include "built_in_key.hpp"
#include "shell/run.hpp"

namespace {

// Everything the rest of the app adds to start-up, in the order it runs. Add loaders and threads here.
korven::app::Wiring wiring() {
  using namespace korven::app;
  Wiring w;
  w.settings.pubkey = korven::release::built_in_key().value_or(std::string());
  w.plugins = [](PluginRegistry& /*plugins*/, const Settings& /*settings*/) {
    // In this order: the file dialogs ("dialog"), the release plug-in ("korven-release"), then the updater,
    // only when settings.updater.pubkey is not blank.
  };
  w.setup.load = [](Inner& /*inner*/) {
    // Under the state lock, with the data paths set: the OSC mapping (load_default_mapping), the unit names
    // (load_device_names), then the session from inner.session_path (usb_watch::load_session).
  };
  w.setup.start_threads = [](const AppState& /*state*/, AppHandle& /*app*/) {
    // The USB watch (usb_watch::spawn), then the pump (pump::spawn).
  };
  w.built = [](AppShell& /*app*/) {
    // Exit steps: app.on_exit(...) runs on the main thread as the app ends, after the panels are back.
  };
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"KORVEN Tobrin: the companion app of the KORVEN controller", "korven-app"};
  korven::app::RunOptions options;
  int port = 0;
  cli.add_flag("--loopback", options.loopback,
               "serve the page to a browser on 127.0.0.1 instead of opening a window");
  cli.add_option("--port", port, "port of the loopback endpoint; 0 picks a free one")->check(CLI::Range(0, 65535));
  cli.add_flag("--test-hooks", options.test_hooks,
               "offer the /test/ routes of the black-box tests (in window mode beside the window)");
  CLI11_PARSE(cli, argc, argv);
  options.port = static_cast<std::uint16_t>(port);
  return korven::app::run(options, wiring());
}
