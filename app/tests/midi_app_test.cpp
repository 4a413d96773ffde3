// The MIDI commands of the real app: with MIDI turned off, and through a real JACK server of the test's own
// (the app's virtual output, its monitors and its sends as other JACK software sees them, and an app that
// outlives the server).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app_process.hpp"
#include "io_running_sim.hpp"
#include "jack_server.hpp"
#include "live/midi_commands.hpp"
#include "live/midi_pump.hpp"
#include "live/pump.hpp"
#include "midi/midi_monitor.hpp"
#include "midi/midi_out.hpp"
#include "midi/midi_ports.hpp"
#include "midi/rtmidi_backend.hpp"
#include "midi/usb_packets.hpp"

namespace korven::apptest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool ends_with_virtual(const std::string& label) {
  return label.ends_with("KORVEN Tobrin Virtual");
}

TEST(MidiApp, WithMidiTurnedOffEveryCommandAnswers) {
  AppOptions options;
  options.test_hooks = true;
  options.args = {"--midi", "none"};
  AppProcess app(options);
  ASSERT_TRUE(app.ok()) << app.failure();
  for (const char* command : {"midi_ports", "midi_out_ports", "midi_open", "midi_send"}) {
    Reply r = app.invoke(command, R"({"port":"Keys","bytes":[144,60,100]})");
    EXPECT_EQ(r.status, 422) << command;
    EXPECT_EQ(json_of(r)["code"], "midi_unavailable") << command;
    EXPECT_EQ(json_of(r)["message"], "MIDI could not be started on this computer.") << command;
  }
  EXPECT_EQ(json_of(app.invoke("midi_out_select", R"({"port":""})")), "");
  json state = json_of(app.invoke("midi_out_state"));
  EXPECT_EQ(state["virtual_supported"], false);
  EXPECT_EQ(state["open"], nullptr);
  EXPECT_EQ(json_of(app.invoke("midi_poll")), json::array());
  EXPECT_EQ(json_of(app.invoke("bridge_log")),
            json({"error     MIDI out: could not open MIDI: MIDI is turned off (--midi none)"}));
  EXPECT_EQ(app.stop(), 0) << app.stderr_text();
}

class MidiJack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(jack.ok()) << "no JACK server for the MIDI tests: " << jack.failure(); }

  AppOptions app_options() const {
    AppOptions o;
    o.test_hooks = true;
    o.env = jack.env();
    o.args = {"--midi", "jack"};
    return o;
  }

  JackServer jack;
};

TEST_F(MidiJack, TheAppsPortsAreJackPorts) {
  AppProcess app(app_options());
  ASSERT_TRUE(app.ok()) << app.failure();

  Reply r = app.invoke("midi_out_select", R"({"port":""})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json_of(r), "KORVEN Tobrin Virtual");
  r = app.invoke("midi_ports");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string virtual_label;
  for (const auto& label : json_of(r))
    if (ends_with_virtual(label)) virtual_label = label;
  EXPECT_FALSE(virtual_label.empty()) << r.body;
  json state = json_of(app.invoke("midi_out_state"));
  EXPECT_EQ(state["open"], "KORVEN Tobrin Virtual");
  EXPECT_EQ(state["virtual_supported"], true);

  // A message sent to another JACK program's input arrives there.
  JackChild dump = jack.spawn({"jack_midi_dump", "midi-monitor"});
  ASSERT_TRUE(dump.running());
  ASSERT_TRUE(wait_until([&] {
    json outputs = json_of(app.invoke("midi_out_ports"));
    return outputs.is_array() &&
           std::find(outputs.begin(), outputs.end(), "midi-monitor:input") != outputs.end();
  })) << dump.output();
  // Listed is not yet ready: JACK refuses connections to a program's ports until the program has activated,
  // and a message sent before then goes nowhere. The monitor is ready once a connection to it holds.
  ASSERT_TRUE(wait_until([&] { return jack.run({"jack_connect", virtual_label, "midi-monitor:input"}) == 0; }))
      << virtual_label;
  ASSERT_EQ(jack.run({"jack_disconnect", virtual_label, "midi-monitor:input"}), 0);
  r = app.invoke("midi_send", R"({"port":"midi-monitor:input","bytes":[144,60,100]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(wait_until([&] { return dump.output().find("90 3c 64") != std::string::npos; }))
      << dump.output();

  // The server goes away under an open monitor and an open output: the app keeps answering.
  ASSERT_EQ(app.invoke("midi_open", json{{"port", virtual_label}}.dump()).status, 200);
  EXPECT_EQ(json_of(app.invoke("midi_opened")), json({virtual_label}));
  jack.stop();  // before the dump: a server that meets a client gone first takes seconds to stop
  dump.stop();
  EXPECT_EQ(app.invoke("midi_poll").status, 200);
  EXPECT_TRUE(wait_until([&] {
    r = app.invoke("midi_ports");
    return json_of(r)["code"] == "midi_unavailable";
  })) << r.body;
  EXPECT_EQ(json_of(app.invoke("midi_out_state"))["virtual_supported"], false);
  EXPECT_EQ(app.invoke("midi_close", R"({"port":null})").status, 200);
  EXPECT_EQ(json_of(app.invoke("midi_out_select", R"({"port":""})")), "");
  EXPECT_EQ(app.stop(), 0) << app.stderr_text();
}

// The backend itself, in this process: the virtual output is a source a monitor can read.
TEST_F(MidiJack, AMonitorOnTheVirtualOutputReceivesItsPackets) {
  for (const auto& [key, value] : jack.env()) setenv(key.c_str(), value.c_str(), 1);
  midi::RtMidiBackend service(midi::MidiApi::Jack);
  ASSERT_TRUE(service.virtual_supported());
  auto out = midi::MidiOut::create_virtual("KORVEN Tobrin Virtual", service);
  ASSERT_TRUE(out.ok()) << out.error().display();
  auto ports = midi::input_ports(service);
  ASSERT_TRUE(ports.ok()) << ports.error().display();
  auto label = std::find_if(ports->begin(), ports->end(), ends_with_virtual);
  ASSERT_NE(label, ports->end());
  auto monitor = midi::MidiMonitor::open(*label, service);
  ASSERT_TRUE(monitor.ok()) << monitor.error().display();

  auto sent =
      out->send_usb_packets(Bytes{0x09, 0x90, 0x3C, 0x64, 0x0F, 0xF8, 0x00, 0x00, 0x08, 0x80, 0x3C, 0x00});
  ASSERT_TRUE(sent.ok()) << sent.error().display();
  EXPECT_EQ(*sent, 3u);
  std::vector<midi::MidiEvent> events;
  EXPECT_TRUE(wait_until([&] {
    auto more = monitor->drain();
    events.insert(events.end(), more.begin(), more.end());
    return events.size() >= 3;
  }));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].raw, (Bytes{0x90, 0x3C, 0x64}));
  EXPECT_EQ(events[0].port, *label);
  EXPECT_EQ(events[1].kind, "clock");
  EXPECT_EQ(events[2].summary, "Note Off C3 (60) vel 0");

  auto missing = midi::MidiOut::open("nobody:here", service);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, midi::MidiError::Kind::OutputMissing);

  // Once the server is gone, sending refuses instead of waiting for room that never comes, and the
  // monitor and output can be dropped.
  jack.stop();
  ASSERT_TRUE(wait_until([&] { return !service.virtual_supported(); }));
  std::atomic<bool> done{false};
  auto refused = std::make_shared<std::optional<midi::MidiError>>();
  std::thread([&out, &done, refused] {
    Bytes packets;
    for (int i = 0; i < 4000; ++i) packets.insert(packets.end(), {0x09, 0x90, 0x3C, 0x64});
    auto sent = out->send_usb_packets(packets);
    if (!sent) *refused = sent.error();
    done = true;
  }).detach();
  if (!wait_until([&] { return done.load(); })) {
    ADD_FAILURE() << "sending to a stopped JACK server never returned";
    std::_Exit(1);  // the sending thread cannot be stopped
  }
  ASSERT_TRUE(refused->has_value());
  EXPECT_EQ((*refused)->display(), "could not connect to the MIDI port: the JACK server stopped");
}

// A message sent as soon as a connection is made arrives, also on a loaded machine: the monitor's "Send"
// opens a fresh output for each message, and the page's checks send the moment a port is open.
TEST_F(MidiJack, AMessageSentRightAfterAConnectionIsMadeArrives) {
  for (const auto& [key, value] : jack.env()) setenv(key.c_str(), value.c_str(), 1);
  midi::RtMidiBackend service(midi::MidiApi::Jack);
  auto source = midi::MidiOut::create_virtual("KORVEN Tobrin Virtual", service);
  ASSERT_TRUE(source.ok()) << source.error().display();
  auto ports = midi::input_ports(service);
  ASSERT_TRUE(ports.ok()) << ports.error().display();
  auto label = std::find_if(ports->begin(), ports->end(), ends_with_virtual);
  ASSERT_NE(label, ports->end());
  constexpr int kRounds = 12;

  // Inputs: each monitor hears the message sent the moment it is open.
  for (int i = 0; i < kRounds; ++i) {
    auto monitor = midi::MidiMonitor::open(*label, service);
    ASSERT_TRUE(monitor.ok()) << monitor.error().display();
    ASSERT_TRUE(source->send_message(Bytes{0x90, static_cast<std::uint8_t>(i), 0x64}).ok());
    std::vector<midi::MidiEvent> events;
    EXPECT_TRUE(wait_until([&] { return !(events = monitor->drain()).empty(); }, 3000ms)) << "round " << i;
  }

  // Outputs: each opened for one message, as midi_send does, towards a monitor that stays.
  auto monitor = midi::MidiMonitor::open(*label, service);
  ASSERT_TRUE(monitor.ok()) << monitor.error().display();
  auto outputs = midi::output_ports(service);
  ASSERT_TRUE(outputs.ok()) << outputs.error().display();
  auto input = std::find_if(outputs->begin(), outputs->end(), [](const std::string& l) {
    return l.ends_with(midi::MidiMonitor::kConnectionName);
  });
  ASSERT_NE(input, outputs->end());
  for (int i = 0; i < kRounds; ++i) {
    auto out = midi::MidiOut::open(*input, service);
    ASSERT_TRUE(out.ok()) << out.error().display();
    ASSERT_TRUE(out->send_message(Bytes{0xB0, 7, static_cast<std::uint8_t>(i)}).ok());
  }
  std::vector<midi::MidiEvent> events;
  EXPECT_TRUE(wait_until([&] {
    auto more = monitor->drain();
    events.insert(events.end(), more.begin(), more.end());
    return events.size() >= kRounds;
  }, 3000ms));
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(events[i].raw, (Bytes{0xB0, 7, static_cast<std::uint8_t>(i)}));
}

// The messages of the USB-MIDI packets korven-sim logged ("t=... midi 09 90 24 7F"), in order.
std::vector<Bytes> logged_messages(const std::string& log_path) {
  std::ifstream in(log_path);
  Bytes packets;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" midi ");
    if (at == std::string::npos) continue;
    std::istringstream hex(line.substr(at + 6));
    for (unsigned byte = 0; hex >> std::hex >> byte;) packets.push_back(static_cast<std::uint8_t>(byte));
  }
  return midi::usb_packet_messages(packets);
}

// What a virtual unit plays reaches the app's virtual output through the pump's MIDI step, as a monitor on
// that output reads it, while no OSC runs and nothing polls the unit.
TEST_F(MidiJack, AKeyPressedOnAVirtualUnitReachesAMonitorOnTheVirtualOutput) {
  for (const auto& [key, value] : jack.env()) setenv(key.c_str(), value.c_str(), 1);
  midi::RtMidiBackend service(midi::MidiApi::Jack);
  midi::set_backend(service);
  struct Reset {
    ~Reset() { midi::reset_backend(); }
  } reset;
  {
    app::AppState state = app::AppState::make_default();
    ASSERT_EQ(app::commands::midi_out_select(state, ""), "KORVEN Tobrin Virtual");
    auto ports = app::commands::midi_ports();
    ASSERT_TRUE(ports.ok()) << ports.error().display();
    auto label = std::find_if(ports->begin(), ports->end(), ends_with_virtual);
    ASSERT_NE(label, ports->end());
    ASSERT_TRUE(app::commands::midi_open(state, *label).ok());

    RunningSim sim(/*with_files=*/true);
    auto unit = sim.connect();
    ASSERT_TRUE(unit);
    SocketDevice& device = *unit;
    state.lock()->client.emplace(std::move(unit));
    auto unit_log = [&] {
      std::ifstream in(sim.dir() + "/log.txt");
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    };

    // Only the pump's own thread runs: no bridge (OSC off) and nobody reads the unit's events or replies,
    // so the unit's MIDI must come in by itself and wake the pump.
    std::jthread pump([state](std::stop_token stop) { app::pump::run(state, stop); });
    std::vector<midi::MidiEvent> events;
    auto pump_until = [&](std::size_t count) {
      return wait_until([&] {
        auto more = app::commands::midi_poll(state);
        events.insert(events.end(), more.begin(), more.end());
        return events.size() >= count;
      });
    };
    // Released only once the press was played, so each message is checked as it comes.
    ASSERT_TRUE(device.inject_control(2, 0, 1));
    ASSERT_TRUE(pump_until(1)) << "nothing arrived for the press; the unit logged:\n" << unit_log();
    ASSERT_TRUE(device.inject_control(2, 0, 0));
    ASSERT_TRUE(pump_until(2)) << "nothing arrived for the release; the unit logged:\n" << unit_log();

    const auto played = logged_messages(sim.dir() + "/log.txt");
    ASSERT_EQ(events.size(), played.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].raw, played[i]) << i;
      EXPECT_EQ(events[i].summary, midi::decode(played[i]).summary) << i;
      EXPECT_EQ(events[i].port, *label);
    }
    EXPECT_EQ(events.front().kind, "note_on");
    EXPECT_EQ(events.back().kind, "note_off");
    pump.request_stop();
    pump.join();
    EXPECT_EQ(state.lock()->take_log(), std::vector<std::string>{});
  }
}

TEST(MidiJackAbsent, NoServerMeansUnavailableWithTheReason) {
  setenv("JACK_DEFAULT_SERVER", ("korven-none-" + std::to_string(getpid())).c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  midi::RtMidiBackend service(midi::MidiApi::Jack);
  EXPECT_FALSE(service.virtual_supported());
  auto ports = midi::input_ports(service);
  ASSERT_FALSE(ports.ok());
  EXPECT_EQ(ports.error(), midi::MidiError::unavailable("JACK: no server is running"));
  EXPECT_EQ(midi::MidiOut::create_virtual("KORVEN Tobrin Virtual", service).error().kind,
            midi::MidiError::Kind::Unavailable);
}

}  // namespace
}  // namespace korven::apptest
