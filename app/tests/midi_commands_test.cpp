// The MIDI commands and the pump's MIDI step over the in-memory MIDI service, answered as the page sees them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

#include "dispatch/dispatcher.hpp"
#include "live/midi_pump.hpp"
#include "midi/memory_backend.hpp"
#include "shell/app_handle.hpp"
#include "command_args.hpp"

namespace korven::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A virtual unit that has played some MIDI.
class PlayingUnit : public Device {
 public:
  // The buffer is shared with the test, which can go on filling it after the unit has been moved
  // into a Client.
  explicit PlayingUnit(std::shared_ptr<Bytes> midi) : midi_(std::move(midi)) {}
  // Every request ends in a timeout, so take_midi is the one way this unit gives out data.
  Result<Frame, DeviceError> transact(const Frame&) override { return Err{DeviceError::timeout()}; }
  std::optional<Frame> poll_event() override { return std::nullopt; }
  DeviceDescription description() const override { return {"socket", "korven-sim", "", true}; }
  // The exchange leaves the shared buffer empty, so bytes are handed out once and a test can tell
  // from the buffer whether they were taken.
  Bytes take_midi() override { return std::exchange(*midi_, {}); }

 private:
  std::shared_ptr<Bytes> midi_;
};

// Runs each command through a real Dispatcher against the in-memory MIDI service. The service is
// put in place by a process-wide setter, so the destructor takes it out again before the members
// go. Members are destroyed in reverse order: first the dispatcher, then the app and state it was
// given, then the service.
class MidiCommands : public testing::Test {
 protected:
  MidiCommands() {
    // The tests name ports to the service by position: play(1, ...) is heard on Pads, and
    // sent_to_output(1) is what Drums received.
    service.set_inputs({"Keys", "Pads"});
    service.set_outputs({"Synth", "Drums"});
    midi::set_backend(service);
  }
  ~MidiCommands() override { midi::reset_backend(); }

  // The answer as the page gets it: {"ok": result} or {"error": view}.
  std::future<json> start(std::string name, std::string_view args = "{}") {
    // The callback holds a share of the promise, since the answer may come on another thread after
    // start() has returned.
    auto done = std::make_shared<std::promise<json>>();
    auto answer = done->get_future();
    CommandCall call{
        std::move(name), Payload(json::parse(args)), AnswerChannel([done](Answer a) {
          json value = json::parse(a.json);
          // The braces make a one-key object, because nlohmann reads a list of pairs whose first
          // items are strings as an object.
          done->set_value(a.kind == Answer::Kind::Resolved ? json{{"ok", value}} : json{{"error", value}});
        })};
    EXPECT_TRUE(dispatcher.dispatch_command(std::move(call)));
    return answer;
  }
  json call(std::string name, std::string_view args = "{}") {
    auto answer = start(std::move(name), args);
    // A lost answer turns into a readable mismatch after ten seconds instead of hanging the whole
    // test run.
    if (answer.wait_for(10s) != std::future_status::ready) return "no answer in time";
    return answer.get();
  }
  // Taking the log empties it, so a later call returns just the lines written since.
  std::vector<std::string> log() { return state.lock()->take_log(); }

  midi::MemoryBackend service;  // outlives the state, whose monitors are its clients
  AppState state = AppState::make_default();
  apptest::QuietApp app;
  Dispatcher dispatcher{state, &app};
};

TEST_F(MidiCommands, PortListsAndTheUnavailableService) {
  EXPECT_EQ(call("midi_ports"), json({{"ok", {"Keys", "Pads"}}}));
  EXPECT_EQ(call("midi_out_ports"), json({{"ok", {"Synth", "Drums"}}}));
  service.set_unavailable("no sequencer");
  // All three commands get the same arguments; the missing service must be reported before the
  // port name matters, even for a port that was listed a moment ago.
  for (const char* name : {"midi_ports", "midi_out_ports", "midi_open"}) {
    json error = call(name, R"({"port":"Keys"})")["error"];
    EXPECT_EQ(error["code"], "midi_unavailable") << name;
    EXPECT_EQ(error["message"], "MIDI could not be started on this computer.");
    EXPECT_EQ(error["detail"], "could not open MIDI: no sequencer");
  }
  // Choosing an output still answers ok without a service. Errors are kept for listing, opening
  // and sending.
  EXPECT_EQ(call("midi_out_select", R"({"port":""})"), json({{"ok", ""}}));
  EXPECT_EQ(call("midi_out_state")["ok"]["virtual_supported"], false);
}

TEST_F(MidiCommands, SendRefusesAWrongMessageBeforeTouchingAPort) {
  // 144 is 0x90, a Note On, which needs a status byte and two data bytes; one is left out here.
  json error = call("midi_send", R"({"port":"Synth","bytes":[144,60]})")["error"];
  EXPECT_EQ(error["code"], "midi_message");
  EXPECT_EQ(error["message"], "not a MIDI message the monitor sends: 2 bytes where 3 are needed");
  // No connection was tried, which shows the length is checked before the port is looked up.
  EXPECT_EQ(service.connect_attempts(), 0u);

  EXPECT_EQ(call("midi_send", R"({"port":"Drums","bytes":[144,60,100]})"), json({{"ok", nullptr}}));
  // 144, 60, 100 in hex. The message arrives unchanged at the second output, index 1.
  EXPECT_EQ(service.sent_to_output(1), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
  EXPECT_EQ(service.clients_open(), 0u);  // closed again

  // 192 is 0xC0, a Program Change, complete with two bytes. The message is therefore accepted and
  // the port is what fails.
  error = call("midi_send", R"({"port":"Nope","bytes":[192,1]})")["error"];
  EXPECT_EQ(error["code"], "midi_output_missing");
  EXPECT_EQ(error["message"], "The MIDI output Nope is not there any more.");
  EXPECT_EQ(error["params"], json({{"port", "Nope"}}));
  service.fail_sends(true);
  // The port exists and the message is whole, so the refused send alone gives this code.
  EXPECT_EQ(call("midi_send", R"({"port":"Synth","bytes":[192,1]})")["error"]["code"], "midi_busy");
}

TEST_F(MidiCommands, ConcurrentOpensOfOnePortLeaveOneMonitor) {
  // Connects now wait inside the service until released, which makes the two opens overlap every
  // time rather than by luck.
  service.hold_connects();
  auto first = start("midi_open", R"({"port":"Keys"})");
  auto second = start("midi_open", R"({"port":"Keys"})");
  // Both reach the service at once: neither holds the state lock while it connects.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // If one open kept the other out, the count would stay below 2. The deadline lets the assertion
  // below report that instead of looping for ever.
  while (service.connects_waiting() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(service.connects_waiting(), 2u);
  // This answer comes while both connects are still waiting, so the state lock is free, and a port
  // is not listed until its connection is made.
  EXPECT_EQ(call("midi_opened"), json({{"ok", json::array()}}));
  service.release_connects();
  EXPECT_EQ(first.get(), json({{"ok", nullptr}}));
  EXPECT_EQ(second.get(), json({{"ok", nullptr}}));
  EXPECT_EQ(call("midi_opened"), json({{"ok", {"Keys"}}}));
  // Both opens connected and both were answered ok, yet one connection is left: the second to
  // finish found the port monitored and gave its own up.
  EXPECT_EQ(service.connections_open(), 1u);

  // A port already monitored is not connected again.
  EXPECT_EQ(call("midi_open", R"({"port":"Keys"})"), json({{"ok", nullptr}}));
  // Still the two attempts of the concurrent opens.
  EXPECT_EQ(service.connect_attempts(), 2u);

  // The raw string needs its own delimiter j, because the port name is followed by the characters
  // )" that would end a plain raw string early.
  json error = call("midi_open", R"j({"port":"Keys (2)"})j")["error"];
  EXPECT_EQ(error["code"], "midi_input_missing");
  EXPECT_EQ(error["params"], json({{"port", "Keys (2)"}}));
  service.fail_connects(true);
  // A port that is listed but refuses the connection is told apart from one that is missing, and
  // the monitor already open is left as it was.
  EXPECT_EQ(call("midi_open", R"({"port":"Pads"})")["error"]["code"], "midi_busy");
  EXPECT_EQ(call("midi_opened"), json({{"ok", {"Keys"}}}));
}

TEST_F(MidiCommands, AnUndrainedMonitorKeepsTheFirst4096) {
  ASSERT_EQ(call("midi_open", R"({"port":"Pads"})"), json({{"ok", nullptr}}));
  // The loop number is split over the two data bytes of a control change, so each event says which
  // one it was: 4095 is 31 * 128 + 127. The largest high part, 4999 / 128 = 39, still fits the
  // seven bits of a data byte.
  for (int i = 0; i < 5000; ++i)
    service.play(1, {0xB0, static_cast<std::uint8_t>(i / 128), static_cast<std::uint8_t>(i % 128)});
  // Waiting here keeps the count below from depending on how fast the events are delivered.
  service.wait_delivered();
  json events = call("midi_poll")["ok"];
  // Of the 5000 events the last 904 are dropped; a full monitor keeps the old ones and refuses the
  // new.
  ASSERT_EQ(events.size(), 4096u);
  EXPECT_EQ(events[0]["raw"], json({0xB0, 0, 0}));
  EXPECT_EQ(events[4095]["raw"], json({0xB0, 31, 127}));
  EXPECT_EQ(events[4095]["port"], "Pads");
  // A poll takes what it returns, so the second one finds nothing.
  EXPECT_EQ(call("midi_poll"), json({{"ok", json::array()}}));
}

TEST_F(MidiCommands, PollOrdersEveryMonitorsEventsByTime) {
  ASSERT_EQ(call("midi_open", R"({"port":"Keys"})"), json({{"ok", nullptr}}));
  ASSERT_EQ(call("midi_open", R"({"port":"Pads"})"), json({{"ok", nullptr}}));
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The later-opened monitor receives first; a later millisecond for the other.
  service.play(1, {0x90, 0x3C, 0x64});
  service.wait_delivered();
  // Read after the delivery, so the first event cannot be stamped later than this. The loop then
  // waits until the clock is at least two milliseconds on, which keeps the two stamps from being
  // equal.
  const auto first_ms = now_ms();
  while (now_ms() <= first_ms + 1) std::this_thread::yield();
  service.play(0, {0x80, 0x3C, 0x00});
  service.wait_delivered();

  json events = call("midi_poll")["ok"];
  ASSERT_EQ(events.size(), 2u);
  // Keys was opened first but Pads played first: the order follows the time, not the list of
  // monitors.
  EXPECT_EQ(events[0]["port"], "Pads");
  EXPECT_EQ(events[0]["summary"], "Note On C3 (60) vel 100");
  // Channels are counted from 1 for the page; the low four bits of 0x90 are 0.
  EXPECT_EQ(events[0]["channel"], 1);
  EXPECT_EQ(events[1]["port"], "Keys");
  EXPECT_LT(events[0]["timestamp_ms"].get<std::uint64_t>(), events[1]["timestamp_ms"].get<std::uint64_t>());
}

TEST_F(MidiCommands, CloseOneMonitorOrAll) {
  for (const char* port : {"Keys", "Pads"})
    ASSERT_EQ(call("midi_open", json{{"port", port}}.dump())["ok"], nullptr);
  // Closing a port that has no monitor is no error.
  EXPECT_EQ(call("midi_close", R"({"port":"Other"})"), json({{"ok", nullptr}}));
  EXPECT_EQ(call("midi_close", R"({"port":"Keys"})"), json({{"ok", nullptr}}));
  EXPECT_EQ(call("midi_opened"), json({{"ok", {"Pads"}}}));
  // This event is still unread when its monitor closes, and the poll below shows that it goes with
  // the monitor.
  service.play(1, {0xF8});
  service.wait_delivered();
  // A null port closes every monitor that is left.
  EXPECT_EQ(call("midi_close", R"({"port":null})"), json({{"ok", nullptr}}));
  EXPECT_EQ(call("midi_poll"), json({{"ok", json::array()}}));
  EXPECT_EQ(call("midi_opened"), json({{"ok", json::array()}}));
  EXPECT_EQ(service.connections_open(), 0u);
}

TEST_F(MidiCommands, SelectingAnOutputThatIsNotThere) {
  // The answer is the name of the output that was opened. A failure leaves it empty and goes to
  // the log, not to an error answer.
  EXPECT_EQ(call("midi_out_select", R"({"port":"Nope"})"), json({{"ok", ""}}));
  EXPECT_EQ(log(), std::vector<std::string>{"error     MIDI out: no MIDI output port named `Nope`"});
  json out = call("midi_out_state")["ok"];
  // The choice is kept as it was made even though nothing is open for it.
  EXPECT_EQ(out["choice"], "Nope");
  EXPECT_EQ(out["open"], nullptr);
  EXPECT_EQ(out["virtual_supported"], true);
  // The size and the key together fix the set of fields without fixing the value of plays_midi,
  // which depends on the machine.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_TRUE(out.contains("plays_midi"));

  // The pump does not try again until the choice changes.
  pump::ensure_midi_out(*state.lock());
  EXPECT_TRUE(log().empty());

  EXPECT_EQ(call("midi_out_select", R"({"port":""})"), json({{"ok", "KORVEN Tobrin Virtual"}}));
  EXPECT_EQ(call("midi_out_state")["ok"]["open"], "KORVEN Tobrin Virtual");
  // A virtual output is at the same time an input that others can listen to, so it joins the input
  // list.
  EXPECT_EQ(call("midi_ports"), json({{"ok", {"Keys", "Pads", "KORVEN Tobrin Virtual"}}}));
  EXPECT_EQ(call("midi_out_select", R"({"port":"Drums"})"), json({{"ok", "Drums"}}));
  // The virtual port went with the output it belonged to.
  EXPECT_EQ(call("midi_ports"), json({{"ok", {"Keys", "Pads"}}}));
  EXPECT_TRUE(log().empty());
}

TEST_F(MidiCommands, PlaysMidiWhenTheSimulatorProgramIsThere) {
  // The build places korven-sim beside korven-app, which is this test program's folder too: without a
  // usable KORVEN_SIM that copy is found.
  const bool beside =
      std::filesystem::is_regular_file(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "korven-sim");
  // Each row sets KORVEN_SIM to one kind of value. Where the value names no program file, the
  // expected answer is whatever the copy beside the test program gives.
  struct Case {
    const char* korven_sim;  // nullptr: unset
    bool plays_midi;
  } cases[] = {
      {nullptr, beside}, {"", beside}, {KORVEN_SIM_PATH, true}, {"/nonexistent/korven-sim", beside},
      {"/tmp", beside},  // a folder is no program
  };
  for (const Case& c : cases) {
    // Unset and empty are separate cases, so the null row has to remove the variable rather than
    // set it to nothing.
    if (c.korven_sim) {
      setenv("KORVEN_SIM", c.korven_sim, 1);
    } else {
      unsetenv("KORVEN_SIM");
    }
    EXPECT_EQ(call("midi_out_state")["ok"]["plays_midi"], c.plays_midi)
        << (c.korven_sim ? c.korven_sim : "unset");
  }
  // The environment belongs to the whole process; later tests must not find the last row's value
  // in it.
  unsetenv("KORVEN_SIM");
}

class MidiForward : public MidiCommands {
 protected:
  // The two buffers have default initialisers, which run before this body, so both units get a
  // buffer that exists.
  MidiForward() {
    auto inner = state.lock();
    inner->client.emplace(std::make_unique<PlayingUnit>(selected));
    inner->parked.push_back(ParkedDevice{"sim:2",
                                         Client(std::make_unique<PlayingUnit>(parked_midi)),
                                         "K2",
                                         {},
                                         {},
                                         {},
                                         {},
                                         osc::MappingEngine(osc::MappingSet::make_default()),
                                         {},
                                         std::nullopt,
                                         default_capabilities()});
  }
  // Runs one MIDI step by hand, with no pump thread. The temporary lock lasts until the end of the
  // full expression, so it is held during the whole call.
  Result<std::optional<std::string>, AppError> forward() { return pump::forward_virtual_midi(*state.lock()); }

  std::shared_ptr<Bytes> selected = std::make_shared<Bytes>();
  std::shared_ptr<Bytes> parked_midi = std::make_shared<Bytes>();
};

TEST_F(MidiForward, VirtualUnitsPlayThroughTheVirtualOutput) {
  // Nothing played: no output is made.
  EXPECT_EQ(forward().value(), std::nullopt);
  EXPECT_FALSE(state.lock()->midi_out.has_value());

  ASSERT_EQ(call("midi_out_select", R"({"port":""})"), json({{"ok", "KORVEN Tobrin Virtual"}}));
  // The test listens to the virtual output through a monitor of its own, so what is forwarded
  // comes back through midi_poll.
  ASSERT_EQ(call("midi_open", R"({"port":"KORVEN Tobrin Virtual"})"), json({{"ok", nullptr}}));
  *selected = {0x09, 0x90, 0x3C, 0x64, 0x0F, 0xF8, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  *parked_midi = {0x08, 0x80, 0x3C, 0x00};
  // MIDI comes in four-byte USB packets whose first byte tells the message's kind and length. The
  // selected unit gives three and the parked one a fourth; the packet starting 0x01 is of a
  // reserved kind and is not counted, leaving 3.
  EXPECT_EQ(forward().value(), "midi KORVEN Tobrin Virtual 3 packets");
  service.wait_delivered();
  json events = call("midi_poll")["ok"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["raw"], json({0x90, 0x3C, 0x64}));
  EXPECT_EQ(events[1]["kind"], "clock");
  // The parked unit's note comes last, because the selected unit is forwarded first.
  EXPECT_EQ(events[2]["summary"], "Note Off C3 (60) vel 0");

  // Only reserved packets: nothing to say.
  *selected = {0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(forward().value(), std::nullopt);
}

TEST_F(MidiForward, TheFirstBytesMakeTheOutputAndFailuresAreSaidOnce) {
  *selected = {0x09, 0x90, 0x3C, 0x64};
  // No output was chosen beforehand: the virtual one is made when there is something to send.
  EXPECT_EQ(forward().value(), "midi KORVEN Tobrin Virtual 1 packets");
  EXPECT_EQ(service.sent_to_virtual("KORVEN Tobrin Virtual"), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));

  service.fail_sends(true);
  *parked_midi = {0x09, 0x90, 0x3C, 0x64};
  auto failed = forward();
  // A failed send comes back as the step's error, not as a log line, so the caller decides what to
  // do with it.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().view().code, "midi_busy");
  EXPECT_EQ(failed.error().display(), "could not connect to the MIDI port: sending refused by the test");

  // A choice that cannot be opened: one line, then the bytes are dropped quietly.
  service.fail_sends(false);
  ASSERT_EQ(call("midi_out_select", R"({"port":"Nope"})"), json({{"ok", ""}}));
  EXPECT_EQ(log().size(), 1u);
  *selected = {0x09, 0x90, 0x3C, 0x64};
  EXPECT_EQ(forward().value(), std::nullopt);
  EXPECT_TRUE(log().empty());
  // The bytes were taken although there was nowhere to send them, so old notes cannot pile up and
  // burst out later.
  EXPECT_TRUE(selected->empty());
}

TEST_F(MidiForward, CreatingTheVirtualOutputFailsOnce) {
  service.fail_virtual(true);
  for (int i = 0; i < 3; ++i) {
    *selected = {0x09, 0x90, 0x3C, 0x64};
    EXPECT_EQ(forward().value(), std::nullopt);
  }
  // Three steps with bytes waiting give one line: the failed creation is remembered and not tried
  // and reported again.
  EXPECT_EQ(log(),
            std::vector<std::string>{
                "error     MIDI out: could not connect to the MIDI port: virtual ports refused by the test"});
  EXPECT_TRUE(service.sent_to_virtual("KORVEN Tobrin Virtual").empty());
}

}  // namespace
}  // namespace korven::app
