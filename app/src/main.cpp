// korven-app: the desktop app. It opens its window when a display opens; with --loopback (or without a
// display) it serves the page to a browser on 127.0.0.1 and prints the page's address as its one line on
// standard output. With --test-hooks the loopback endpoint also runs beside the window.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "built_in_key.hpp"
#include "live/mapping_draft.hpp"
#include "live/pump.hpp"
#include "midi/rtmidi_backend.hpp"
#include "files/dialog_plugin.hpp"
#include "files/dialogs.hpp"
#include "files/gtk/gtk_dialogs.hpp"
#include "shell/app_settings.hpp"
#include "shell/assets.hpp"
#include "shell/release_plugin.hpp"
#include "shell/run.hpp"
#include "units/scripted_hid.hpp"
#include "units/session_commands.hpp"
#include "units/usb_watch.hpp"

namespace {

struct ReleaseWiring {
  korven::app::ReleaseOptions options;
  std::shared_ptr<korven::app::ReleaseAppPlugin> plugin;
};

// Everything the rest of the app adds to start-up, in the order it runs. Add loaders and threads here.
korven::app::Wiring wiring(std::shared_ptr<ReleaseWiring> release, bool test_hooks, std::string drive_root) {
  using namespace korven::app;
  Wiring w;
  w.settings.pubkey = korven::release::built_in_key().value_or(std::string());
  w.state = [test_hooks, drive_root](AppState& state, bool window) {
    if (test_hooks) {
      // Tests plug fake units; a firmware update looks for the stand-ins' boot drive under the test's folder.
      if (!drive_root.empty()) state.drive_root = drive_root;
      state.hid = std::make_shared<ScriptedHid>(state.clock, drive_root);
    }
    // The window asks with GTK's own dialogs; over loopback the tests answer them.
    if (window)
      state.dialogs = std::make_shared<files::GtkDialogs>();
    else if (test_hooks)
      state.dialogs = std::make_shared<files::ScriptedDialogs>();
  };
  w.plugins = [release](PluginRegistry& plugins, const Settings& /*settings*/, const AppState& state) {
    // In this order: the file dialogs, the release plug-in, then the updater, only when
    // settings.updater.pubkey is not blank.
    plugins.add("dialog", std::make_shared<files::DialogPlugin>(state));
    release->plugin = std::make_shared<ReleaseAppPlugin>(state, release->options);
    plugins.add("korven-release", release->plugin);
  };
  w.setup.load = [](Inner& inner) {
    load_default_mapping(inner);
    load_device_names(inner);
    usb_watch::load_session(inner);
  };
  w.setup.start_threads = [](const AppState& state, AppHandle& /*app*/) -> korven::Status<std::string> {
    if (auto watching = usb_watch::spawn(state); !watching) return watching;
    pump::spawn(state);
    return korven::Unit{};
  };
  w.built = [](AppShell& /*app*/) {
    // Exit steps: app.on_exit(...) runs on the main thread as the app ends, after the panels are back.
  };
  w.finished = [release](const AppState& state) {
    // The page ends an update with quit_confirmed, then restart; the quit ends the loop before restart
    // arrives, so the exit itself starts the release installed in this run.
    if (!release->plugin) return;
    if (auto failed = release->plugin->restart_if_updated(state))
      std::fprintf(stderr, "korven-app: %s\n", failed->c_str());
  };
  return w;
}

std::unique_ptr<korven::midi::MidiBackend> midi_service(const std::string& choice) {
  using korven::midi::MidiApi;
  if (choice == "none") return korven::midi::unavailable_backend("MIDI is turned off (--midi none)");
  const MidiApi api = choice == "alsa" ? MidiApi::Alsa : choice == "jack" ? MidiApi::Jack : MidiApi::Auto;
  return std::make_unique<korven::midi::RtMidiBackend>(api);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"KORVEN Tobrin: the companion app of the KORVEN controller", "korven-app"};
  korven::app::RunOptions options;
  int port = 0;
  cli.add_flag("--loopback", options.loopback,
               "serve the page to a browser on 127.0.0.1 instead of opening a window");
  cli.add_option("--port", port, "port of the loopback endpoint; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  auto* hooks_flag =
      cli.add_flag("--test-hooks", options.test_hooks,
                   "offer the /test/ routes of the black-box tests (in window mode beside the window)");
  std::string update_endpoint(korven::app::update_endpoint());
  std::string install_folder;
  // Tests point the self-update at a local server and a folder of their own; hidden from the help.
  cli.add_option("--update-endpoint", update_endpoint)->needs(hooks_flag)->group("");
  cli.add_option("--install-folder", install_folder)->needs(hooks_flag)->group("");
  // Tests serve their own release feed (the page reads none in a test run unless it is named).
  std::string feed;
  cli.add_option("--feed", feed)->needs(hooks_flag)->group("");
  // Where the stand-in units mount their boot drive ("Volumes/RPI-RP2" below it); hidden from the help.
  std::string drive_root;
  cli.add_option("--drive-root", drive_root)->needs(hooks_flag)->group("");
  // Tests pick the MIDI service (auto: the ALSA sequencer, else a running JACK server) so that their
  // answers do not depend on this machine's devices; hidden from the help.
  std::string midi = "auto";
  cli.add_option("--midi", midi)
      ->check(CLI::IsMember({"auto", "alsa", "jack", "none"}))
      ->needs(hooks_flag)
      ->group("");
  CLI11_PARSE(cli, argc, argv);

  // Lives past the state, whose monitors and outputs are clients of it.
  static std::unique_ptr<korven::midi::MidiBackend> midi_backend = midi_service(midi);
  korven::midi::set_backend(*midi_backend);

  options.port = static_cast<std::uint16_t>(port);

  auto release = std::make_shared<ReleaseWiring>();
  release->options.key = korven::release::built_in_key();
  release->options.endpoint = update_endpoint;
  if (install_folder.empty()) install_folder = korven::app::executable_folder().value_or("");
  release->options.install_folder = install_folder;
  release->options.arguments.assign(argv + 1, argv + argc);
  release->options.test_hooks = options.test_hooks;
  release->options.feed = options.test_hooks ? feed : std::string(korven::app::settings::kReleaseFeed);
  if (!feed.empty()) korven::app::allow_connect_origin(korven::app::origin_of(feed));
  return korven::app::run(options, wiring(release, options.test_hooks, drive_root));
}
