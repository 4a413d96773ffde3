// The pump over real loopback UDP with built-in simulated units: what OSC listeners receive, what host
// commands do to the units, host-held LEDs, the back-off, the statistics and the bridge log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/preview_send.hpp"
#include "dispatch/answer.hpp"
#include "live/osc_commands.hpp"
#include "live_rig.hpp"
#include "midi/memory_backend.hpp"
#include "units/page_poll.hpp"

namespace korven::app {
namespace {

using namespace std::chrono_literals;
using config::Rgb;
using osc::Arg;
using osc::Incoming;
using osc::Message;
using osc::peers::free_udp_port;
using osc::peers::oscsend;
using osc::peers::UdpDump;
using osc::peers::UdpPeer;
using testing::FlakyUnit;
using testing::LiveRig;

// The colour that the OSC arguments 255, 0.5 and 0 give: the float is a share of 255, and 127.5 is
// rounded up to 128.
const std::array<std::uint8_t, 3> kOrange{255, 128, 0};

DeviceEvent panic() {
  return DeviceEvent{event::Panic{}};
}

TEST(PumpRecord, VerbsPaddedAndRepeatedErrorsLoggedOnce) {
  Inner inner;
  const osc::Instant t0 = std::chrono::steady_clock::now();
  pump::PumpResult a;
  a.sent.push_back(LogLine::plain("default 127.0.0.1:9000 /x"));
  a.feedback = {"pad:1:1 -> #FF0000"};
  a.accepted = {"ping"};
  a.rejected = {"/korven/nope  unknown address"};
  a.errors = {"LEDs  gone", "LEDs  gone"};
  // Times are set by hand throughout, so the repeat window is tested without sleeping.
  a.at = t0;
  pump::record(inner, a);
  pump::PumpResult b;
  b.errors = {"LEDs  gone", "other"};
  b.at = t0 + 1ms;
  pump::record(inner, b);
  pump::PumpResult none;
  // Exactly one window after the last sighting. This result has no errors, so it makes the log
  // forget both.
  none.at = t0 + 1ms + pump::kRepeatWindow;
  pump::record(inner, none);
  b.at = t0 + 2ms + pump::kRepeatWindow;
  pump::record(inner, b);
  // Each verb is padded to ten columns so that the texts line up.
  EXPECT_EQ(inner.take_log(), (std::vector<std::string>{
                                  "sent      default 127.0.0.1:9000 /x",
                                  "feedback  pad:1:1 -> #FF0000",
                                  "accepted  ping",
                                  "rejected  /korven/nope  unknown address",
                                  "error     LEDs  gone",
                                  "error     LEDs  gone",  // twice in one result: twice
                                  "error     other",       // the repeat of "LEDs  gone" is not
                                  "error     LEDs  gone",  // after a result without it, again
                                  "error     other",
                              }));
  // The page's traffic lists carry the bare texts, without the verbs.
  EXPECT_EQ(inner.take_traffic(), (OscTraffic{{"ping"}, {"/korven/nope  unknown address"}}));
}

// Passes come more often than an error repeats (input wakes the pump): a recorded result without the error
// forgets it only once the error has not been seen for the repeat window.
TEST(PumpRecord, AnErrorIsForgottenOnlyAfterTheRepeatWindow) {
  struct Step {
    std::chrono::milliseconds at;
    std::vector<std::string> errors;
  };
  // The rows close in on the window: a result without the error 9 ms after it was last seen does
  // not forget it, one 10 ms after does. Time alone forgets nothing, as the rows with long gaps
  // between results show.
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::size_t logged;
  };
  const std::string e = "Ghost /go  no destination named `Ghost`";
  const Case cases[] = {
      {"repeats every 5 ms with other results between", {{0ms, {e}}, {1ms, {}}, {3ms, {"other"}}, {5ms, {e}},
        {6ms, {}}, {10ms, {e}}, {14ms, {}}}, 1},
      {"consecutive results, however far apart", {{0ms, {e}}, {50ms, {e}}, {200ms, {e}}}, 1},
      {"a result without it a whole window later", {{0ms, {e}}, {10ms, {}}, {11ms, {e}}}, 2},
      {"only a recorded result forgets it", {{0ms, {e}}, {9ms, {}}, {30ms, {e}}}, 1},
      {"each repeat of a slower error", {{0ms, {e}}, {10ms, {}}, {20ms, {e}}, {30ms, {}}, {40ms, {e}}}, 3},
  };
  const osc::Instant t0 = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    Inner inner;
    for (const Step& step : c.steps) {
      pump::PumpResult r;
      r.errors = step.errors;
      r.at = t0 + step.at;
      pump::record(inner, r);
    }
    const std::vector<std::string> log = inner.take_log();
    // Just the lines for this one error are counted, so the "other" error in the first row does
    // not disturb the number.
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), "error     " + e)), c.logged) << c.name;
  }
}

// A flood leaves the newest 300 lines, in order, whichever lists they came from.
TEST(PumpRecord, AFloodKeepsTheNewestLines) {
  Inner inner;
  // The oldest line of all, and so the first to be pushed out.
  inner.push_log("error     before");
  pump::PumpResult r;
  for (int i = 0; i < 400; ++i)
    r.sent.push_back(LogLine::sent("default", osc::Endpoint{0x7F000001, 9000},
                                   Message{"/korven/fader/1", {Arg::int32(i)}}));
  r.rejected = {"/korven/nope  unknown address"};
  r.errors = {"gone"};
  pump::record(inner, r);
  const std::vector<std::string> log = inner.take_log();
  ASSERT_EQ(log.size(), Inner::kLogLines);
  // 403 lines were offered and 300 are kept. The last two are the rejection and the error, which
  // leaves 298 sent lines: numbers 102 to 399.
  EXPECT_EQ(log.front(), "sent      default 127.0.0.1:9000 /korven/fader/1  i 102");
  EXPECT_EQ(log[297], "sent      default 127.0.0.1:9000 /korven/fader/1  i 399");
  EXPECT_EQ(log[298], "rejected  /korven/nope  unknown address");
  EXPECT_EQ(log[299], "error     gone");
}

TEST(PumpRecord, SendLinesNameTheTargetOrDefault) {
  const Message m{"/korven/connected", {Arg::int32(1)}};
  // The address is a plain 32-bit number with the first octet on top: 0x7F000001 is 127.0.0.1.
  const osc::Endpoint to{0x7F000001, 9000};
  pump::PumpResult r;
  // The second argument is how the send ended. An endpoint adds the line to the sent list, an
  // error adds it to the errors with the reason at the end.
  r.push_send(osc::Outbound{m, std::nullopt, std::nullopt, false}, to);
  r.push_send(osc::Outbound{Message{"/go", {}}, osc::Target{"QLab", "127.0.0.1", 53000, false, ""},
                            std::nullopt, false},
              osc::Endpoint{0x7F000001, 53000});
  // No target could be found for this name, so the name itself has to label the line.
  r.push_send(osc::Outbound{Message{"/go", {}}, std::nullopt, std::string("Lights"), false},
              Err{osc::OscBridgeError::no_such_target("Lights")});
  r.push_send(osc::Outbound{m, std::nullopt, std::nullopt, false},
              Err{osc::OscBridgeError::not_found("nas")});
  // A message without arguments ends at its address; otherwise the type letters and values follow
  // after two spaces.
  EXPECT_EQ(r.sent_texts(), (std::vector<std::string>{"default 127.0.0.1:9000 /korven/connected  i 1",
                                              "QLab 127.0.0.1:53000 /go"}));
  EXPECT_EQ(r.errors, (std::vector<std::string>{"Lights /go  no destination named `Lights`",
                                                "default /korven/connected  i 1  could not find nas"}));
}

TEST(PumpDescribe, IncomingCommands) {
  using I = Incoming;
  const std::pair<I, std::string> cases[] = {
      {I{I::Led{config::KeyId::pad(2, 3), {255, 128, 0}}}, "pad:2:3 -> #FF8000"},
      {I{I::LedAll{{1, 2, 171}}}, "all LEDs -> #0102AB"},
      {I{I::LedFrame{std::vector<config::Rgb>(24)}}, "LED frame, 24 keys"},
      {I{I::LedRelease{}}, "LEDs released to device"},
      {I{I::Brightness{0.5f}}, "brightness 50%"},
      {I{I::Brightness{1.0f}}, "brightness 100%"},
      {I{I::Brightness{std::numeric_limits<float>::quiet_NaN()}}, "brightness NaN%"},
      {I{I::OledLine{3, "hello"}}, "OLED line 3: hello"},
      {I{I::OledSoftkey{2, "back"}}, "softkey 2: back"},
      {I{I::OledRelease{}}, "OLED released to device"},
      {I{I::Preset{4}}, "preset 4"},
      {I{I::Ping{}}, "ping"},
  };
  // The NaN row matters because turning a NaN into an integer is undefined in C++, so the
  // percentage cannot simply be cast.
  for (const auto& [command, text] : cases) EXPECT_EQ(pump::describe_incoming(command), text);
}

TEST(PumpNotification, PresetChangesAndChannelsFollowTheStoredConfiguration) {
  osc::MappingEngine engine(osc::MappingSet::make_default());
  config::Config stored;
  stored.device.midi_channel = 3;
  stored.device.active_preset = 1;
  // Presets are numbered from 1 while the vector starts at 0: preset[1] is what the unit calls
  // preset 2.
  stored.preset.resize(2);
  stored.preset[1].name = "Live";
  stored.preset[1].fader.push_back(config::FaderMap{});
  stored.preset[1].fader.back().index = 2;
  stored.preset[1].fader.back().channel = 0;
  stored.preset[1].key.push_back(config::KeyMap{});
  stored.preset[1].key.back().id = "fn:1";
  stored.preset[1].key.back().channel = 5;
  config::Config working = stored;
  // Differs from the stored value on purpose, to show that a change on the unit does not overwrite
  // the user's own choice.
  working.device.active_preset = 4;  // the user chose another preset

  pump::process_notification(engine, "S1", &stored, &working, DeviceEvent{event::PresetChanged{2}}, {});
  // The stored configuration mirrors the unit, so it follows each change.
  EXPECT_EQ(stored.device.active_preset, 2);
  EXPECT_EQ(working.device.active_preset, 4);
  const osc::DeviceFacts& f = engine.facts();
  EXPECT_EQ(f.serial, "S1");
  EXPECT_EQ(f.preset, 2);
  EXPECT_EQ(f.preset_name, "Live");
  EXPECT_EQ(f.channel.at("fader:2"), 3);  // channel 0 is the device channel
  EXPECT_EQ(f.channel.at("pot:4"), 3);
  EXPECT_EQ(f.channel.at("key:fn:1"), 5);
  EXPECT_EQ(f.channel.at("key:pad:1:1"), 10);  // not mapped in the active preset

  // Now both configurations agree again, and in that case the working one moves along with the
  // stored one.
  working.device.active_preset = 2;
  pump::process_notification(engine, "S1", &stored, &working, DeviceEvent{event::PresetChanged{7}}, {});
  EXPECT_EQ(working.device.active_preset, 7);  // it followed the unit's
  EXPECT_EQ(engine.facts().preset_name, "");   // beyond the presets: no name
  // Preset 7 has no entry among the two, so the fader falls back to the device channel.
  EXPECT_EQ(engine.facts().channel.at("fader:2"), 3);

  // Without a stored configuration: only the serial.
  pump::process_notification(engine, "S2", nullptr, nullptr, DeviceEvent{event::PresetChanged{3}}, {});
  // The facts are replaced as a whole. The preset number 3 is not taken over, since there is no
  // configuration to read it against.
  EXPECT_EQ(engine.facts(), (osc::DeviceFacts{"S2", "", {}, 0}));
}

TEST(Pump, AnnouncesUnitsAndSendsTheirControlsToOscListeners) {
  UdpDump dump;
  // UDP keeps nothing for a listener that is not bound yet, so the listener must be ready before
  // the first pass sends.
  ASSERT_TRUE(dump.ready());
  LiveRig rig;
  // The first port is where the unit's OSC goes, the second where the bridge receives. A free one
  // is picked so that tests do not collide.
  FlakyUnit* unit = rig.select("SIM0000000000001", dump.port(), free_udp_port());
  rig.cycle();
  EXPECT_EQ(dump.lines(1), std::vector<std::string>{"/korven/connected i 1"});
  EXPECT_TRUE(
      rig.logged("sent      default 127.0.0.1:" + std::to_string(dump.port()) + " /korven/connected  i 1"));

  // Raw 2064 of 4095 is 64 of the fader's 127.
  ASSERT_TRUE(unit->inject_control(0, 1, 2064));
  rig.cycle();
  // One move gives two messages: 64 / 127 = 0.503937 and the plain 64.
  EXPECT_EQ(dump.lines(2),
            (std::vector<std::string>{"/korven/fader/1 f 0.503937", "/korven/fader/1/raw i 64"}));
  rig.cycle();
  EXPECT_EQ(rig.count_logged("sent      default 127.0.0.1:" + std::to_string(dump.port()) +
                             " /korven/connected  i 1"),
            1u);  // an unchanged set of units is not announced again

  // The listener is told that no unit is left before the bridge goes away.
  rig.drop_selected();
  EXPECT_EQ(dump.lines(1), std::vector<std::string>{"/korven/connected i 0"});
  EXPECT_FALSE(rig.state.lock()->bridge);
}

// A value the rate limit holds back leaves when it falls due, not at the end of the pump's longest sleep.
TEST(Pump, AHeldBackValueEndsTheSleepWhenItFallsDue) {
  UdpDump dump;
  ASSERT_TRUE(dump.ready());
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", dump.port(), free_udp_port());
  {
    auto inner = rig.state.lock();
    osc::MappingSet mapping = osc::MappingSet::make_default();
    mapping.output.rate_hz = 200;  // 5 ms, half the longest sleep
    use_mapping(*inner, mapping);
  }
  // A cycle returns how long the pump may sleep afterwards; with nothing pending that is the
  // longest sleep.
  EXPECT_EQ(rig.cycle(), pump::kBusySleep);  // nothing held
  EXPECT_EQ(dump.lines(1), std::vector<std::string>{"/korven/connected i 1"});

  // Two moves in one pass: the first goes out, the second waits for the rate limit.
  ASSERT_TRUE(unit->inject_control(0, 1, 2064));
  ASSERT_TRUE(unit->inject_control(0, 1, 1032));
  // The held value shortens the sleep to at most one interval of the 200 Hz limit.
  EXPECT_LE(rig.cycle(), 5ms);
  EXPECT_EQ(dump.lines(2),
            (std::vector<std::string>{"/korven/fader/1 f 0.503937", "/korven/fader/1/raw i 64"}));
  // From here the pump sleeps on its own terms, so the held value arrives because it fell due and
  // not because the test ran a pass. The thread is declared after the rig and is therefore stopped
  // and joined before the rig goes.
  std::jthread pump([state = rig.state](std::stop_token stop) { pump::run(state, stop); });
  // Raw 1032 of 4095 is 32 of 127, and 32 / 127 = 0.251969.
  EXPECT_EQ(dump.lines(2),
            (std::vector<std::string>{"/korven/fader/1 f 0.251969", "/korven/fader/1/raw i 32"}));
}

TEST(Pump, ThePagesPollLeavesTheUnitToThePassWhileABridgeRuns) {
  UdpDump dump;
  ASSERT_TRUE(dump.ready());
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", dump.port(), free_udp_port());
  rig.cycle();
  EXPECT_EQ(dump.lines(1), std::vector<std::string>{"/korven/connected i 1"});

  // The page polls between the move and the pump's next pass: the move still becomes OSC, then reaches the
  // page.
  ASSERT_TRUE(unit->inject_control(0, 1, 2064));
  // Empty because the poll leaves the unit alone while a bridge runs. Had it read the move here,
  // the pump would never see it and no OSC would go out.
  EXPECT_TRUE(commands::poll_events(rig.state).empty());
  rig.cycle();
  EXPECT_EQ(dump.lines(2),
            (std::vector<std::string>{"/korven/fader/1 f 0.503937", "/korven/fader/1/raw i 64"}));
  // The pass put the move aside for the page after sending it, so the page gets it one poll later.
  const std::vector<DeviceEvent> seen = commands::poll_events(rig.state);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const DeviceEvent& e) {
    const auto* m = std::get_if<event::ControlMoved>(&e.kind);
    return m && m->kind == 0 && m->index == 1 && m->value == 64;
  }));

  // Without a bridge the page's poll reads the unit itself.
  rig.state.lock()->stop_bridge();
  ASSERT_TRUE(unit->inject_control(0, 2, 4095));
  const std::vector<DeviceEvent> direct = commands::poll_events(rig.state);
  EXPECT_TRUE(std::any_of(direct.begin(), direct.end(), [](const DeviceEvent& e) {
    const auto* m = std::get_if<event::ControlMoved>(&e.kind);
    return m && m->kind == 0 && m->index == 2;
  }));
}

// The pump's own thread: arrivals and bridge changes wake it, and a stop ends it.
TEST(PumpThread, RunsUntilStoppedAndWakesForWork) {
  UdpPeer listener;
  LiveRig rig;
  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  {
    // The lock ends with this block; the pump thread started below needs it for its passes.
    auto inner = rig.state.lock();
    ASSERT_TRUE(inner->pump_wake->wait_for(0ms));  // sync_bridge asked for a cycle
    (void)sync_bridge(*inner);
    ASSERT_TRUE(inner->pump_wake->wait_for(0ms));
  }
  // Zero would mean that the bridge has no receive port, and everything sent below would be lost.
  const std::uint16_t port = rig.bridge_port();
  ASSERT_NE(port, 0);
  std::jthread pump([state = rig.state](std::stop_token stop) { pump::run(state, stop); });
  ASSERT_EQ(listener.messages(1).size(), 1u);  // connected
  ASSERT_TRUE(oscsend(port, {"/korven/led/all", "ifi", "255", "0.5", "0"}));
  // The test runs no cycle itself, so an accepted command shows that the thread handled the
  // arrival.
  EXPECT_TRUE(osc::peers::wait_until([&] { return !rig.traffic().accepted.empty(); }));
  pump.request_stop();
  // Returns only if the stop request ends the loop, including a sleep it may be in.
  pump.join();
}

// A key held for a binding that sends to a destination that does not exist, at 200 Hz, while arrivals wake
// the pump for passes of their own between the repeats: the error is logged once per hold.
TEST(PumpThread, ARepeatingSendErrorIsLoggedOncePerHoldWhileArrivalsWakeThePump) {
  UdpPeer listener;
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", listener.port(), free_udp_port());
  const std::uint16_t port = rig.bridge_port();
  ASSERT_NE(port, 0);
  const config::KeyId key = config::KeyId::fn(1);
  {
    osc::MappingSet mapping = osc::MappingSet::make_default();
    // Without the default templates a key press sends nothing but what the two bindings below ask
    // for.
    mapping.templates.clear();
    osc::Binding repeats;  // to the unit's own destination, so the test sees each repeat
    repeats.source = osc::Source::of_key(key);
    repeats.trigger = osc::Trigger::Hold;
    repeats.rate_hz = 200;
    repeats.address = "/held";
    // Copied from the first binding, so both repeat at the same moments and differ in address and
    // destination alone.
    osc::Binding ghost = repeats;
    ghost.target = "Ghost";
    ghost.address = "/go";
    mapping.binding = {repeats, ghost};
    use_mapping(*rig.state.lock(), mapping);
  }
  const std::string error = "error     Ghost /go  no destination named `Ghost`";
  // Presses or releases the key by injecting its state into the unit; keys are addressed by their
  // LED index.
  auto press = [&](std::uint16_t down) {
    auto inner = rig.state.lock();  // the pump reads the unit under the same lock
    return unit->inject_control(2, key.led_index(), down);
  };
  // Counts the pings the bridge has accepted so far, which the loop uses to know that its latest
  // one has been handled.
  auto pings_accepted = [&] {
    const std::vector<std::string> accepted = rig.traffic().accepted;
    return static_cast<std::size_t>(std::count(accepted.begin(), accepted.end(), "ping"));
  };
  std::jthread pump([state = rig.state](std::stop_token stop) { pump::run(state, stop); });
  UdpPeer sender;
  std::size_t pings = 0;
  for (std::size_t hold = 1; hold <= 2; ++hold) {
    ASSERT_TRUE(press(1));
    std::size_t repeated = 0;
    // Each round sends a ping and waits for it, which forces passes without the error in between.
    // Sixty repeats at 200 Hz take about 300 ms, many times the repeat window.
    while (repeated < 60) {
      ASSERT_TRUE(sender.send(Message{"/korven/ping", {}}, port));
      ++pings;
      ASSERT_TRUE(osc::peers::wait_until([&] { return pings_accepted() >= pings; }));
      const std::vector<Message> got = listener.messages(1);  // a repeat or the ping's answer
      ASSERT_EQ(got.size(), 1u);
      if (got[0].address == "/held") ++repeated;
      rig.log();  // taken as it comes, as the page does: the bridge keeps only its newest lines
    }
    ASSERT_TRUE(press(0));
    // The second hold may start only after the error is forgotten; otherwise it would count as a
    // repeat and not be logged again.
    ASSERT_TRUE(osc::peers::wait_until([&] { return rig.state.lock()->last_errors.empty(); }));
    // One line after the first hold and two after the second, however many repeats each had.
    EXPECT_EQ(rig.count_logged(error), hold);
  }
}

// OSC strings may hold any bytes: the page's answers stay valid JSON, with U+FFFD in place of the bad ones.
TEST(Pump, StringsThatAreNotUtf8ReachThePageAsValidJson) {
  UdpPeer listener;
  LiveRig rig;
  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  const std::uint16_t port = rig.bridge_port();
  ASSERT_NE(port, 0);
  UdpPeer sender;
  // 0xFF never occurs in UTF-8. The 0xC3 in the next message opens a two-byte character that the
  // bracket does not complete.
  ASSERT_TRUE(sender.send(Message{"/korven/oled/line/1", {Arg::string("te\xffst")}}, port));
  ASSERT_TRUE(sender.send(Message{"/korven/nowhere", {Arg::string("\xc3(")}}, port));
  // Both messages are in the inbox before the single pass, so that one pass has to take them both.
  ASSERT_TRUE(rig.queued(2));
  rig.cycle();
  const std::string poll = answer_text(commands::osc_poll(rig.state));
  const std::string log = answer_text(commands::bridge_log(rig.state));
  const std::string stats = answer_text(commands::osc_stats(rig.state));
  // The parser rejects invalid UTF-8 as well as bad syntax. With exceptions off it returns a
  // discarded value, so the text can be shown on failure.
  for (const std::string& text : {poll, log, stats})
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
  const auto traffic = nlohmann::json::parse(poll, nullptr, false);
  ASSERT_TRUE(traffic.is_object()) << poll;
  // One bad byte becomes one replacement character and the letters around it stay.
  EXPECT_EQ(traffic["accepted"], nlohmann::json({"OLED line 1: te\uFFFDst"}));
  EXPECT_EQ(traffic["rejected"].size(), 1u) << poll;
  EXPECT_NE(log.find("accepted  OLED line 1: te\uFFFDst"), std::string::npos) << log;
  // The receive socket tells what the system dropped before the bridge read it: nothing here.
  EXPECT_EQ(rig.state.lock()->bridge->kernel_dropped(), 0u);
}

TEST(Pump, HostCommandsReachTheSelectedUnit) {
  UdpPeer listener;
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", listener.port(), free_udp_port());
  const std::uint16_t port = rig.bridge_port();
  ASSERT_NE(port, 0);
  rig.cycle();
  ASSERT_EQ(listener.messages(1).size(), 1u);  // connected

  // The type letters say an integer, a float and an integer. Integers are taken as 0 to 255 and
  // floats as shares of it, hence FF, 80 and 00.
  ASSERT_TRUE(oscsend(port, {"/korven/led/all", "ifi", "255", "0.5", "0"}));
  ASSERT_TRUE(rig.cycle_until([&] { return !rig.traffic().accepted.empty(); }));
  EXPECT_EQ(rig.traffic().accepted, std::vector<std::string>{"all LEDs -> #FF8000"});
  // Accepting the command and lighting the keys are checked separately, the second on the unit's
  // own display state.
  ASSERT_TRUE(rig.cycle_until([&] {
    auto d = unit->display_state();
    return d && d->leds_shown &&
           std::all_of(d->leds.begin(), d->leds.end(), [](const auto& c) { return c == kOrange; });
  }));
  EXPECT_EQ(unit->display_state()->leds.size(), 24u);

  // A ping answers at the default destination, not at the sender.
  UdpPeer sender;
  ASSERT_TRUE(sender.send(Message{"/korven/ping", {}}, port));
  ASSERT_TRUE(rig.cycle_until([&] { return rig.traffic().accepted.size() == 2; }));
  EXPECT_EQ(listener.messages(1), (std::vector<Message>{Message{"/korven/pong", {}}}));
  EXPECT_TRUE(sender.silent(50ms));

  // No connected unit is called studio-b, so the command is refused before its colours matter.
  ASSERT_TRUE(oscsend(port, {"/korven/to/studio-b/led/all", "iii", "1", "2", "3"}));
  ASSERT_TRUE(rig.cycle_until([&] { return !rig.traffic().rejected.empty(); }));
  EXPECT_EQ(rig.traffic().rejected,
            std::vector<std::string>{"/korven/to/studio-b  no one connected unit has this name or serial"});
  EXPECT_TRUE(rig.logged("rejected  /korven/to/studio-b  no one connected unit has this name or serial"));
  auto stats = rig.state.lock()->osc_stats.view(std::chrono::steady_clock::now(), 0);
  ASSERT_EQ(stats.units.size(), 2u);
  // Messages for a unit that cannot be found are counted under a question mark, labelled with the
  // name they asked for.
  EXPECT_EQ(stats.units[0].key, "?");
  EXPECT_EQ(stats.units[0].label, "studio-b");
  EXPECT_EQ(stats.units[0].messages, 1u);
  EXPECT_EQ(stats.units[1].key, "SIM0000000000001");
  // The colour command and the ping; the refused message is not charged to this unit.
  EXPECT_EQ(stats.units[1].messages, 2u);

  // Addressed by its serial, the unit holds its colours even when parked.
  ASSERT_TRUE(oscsend(port, {"/korven/to/sim0000000000001/led/fn/2", "iii", "9", "9", "9"}));
  ASSERT_TRUE(rig.cycle_until([&] { return rig.traffic().accepted.size() == 3; }));
  EXPECT_EQ(rig.traffic().accepted.back(), "to sim0000000000001: fn:2 -> #090909");
  EXPECT_TRUE(rig.state.lock()->osc_leds_held);
}

TEST(Pump, FramesWithinOnePassGoOutOnceAndAreCounted) {
  UdpPeer listener;
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", listener.port(), free_udp_port());
  rig.cycle();
  // The first pass may already have written frames, so the later count is compared with this one.
  const int frames_before = unit->calls[cmd::LED_FRAME];
  // The pump is held while five frames arrive.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(oscsend(rig.bridge_port(), {"/korven/led/frame", "iii", std::to_string(i), "0", "0"}));
  // All five have to be waiting before the pass, or they could be spread over several and shown
  // more than once.
  ASSERT_TRUE(rig.queued(5));
  rig.cycle();
  auto stats = rig.state.lock()->osc_stats.view(std::chrono::steady_clock::now(), 0);
  ASSERT_EQ(stats.units.size(), 1u);
  const OscUnitStats& s = stats.units[0];
  EXPECT_EQ(s.messages, 5u);
  EXPECT_EQ(s.frames, 5u);
  EXPECT_EQ(s.shown, 1u);
  // Five frames came in and one was shown, so four were replaced by newer ones before they went
  // out.
  EXPECT_EQ(s.coalesced, 4u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.per_second, 5u);
  // Only LED 0 is held, so one key write went out and no frame.
  EXPECT_EQ(unit->calls[cmd::LED_FRAME], frames_before);
  EXPECT_EQ(unit->calls[cmd::LED_SET], 1);
  // The last frame wins: its number, 4, was sent as the red value.
  EXPECT_EQ(unit->display_state()->leds[0], (std::array<std::uint8_t, 3>{4, 0, 0}));
}

TEST(Pump, ArrivalsBeyondTheInboxAreCountedAsDropped) {
  UdpPeer listener;
  LiveRig rig;
  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  rig.cycle();
  UdpPeer flood;
  const std::uint16_t port = rig.bridge_port();
  const Message ping{"/korven/ping", {}};
  // Paced so the socket's own buffer never overflows: every arrival reaches the inbox.
  for (std::size_t sent = 1; sent <= osc::Inbox::kCapacity; ++sent) {
    ASSERT_TRUE(flood.send(ping, port));
    // Waits for the inbox to catch up after every 64 packets and after the last, so the socket
    // never holds more than 64 unread ones.
    if (sent % 64 == 0 || sent == osc::Inbox::kCapacity) {
      ASSERT_TRUE(rig.queued(sent)) << sent;
    }
  }
  // One packet more than the inbox holds.
  ASSERT_TRUE(flood.send(ping, port));
  // The drop must be seen before the pass runs, since the pass empties the inbox and would make
  // room for a late packet.
  ASSERT_TRUE(osc::peers::wait_until([&] { return rig.state.lock()->bridge->dropped() == 1; }));
  rig.cycle();
  EXPECT_TRUE(rig.logged("error     1 incoming packets dropped: more arrived than were read"));
  EXPECT_EQ(rig.traffic().accepted.size(), Inner::kTrafficLines);  // the newest of 4096 accepted pings
}

TEST(Pump, AUnitThatTimesOutIsLeftAloneForTwoSeconds) {
  UdpPeer listener;
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", listener.port(), free_udp_port());
  rig.cycle();
  // Brightness is the only command that goes unanswered. The OLED text would succeed if it were
  // sent, so its refusal comes from the back-off.
  unit->time_out = {cmd::LED_BRIGHTNESS};
  const std::uint16_t port = rig.bridge_port();
  ASSERT_TRUE(oscsend(port, {"/korven/brightness", "f", "0.5"}));
  // Waiting here fixes the order: the brightness is read first and starts the back-off.
  ASSERT_TRUE(rig.queued(1));
  ASSERT_TRUE(oscsend(port, {"/korven/oled/line/1", "s", "hi"}));
  ASSERT_TRUE(rig.queued(2));
  rig.cycle();
  EXPECT_EQ(
      rig.traffic().rejected,
      (std::vector<std::string>{"brightness 50%  the device did not answer in time",
                                "OLED line 1: hi  the unit is not answering; asked again in a moment"}));
  // The text was refused without being sent to the unit, which spares the pass a second timeout.
  EXPECT_EQ(unit->calls[cmd::OLED_TEXT], 0);
  {
    auto inner = rig.state.lock();
    ASSERT_TRUE(inner->back_off_until);
    const auto left = *inner->back_off_until - std::chrono::steady_clock::now();
    // The lower limit leaves half a second for a slow machine between the pass and this check.
    EXPECT_GT(left, 1500ms);
    EXPECT_LE(left, 2s);
    // Two seconds on.
    inner->back_off_until = std::chrono::steady_clock::now() - 1ms;
  }
  unit->time_out.clear();
  ASSERT_TRUE(oscsend(port, {"/korven/oled/line/1", "s", "hi"}));
  ASSERT_TRUE(rig.cycle_until([&] { return unit->calls[cmd::OLED_TEXT] == 1; }));
  // Still the two earlier refusals: the repeated text was taken at once.
  EXPECT_EQ(rig.traffic().rejected.size(), 2u);
  EXPECT_EQ(unit->display_state()->oled_lines.at(1), "hi");
}

TEST(Pump, CommandsTheUnitCannotTakeAreRefusedPerUnit) {
  UdpPeer listener;
  LiveRig rig;
  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  FlakyUnit* parked = rig.park("SIM0000000000002", listener.port(), free_udp_port());
  {
    auto inner = rig.state.lock();
    // The capabilities are known but promise nothing, for the selected unit and for the parked
    // one.
    inner->capabilities->flags = 0;
    inner->parked[0].capabilities.flags = 0;
  }
  rig.cycle();
  const std::uint16_t port = rig.bridge_port();
  ASSERT_TRUE(oscsend(port, {"/korven/brightness", "f", "0.5"}));
  ASSERT_TRUE(oscsend(port, {"/korven/preset", "i", "2"}));
  ASSERT_TRUE(oscsend(port, {"/korven/to/SIM0000000000002/brightness", "f", "0.5"}));
  ASSERT_TRUE(rig.queued(3));  // one pass takes all three
  ASSERT_TRUE(rig.cycle_until([&] { return rig.traffic().rejected.size() == 3; }));
  // The parked unit's line describes the command, while the selected unit's lines give the
  // address.
  EXPECT_EQ(rig.traffic().rejected,
            (std::vector<std::string>{// parked units' commands come first in a pass
                                      "brightness 50%  this unit's firmware cannot take it; update it",
                                      "/korven/brightness  this unit's firmware cannot take it; update it",
                                      "/korven/preset  this unit's firmware cannot take it; update it"}));
  // Refused from the capabilities alone; the unit was never asked.
  EXPECT_EQ(parked->calls[cmd::LED_BRIGHTNESS], 0);

  // Capabilities never read count as missing on the selected unit.
  rig.state.lock()->capabilities.reset();
  ASSERT_TRUE(oscsend(port, {"/korven/brightness", "f", "0.5"}));
  ASSERT_TRUE(rig.cycle_until([&] { return rig.traffic().rejected.size() == 4; }));
}

TEST(Pump, PanicsGoOutOnceForTheSelectedUnitAndEachForAParkedOne) {
  UdpPeer mine, theirs;
  LiveRig rig;
  rig.select("SIM0000000000001", mine.port(), free_udp_port());
  rig.park("SIM0000000000002", theirs.port(), free_udp_port());
  rig.cycle();
  ASSERT_EQ(mine.messages(1).size(), 1u);  // connected
  ASSERT_EQ(theirs.messages(1).size(), 1u);
  {
    auto inner = rig.state.lock();
    // Both units hold colours from OSC before the panics, so the checks below can see them let go.
    inner->leds.set_all({1, 1, 1});
    inner->osc_leds_held = true;
    inner->parked[0].leds.set_all({2, 2, 2});
    for (int i = 0; i < 3; ++i) {
      // The events are put in as if already read from the units, three for each, to be handled in
      // one pass.
      inner->events.push_back(panic());
      inner->parked[0].events.push_back(panic());
    }
  }
  rig.cycle();
  const Message p{"/korven/panic", {Arg::int32(1)}};
  // The selected unit's three panics are merged into one message, and the silence after it shows
  // that no more follow.
  EXPECT_EQ(mine.messages(1), std::vector<Message>{p});
  EXPECT_TRUE(mine.silent(50ms));
  // A parked unit's panics are passed on one by one.
  EXPECT_EQ(theirs.messages(3), (std::vector<Message>{p, p, p}));
  auto inner = rig.state.lock();
  EXPECT_FALSE(inner->leds.holds_any());
  EXPECT_FALSE(inner->osc_leds_held);
  EXPECT_FALSE(inner->parked[0].leds.holds_any());
  // The merging concerns OSC alone; the page still gets all three events.
  EXPECT_EQ(inner->page_events.size(), 3u);
}

TEST(Pump, AFrameStreamThatStopsGivesTheLedsBack) {
  UdpPeer listener;
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", listener.port(), free_udp_port());
  rig.park("SIM0000000000002", listener.port(), free_udp_port(), "Studio B");
  {
    auto inner = rig.state.lock();
    osc::MappingSet m = inner->engine->mapping();
    // Long enough that a loaded machine still handles both frames before they lapse.
    m.receive.frame_timeout_ms = 300;
    inner->replace_mapping_everywhere(m);
  }
  const std::uint16_t port = rig.bridge_port();
  // Both frames are addressed by serial, because an unaddressed one would not reach the parked
  // unit.
  ASSERT_TRUE(oscsend(port, {"/korven/to/SIM0000000000001/led/frame", "iii", "9", "0", "0"}));
  ASSERT_TRUE(oscsend(port, {"/korven/to/SIM0000000000002/led/frame", "iii", "9", "0", "0"}));
  ASSERT_TRUE(rig.queued(2));
  rig.cycle();
  ASSERT_EQ(rig.traffic().accepted.size(), 2u);
  EXPECT_TRUE(rig.state.lock()->osc_leds_held);
  // No further frames are sent. The passes go on until the 300 ms run out for both units.
  ASSERT_TRUE(rig.cycle_until([&] {
    // The selected unit's line has no name, and the parked unit's line carries the name it was
    // parked with.
    return rig.logged("feedback  LED frames stopped: released") &&
           rig.logged("feedback  LED frames to Studio B stopped: released");
  }));
  EXPECT_EQ(rig.count_logged("feedback  LED frames stopped: released"), 1u);
  auto inner = rig.state.lock();
  EXPECT_FALSE(inner->osc_leds_held);
  EXPECT_FALSE(inner->leds.holds_any());
  // The unit itself was told as well, not just the colours held for it in the state.
  EXPECT_FALSE(unit->display_state()->leds_shown);
  auto stats = inner->osc_stats.view(std::chrono::steady_clock::now(), 0);
  ASSERT_EQ(stats.units.size(), 2u);
  for (const auto& row : stats.units) {
    EXPECT_EQ(row.timeouts, 1u) << row.key;
    EXPECT_EQ(row.frames, 1u) << row.key;
    EXPECT_EQ(row.shown, 1u) << row.key;
  }
}

TEST(Pump, FeedbackRulesLightTheSelectedUnitOnlyWhenItIsLive) {
  UdpPeer listener;
  LiveRig rig;
  rig.select("SIM0000000000001", listener.port(), free_udp_port());
  rig.park("SIM0000000000002", listener.port(), free_udp_port());
  {
    auto inner = rig.state.lock();
    osc::MappingSet m = inner->engine->mapping();
    m.feedback.push_back(osc::Feedback{true, "/show/red", osc::FeedbackAction::Led, "pad:1:1", "#FF0000",
                                       std::nullopt, std::nullopt});
    // A rule whose colour is not written as # and six hex digits does nothing and leaves no line,
    // as the end of the test checks.
    m.feedback.push_back(osc::Feedback{true, "/show/red", osc::FeedbackAction::Led, "pad:1:2", "red",
                                       std::nullopt, std::nullopt});
    m.feedback.push_back(osc::Feedback{true, "/show/title", osc::FeedbackAction::OledLine, std::nullopt,
                                       std::nullopt, std::nullopt, std::uint8_t{2}});
    inner->replace_mapping_everywhere(m);
  }
  const std::uint16_t port = rig.bridge_port();
  UdpPeer show;
  ASSERT_TRUE(show.send(Message{"/show/red", {}}, port));
  ASSERT_TRUE(rig.cycle_until([&] { return rig.logged("feedback  pad:1:1 -> #FF0000"); }));
  // pad:1:1 is the first LED, slot 0.
  EXPECT_EQ(rig.state.lock()->leds.slot(0), (config::Rgb{255, 0, 0}));

  // The selected unit goes; the parked one keeps the pass running.
  rig.drop_selected();
  const std::uint16_t now_on = rig.bridge_port();  // the parked unit leads now, on its own port
  // The same message still matches the rules, but there is no selected unit to light.
  ASSERT_TRUE(show.send(Message{"/show/red", {}}, now_on));
  ASSERT_TRUE(show.send(Message{"/show/title", {Arg::string("Act 2")}}, now_on));
  ASSERT_TRUE(
      rig.cycle_until([&] { return rig.logged("error     OLED line 2: Act 2  Not connected to a device"); }));
  EXPECT_TRUE(rig.logged("error     pad:1:1 -> #FF0000  Not connected to a device"));
  // A colour that could not be shown is not kept, so the next selected unit does not start with
  // it.
  EXPECT_FALSE(rig.state.lock()->leds.holds_any());
  for (const auto& line : rig.log())
    EXPECT_EQ(line.find("pad:1:2"), std::string::npos) << line;  // not a colour
  // Feedback that fails is an error line; the rejected list is for commands to the bridge.
  EXPECT_TRUE(rig.traffic().rejected.empty());
}

TEST(Pump, APreviewStaysLiveWhileThePumpKeepsItAlive) {
  // The unit's clock is moved by hand while the pump uses the real one, so the test has to move
  // both sides of the keep-alive.
  auto clock = std::make_shared<testing::ManualClock>();
  UdpPeer listener;
  LiveRig rig;
  FlakyUnit* unit = rig.select("SIM0000000000001", listener.port(), free_udp_port(), clock);
  {
    auto inner = rig.state.lock();
    // The text is a named variable so that its bytes stay valid during all the steps of the send.
    const std::string text = unit->unit().stored_toml();
    PreviewSend send = PreviewSend::make(as_bytes(text), std::nullopt, false, 0);
    // The preview goes over in several steps, and each has to succeed before the next.
    while (true) {
      auto step = send.step(*inner->client);
      ASSERT_TRUE(step) << step.error().display();
      if (step.value().finished) break;
    }
    inner->preview_live = true;
  }
  for (int second = 0; second < 6; ++second) {
    // Six times 900 ms is 5.4 s in all, longer than the 3 s that end the preview further down, so
    // it lives on because of the pings.
    clock->advance(900ms);
    // A whole second since the last keep-alive.
    rig.state.lock()->preview_sent_at = std::chrono::steady_clock::now() - 1s;
    rig.cycle();
    ASSERT_TRUE(rig.state.lock()->preview_live) << second;
  }
  // One ping for each pass in which the keep-alive was due.
  EXPECT_EQ(unit->calls[cmd::PING], 6);

  // The pump stops pinging: the unit ends the preview and the next pass reads that.
  clock->advance(3s);
  // The last ping went out a moment ago by the real clock, so none is due, while the unit has seen
  // three seconds pass.
  rig.cycle();
  EXPECT_FALSE(rig.state.lock()->preview_live);
  EXPECT_EQ(unit->calls[cmd::PING], 6);

  // A keep-alive that fails ends it too.
  {
    auto inner = rig.state.lock();
    inner->preview_live = true;
    // With no time of a last ping the next one is due at once.
    inner->preview_sent_at.reset();
  }
  // Every request to the unit fails from here on, the ping included.
  unit->lost = true;
  rig.cycle();
  EXPECT_FALSE(rig.state.lock()->preview_live);
}

TEST(Pump, VirtualUnitsMidiReachesTheOutputWithOrWithoutAPass) {
  midi::MemoryBackend service;  // outlives the rig, whose output is its client
  midi::set_backend(service);
  {
    UdpPeer listener;
    LiveRig rig;
    FlakyUnit* unit = rig.select("SIM0000000000001", listener.port(), free_udp_port());
    // One USB packet with a Note On for note 60.
    unit->midi = {0x09, 0x90, 60, 100};
    rig.cycle();
    EXPECT_TRUE(rig.logged("sent      midi KORVEN Tobrin Virtual 1 packets"));
    EXPECT_EQ(service.sent_to_virtual("KORVEN Tobrin Virtual").size(), 1u);

    // OSC off: no pass runs, yet the MIDI still goes out; its summary is not logged.
    {
      auto inner = rig.state.lock();
      // Turning OSC off in the draft and syncing takes the bridge away while the unit stays
      // connected.
      inner->draft->osc.enabled = false;
      (void)sync_bridge(*inner);
      ASSERT_FALSE(inner->bridge);
    }
    unit->midi = {0x08, 0x80, 60, 0};
    // MIDI is polled as often as before, so notes are not delayed when OSC is off.
    EXPECT_EQ(rig.cycle(), pump::kBusySleep);
    EXPECT_EQ(service.sent_to_virtual("KORVEN Tobrin Virtual").size(), 2u);
    EXPECT_EQ(rig.count_logged("sent      midi KORVEN Tobrin Virtual 1 packets"), 1u);
  }
  // Comes after the inner block, when the rig and its output are already gone.
  midi::reset_backend();
}

TEST(Pump, AReceivePortHeldElsewhereIsRetriedUntilItFrees) {
  UdpPeer listener;
  // Held by a pointer so that the port can be given back in the middle of the test.
  auto holder = std::make_unique<UdpPeer>();
  const std::uint16_t held = holder->port();
  LiveRig rig;
  rig.select("SIM0000000000001", listener.port(), held);
  OscState s = osc_state_of(*rig.state.lock());
  // The bridge counts as running without its receive port. The port is reported as blocked, which
  // is kept apart from a receive error.
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.port, std::nullopt);
  EXPECT_EQ(s.receive_blocked, held);
  EXPECT_EQ(s.receive_error, std::nullopt);
  // Sending goes on.
  rig.cycle();
  EXPECT_EQ(listener.messages(1), (std::vector<Message>{Message{"/korven/connected", {Arg::int32(1)}}}));

  holder.reset();
  // Allows five seconds, since the port is tried again at intervals and not on every pass.
  ASSERT_TRUE(
      rig.cycle_until([&] { return rig.logged("feedback  receiving on port " + std::to_string(held)); }, 5s));
  s = osc_state_of(*rig.state.lock());
  EXPECT_EQ(s.port, held);
  EXPECT_EQ(s.receive_blocked, std::nullopt);
  // The success is announced once, and later passes do not repeat it.
  EXPECT_EQ(rig.count_logged("feedback  receiving on port " + std::to_string(held)), 1u);
}

}  // namespace
}  // namespace korven::app
