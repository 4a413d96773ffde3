// korven-app: the desktop app. It opens its window when a display opens; with --loopback (or without a
// display) it serves the page to a browser on 127.0.0.1 and prints the page's address as its first line on
// standard output. With --test-hooks the loopback endpoint also runs beside the window.
// Built twice: korven-app serves over loopback and links no window library; a launch that may open a window
// goes on in korven-app-window beside it (the same start-up with the GTK window layer), in the same process.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "built_in_key.hpp"
#include "live/mapping_draft.hpp"
#include "live/pump.hpp"
#include "midi/rtmidi_backend.hpp"
#include "files/browser_dialogs.hpp"
#include "files/dialog_plugin.hpp"
#include "files/dialogs.hpp"
#include "shell/app_settings.hpp"
#include "shell/assets.hpp"
#include "shell/release_plugin.hpp"
#include "shell/run.hpp"
#include "state/background_threads.hpp"
#include "units/scripted_hid.hpp"
#include "units/session_commands.hpp"
#include "units/usb_watch.hpp"
#include "units/virtual_device.hpp"

#if KORVEN_WINDOW_PROGRAM
#include "shell/gtk/window_layer.hpp"
#else
#include <unistd.h>
#endif

namespace {

struct ReleaseWiring {
  korven::app::ReleaseOptions options;
  std::shared_ptr<korven::app::ReleaseAppPlugin> plugin;
};

// Everything the rest of the app adds to start-up, in the order it runs. Add loaders and threads here.
korven::app::Wiring wiring(std::shared_ptr<ReleaseWiring> release, bool test_hooks, std::string drive_root,
                           bool scripted_dialogs) {
  using namespace korven::app;
  Wiring w;
  w.settings.pubkey = korven::release::built_in_key().value_or(std::string());
  w.state = [test_hooks, drive_root, scripted_dialogs](AppState& state, bool window) {
    if (test_hooks) {
      // Tests plug fake units; a firmware update looks for the stand-ins' boot drive under the test's folder.
      if (!drive_root.empty()) state.drive_root = drive_root;
      state.hid = std::make_shared<ScriptedHid>(state.clock, drive_root);
    }
    // The window brings its own dialogs; over loopback the browser shows them (or the tests answer them).
    if (window) return;
    if (scripted_dialogs)
      state.dialogs = std::make_shared<files::ScriptedDialogs>();
    else
      state.dialogs = std::make_shared<files::BrowserDialogs>(std::filesystem::temp_directory_path());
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
    if (inner.data_dir) virtual_device::remove_dead_socket_folders(*inner.data_dir);
  };
  w.setup.start_threads = [](const AppState& state, AppHandle& /*app*/) -> korven::Status<std::string> {
    if (auto watching = usb_watch::spawn(state); !watching) return watching;
    pump::spawn(state);
    return korven::Unit{};
  };
  w.built = [](AppShell& app) {
    // Exit steps: app.on_exit(...) runs on the main thread as the app ends, after the panels are back.
    if (auto browser = std::dynamic_pointer_cast<files::BrowserDialogs>(app.state().dialogs)) {
      browser->attach([&app](std::string_view event, std::string payload) {
        return app.emit_to_pages(event, std::move(payload));
      });
      app.on_exit([browser](int) { browser->close(); });
    }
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

#if !KORVEN_WINDOW_PROGRAM
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// When a display may open, the launch goes on in the window program (this program's path with "-window"); it
// answers only when that program cannot be started, and this one then serves over loopback.
void hand_over_to_window(char** argv) {
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::string twin = self.string() + "-window";
  std::fflush(nullptr);
  execv(twin.c_str(), argv);
  std::fprintf(stderr, "korven-app: %s could not be started (%s); serving the page over loopback\n", twin.c_str(),
               std::strerror(errno));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"KORVEN Tobrin: the companion app of the KORVEN controller", "korven-app"};
  korven::app::RunOptions options;
  // The same port every run, so the browser keeps the page's preferences (they live with the page's origin).
  int port = korven::app::kDefaultLoopbackPort;
  cli.add_flag("--loopback", options.loopback,
               "serve the page to a browser on 127.0.0.1 instead of opening a window");
  auto* port_option = cli.add_option("--port", port,
                                     "port of the loopback endpoint (default " +
                                         std::to_string(korven::app::kDefaultLoopbackPort) +
                                         ", a free one when that is taken); 0 picks a free one")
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
  // Over loopback the tests answer the file dialogs themselves unless they drive the browser's; hidden.
  std::string dialogs = "scripted";
  cli.add_option("--dialogs", dialogs)->check(CLI::IsMember({"scripted", "browser"}))->needs(hooks_flag)->group("");
  CLI11_PARSE(cli, argc, argv);
#if !KORVEN_WINDOW_PROGRAM
  if (!options.loopback) hand_over_to_window(argv);
#endif

  // Lives past the state, whose monitors and outputs are clients of it.
  static std::unique_ptr<korven::midi::MidiBackend> midi_backend = midi_service(midi);
  korven::midi::set_backend(*midi_backend);

  options.port = static_cast<std::uint16_t>(port);
  options.any_port_if_taken = port_option->count() == 0;

  auto release = std::make_shared<ReleaseWiring>();
  release->options.key = korven::release::built_in_key();
  release->options.endpoint = update_endpoint;
  if (install_folder.empty()) install_folder = korven::app::executable_folder().value_or("");
  release->options.install_folder = install_folder;
  release->options.arguments.assign(argv + 1, argv + argc);
  release->options.test_hooks = options.test_hooks;
  // A test run reads its own feed or none; the page reads the built-in one otherwise.
  if (options.test_hooks) korven::app::name_test_feed(feed);
  if (!feed.empty()) korven::app::allow_connect_origin(korven::app::origin_of(feed));
#if KORVEN_WINDOW_PROGRAM
  korven::app::WindowLayer* window_layer = &korven::app::gtk_window_layer();
#else
  korven::app::WindowLayer* window_layer = nullptr;
#endif
  const int code = korven::app::run(
      options, wiring(release, options.test_hooks, drive_root, options.test_hooks && dialogs == "scripted"),
      window_layer);
  // A command still running as the app ended may have started one more; none outlives main.
  korven::app::background_threads().stop_all();
  return code;
}
