// A key pressed on a virtual unit (korven-sim behind korven-app) until its MIDI message reaches a monitor on
// the app's virtual output "KORVEN Tobrin Virtual", on a JACK server of the benchmark's own (dummy driver,
// 32-frame periods), with OSC off and no page open. Beside it, the same presses into korven-sim alone, to its
// first MIDI frame (the simulated unit's share, its key debounce included), and a bare JACK hop between an
// output and a monitor of this process. The unit takes a key change 5 ms after it starts (its debounce), so
// the goal, p99 < 3 ms on an idle machine, is for the time beyond the unit's own share (korven-sim alone's
// median).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/control_line.hpp"
#include "loopback_app.hpp"
#include "midi/midi_monitor.hpp"
#include "midi/midi_out.hpp"
#include "midi/midi_ports.hpp"
#include "midi/rtmidi_backend.hpp"
#include "sim_alone.hpp"

namespace {

using korven::bench::LoopbackApp;
using korven::bench::percentile;
using korven::bench::spawn_program;
constexpr auto stop = korven::bench::stop_program;

using Steady = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  char home[] = "/tmp/korven-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("KORVEN_SIM", KORVEN_SIM_PATH, 1);
  const std::string server = "korven-bench-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);

  // The dummy driver waits its own time per cycle (21 ms unless told): 32 frames at 48 kHz.
  const pid_t jack = spawn_program(
      {"jackd", "-S", "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "32", "-w", "667"}, -1);
  const pid_t wait = spawn_program({"jack_wait", "-w", "-t", "10", "-s", server}, -1);
  int status = 0;
  if (jack < 0 || wait < 0 || waitpid(wait, &status, 0) != wait || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "no JACK server (jackd and jack_wait are needed)\n");
    stop(jack);
    return 1;
  }

  auto app = LoopbackApp::start(KORVEN_APP_PATH, {"--test-hooks", "--midi", "jack"});
  if (!app) {
    stop(jack);
    return 1;
  }

  app->call("connect", R"({"target":"virtual"})");
  app->call("midi_out_select", R"({"port":""})");

  korven::midi::RtMidiBackend service(korven::midi::MidiApi::Jack);
  std::optional<korven::midi::MidiMonitor> monitor;
  for (int i = 0; i < 100 && !monitor; ++i) {
    if (auto ports = korven::midi::input_ports(service)) {
      auto label = std::find_if(ports->begin(), ports->end(),
                                [](const std::string& l) { return l.ends_with("KORVEN Tobrin Virtual"); });
      if (label != ports->end())
        if (auto m = korven::midi::MidiMonitor::open(*label, service)) monitor.emplace(std::move(m).value());
    }
    if (!monitor) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!monitor) {
    std::fprintf(stderr, "the app's virtual output did not appear\n");
    stop(jack);
    return 1;
  }

  // Each press and each release plays one message; the next waits for it.
  std::vector<double> us;
  int missed = 0;
  for (int i = 0; i < 2 * (presses + 10); ++i) {
    (void)monitor->drain();
    const auto t0 = Steady::now();
    app->call("simulate_control", nlohmann::json{{"kind", 2}, {"index", 0}, {"value", i % 2 == 0 ? 1 : 0}}.dump());
    std::optional<Steady::time_point> at;
    const auto give_up = t0 + std::chrono::seconds(1);
    while (!at && Steady::now() < give_up) {
      if (!monitor->drain().empty()) {
        at = Steady::now();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    if (i < 20) continue;
    if (!at) {
      ++missed;
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(*at - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the key's debounce
  }
  monitor.reset();
  app->stop();

  // A bare JACK hop in the same run: a virtual output of this process to a monitor of its own.
  std::vector<double> bare_us;
  auto out = korven::midi::MidiOut::create_virtual("bench out", service);
  for (int i = 0; out && i < 100 && !monitor; ++i) {
    if (auto ports = korven::midi::input_ports(service)) {
      auto label = std::find_if(ports->begin(), ports->end(),
                                [](const std::string& l) { return l.ends_with("bench out"); });
      if (label != ports->end())
        if (auto m = korven::midi::MidiMonitor::open(*label, service)) monitor.emplace(std::move(m).value());
    }
    if (!monitor) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int i = 0; monitor && i < 2 * (presses + 10); ++i) {
    (void)monitor->drain();
    const std::uint8_t note[3] = {static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80), 60,
                                  static_cast<std::uint8_t>(i % 2 == 0 ? 100 : 0)};
    const auto t0 = Steady::now();
    if (!out->send_message(korven::ByteView(note, 3))) continue;
    const auto give_up = t0 + std::chrono::seconds(1);
    while (Steady::now() < give_up) {
      if (!monitor->drain().empty()) {
        if (i >= 20) bare_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  monitor.reset();
  stop(jack);

  // The same presses into korven-sim alone, to its first MIDI frame.
  std::vector<double> sim_us;
  if (auto sim = korven::bench::SimAlone::start(KORVEN_SIM_PATH, home)) {
    for (int i = 0; i < 2 * (presses + 10); ++i) {
      const auto line = korven::control_line(2, 0, i % 2 == 0 ? 1 : 0);
      auto at = line ? sim->time_to(*line, korven::msg::MIDI) : std::nullopt;
      sim->drain(std::chrono::milliseconds(5));
      if (i >= 20 && at) sim_us.push_back(*at);
    }
  }
  std::system((std::string("rm -rf '") + home + "'").c_str());

  std::printf("virtual-unit key -> MIDI message on a JACK monitor, OSC off, no page; %zu messages (%d missing)\n",
              us.size(), missed);
  std::vector<double> beyond_us;
  const double unit_share = percentile(sim_us, 0.5);
  for (double u : us) beyond_us.push_back(u - unit_share);
  std::printf("  key -> MIDI   p50 %8.1f us   p99 %8.1f us   (JACK period 0.67 ms)\n", percentile(us, 0.5),
              percentile(us, 0.99));
  std::printf("  beyond the unit's share  p50 %8.1f us   p99 %8.1f us   (goal p99 < 3000 us)\n",
              percentile(beyond_us, 0.5), percentile(beyond_us, 0.99));
  std::printf("  bare JACK     p50 %8.1f us   p99 %8.1f us   (this process's own output to its monitor)\n",
              percentile(bare_us, 0.5), percentile(bare_us, 0.99));
  std::printf("  korven-sim    p50 %8.1f us   p99 %8.1f us   (alone: console line -> first MIDI frame)\n",
              percentile(sim_us, 0.5), percentile(sim_us, 0.99));
  return 0;
}
