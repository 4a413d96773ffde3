// korven-app: the desktop app. Until the window lands it serves the page to a browser over the loopback
// bridge and prints the page's address as its one line on standard output.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <thread>

#include "built_in_key.hpp"
#include "live/mapping_draft.hpp"
#include "live/pump.hpp"
#include "midi/rtmidi_backend.hpp"
#include "files/dialog_plugin.hpp"
#include "files/dialogs.hpp"
#include "inspect/store.hpp"
#include "shell/app_settings.hpp"
#include "shell/assets.hpp"
#include "shell/loopback_shell.hpp"
#include "shell/release_plugin.hpp"
#include "state/app_state.hpp"
#include "state/data_dir.hpp"
#include "units/scripted_hid.hpp"
#include "units/session_commands.hpp"
#include "units/usb_watch.hpp"

namespace {

// Signals are taken by one thread that asks the main loop to end, so shutdown runs in order.
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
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
  bool loopback = false;
  int port = 0;
  bool test_hooks = false;
  cli.add_flag("--loopback", loopback,
               "serve the page to a browser on 127.0.0.1 instead of opening a window");
  cli.add_option("--port", port, "port of the loopback bridge; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  auto* hooks_flag =
      cli.add_flag("--test-hooks", test_hooks, "offer the /test/ routes of the black-box tests");
  std::string update_endpoint(korven::app::update_endpoint());
  std::string install_folder;
  // Tests point the self-update at a local server and a folder of their own; hidden from the help.
  cli.add_option("--update-endpoint", update_endpoint)->needs(hooks_flag)->group("");
  cli.add_option("--install-folder", install_folder)->needs(hooks_flag)->group("");
  // Tests serve their own release feed (the page reads none in a test run unless it is named).
  std::string feed;
  cli.add_option("--feed", feed)->needs(hooks_flag)->group("");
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

  sigset_t signals = quit_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask

  korven::app::AppState state = korven::app::AppState::make_default();
  if (test_hooks) {
    state.hid = std::make_shared<korven::app::ScriptedHid>();                 // tests plug fake units
    state.dialogs = std::make_shared<korven::app::files::ScriptedDialogs>();  // and answer its dialogs
  }
  {
    auto inner = state.lock();
    inner->data_dir = korven::app::data_dir();
    if (inner->data_dir) {
      inner->names_path = *inner->data_dir / "devices.toml";
      inner->session_path = *inner->data_dir / "tobrin-session.toml";
      inner->inspection_dir = korven::inspect::default_dir(*inner->data_dir);
    }
    korven::app::load_device_names(*inner);
    if (inner->session_path) inner->session = korven::app::usb_watch::load_session(*inner->session_path);
  }
  if (auto watching = korven::app::usb_watch::spawn(state); !watching) {
    std::fprintf(stderr, "korven-app: %s\n", watching.error().c_str());
    return 1;
  }
  {
    auto inner = state.lock();
    if (inner->data_dir) inner->mapping_path = *inner->data_dir / "osc-mapping.toml";
    korven::app::load_default_mapping(*inner);
  }
  korven::app::pump::spawn(state);

  if (!loopback)
    std::fprintf(stderr, "korven-app: the window is not built yet; serving the page over loopback\n");
  korven::app::ReleaseOptions release_options;
  release_options.key = korven::release::built_in_key();
  release_options.endpoint = update_endpoint;
  if (install_folder.empty()) install_folder = korven::app::executable_folder().value_or("");
  release_options.install_folder = install_folder;
  release_options.arguments.assign(argv + 1, argv + argc);
  release_options.test_hooks = test_hooks;
  release_options.feed = test_hooks ? feed : std::string(korven::app::settings::kReleaseFeed);
  if (!feed.empty()) korven::app::allow_connect_origin(korven::app::origin_of(feed));
  auto release = std::make_shared<korven::app::ReleaseAppPlugin>(state, std::move(release_options));
  korven::app::PluginRegistry plugins;
  plugins.add("korven-release", release);
  plugins.add("dialog", std::make_shared<korven::app::files::DialogPlugin>(state));

  korven::app::LoopbackOptions options;
  options.port = static_cast<std::uint16_t>(port);
  options.test_hooks = test_hooks;
  korven::app::LoopbackShell shell(state, options, std::move(plugins));
  if (auto started = shell.start(); !started) {
    std::fprintf(stderr, "korven-app: %s\n", started.error().c_str());
    return 1;
  }

  std::thread waiter([&shell, signals] {
    int received = 0;
    sigwait(&signals, &received);
    shell.quit();
  });

  std::printf("%s\n", shell.url().c_str());
  std::fflush(stdout);
  shell.run();
  pthread_kill(waiter.native_handle(), SIGTERM);  // wakes it when the loop ended some other way
  waiter.join();

  // The page ends an update with quit_confirmed, then restart; the quit ends the loop before restart
  // arrives, so the exit itself starts the release installed in this run.
  if (auto failed = release->restart_if_updated(state))
    std::fprintf(stderr, "korven-app: %s\n", failed->c_str());
  return 0;
}
