/*
 * Drives commands through the Dispatcher and compares their answers, mostly as exact JSON text. A
 * test builds a CommandCall from a name, a payload and the channel of a Capture, hands it over,
 * and waits on that Capture, because the answer may come from another thread. The DispatchTest
 * fixture gives its tests a fresh AppState, so what one call changes is seen by later calls of the
 * same test. Some tests pass hand-made table entries straight to Dispatcher::run to observe
 * decoded arguments and threads, and the last ones check argument decoding and the HID list
 * without a dispatcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "config/config_json.hpp"
#include "config/factory_default.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "osc/document.hpp"
#include "units/hid_list.hpp"
#include "units/usb_watch.hpp"
#include "command_args.hpp"

namespace korven::app {
namespace {

using namespace std::chrono_literals;

// Collects the one answer of a call, from whichever thread gives it.
class Capture {
 public:
  // The callback holds its own shared_ptr to the promise, so an answer that arrives after the
  // Capture is gone still has somewhere to go. A promise takes one value: a second answer would
  // make set_value throw std::future_error.
  AnswerChannel channel() {
    return AnswerChannel([p = promise_](Answer a) { p->set_value(std::move(a)); });
  }
  // Waits at most ten seconds, so a lost answer shows up as a Dropped value and not as a hanging
  // run. Taking the value empties the future, so neither get() nor ready() may follow a successful
  // get().
  Answer get() {
    if (future_.wait_for(10s) != std::future_status::ready)
      return Answer{Answer::Kind::Dropped, "no answer in time"};
    return future_.get();
  }
  // A wait of zero seconds polls the future without blocking and leaves the value in place for
  // get().
  bool ready() { return future_.wait_for(0s) == std::future_status::ready; }

 private:
  // Must stay above future_: members are initialised in declaration order, and future_ is taken
  // from this promise.
  std::shared_ptr<std::promise<Answer>> promise_ = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future_ = promise_->get_future();
};

// Takes the JSON exactly as it should be written, since answers are compared as text: member order
// and spacing count.
Answer resolved(std::string json) {
  return {Answer::Kind::Resolved, std::move(json)};
}
// Turns plain text into a quoted and escaped JSON string, so tests can write expected refusals as
// a reader would see them.
Answer rejected_text(std::string text) {
  return {Answer::Kind::Rejected, nlohmann::json(text).dump()};
}

class DispatchTest : public testing::Test {
 protected:
  // Looks the name up through the dispatcher and blocks until the answer is in. A name that no
  // command has gives Dropped, the same kind a timeout gives, so tests that reject Dropped catch
  // both.
  Answer call_with(std::string name, Payload payload) {
    Capture c;
    CommandCall call{std::move(name), std::move(payload), c.channel()};
    if (!dispatcher.dispatch_command(std::move(call))) return Answer{Answer::Kind::Dropped, "unknown"};
    return c.get();
  }
  // The arguments are parsed here, in the test, so malformed JSON throws before anything is
  // dispatched.
  Answer call(std::string name, std::string_view json_args = "{}") {
    return call_with(std::move(name), Payload(nlohmann::json::parse(json_args)));
  }

  AppState state = AppState::make_default();
  apptest::QuietApp app;
  // Declared last because it is built from state and the address of app: both exist before it and
  // are destroyed after it.
  Dispatcher dispatcher{state, &app};
};

TEST(CommandTable, FindsEveryNameByItsWholeText) {
  // A fixed count, so adding or removing a command fails here until the number is changed. kBuilt
  // below holds the same 99 names.
  ASSERT_EQ(command_table().size(), 99u);
  // Compares addresses, not names: the lookup has to return the table's own entry, and a hit on a
  // neighbouring one fails.
  for (const CommandEntry& entry : command_table()) EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
  // Near misses of real names: other case, added spaces, cut endings, the empty text. Two of them
  // have 23 characters, one more than the longest names such as inspect_controls_close with 22,
  // which tries a lookup that works by length.
  for (std::string_view unknown : {"Reboot", "reboot ", " reboot", "rebooT", "inspect_controls_closed",
                                   "abcdefghijklmnopqrstuvw", "", "led", "led_se", "preset_library_lis"}) {
    EXPECT_EQ(find_command(unknown), nullptr) << unknown;
  }
  // The view is 11 characters long, the ten of config_get and a NUL. A comparison that stopped at
  // the NUL would wrongly find the command.
  EXPECT_EQ(find_command(std::string_view("config_get\0", 11)), nullptr);
}

TEST_F(DispatchTest, UnknownNamesAreLeftWithTheCaller) {
  Capture c;
  CommandCall unknown{"Reboot", nlohmann::json::object(), c.channel()};
  // std::move only offers the call. For an unknown name the dispatcher must leave it untouched,
  // which is why the next line may still look at its channel: the caller keeps the duty to answer.
  EXPECT_FALSE(dispatcher.dispatch_command(std::move(unknown)));
  EXPECT_FALSE(unknown.answer.answered());
  EXPECT_EQ(command_not_found_text("Reboot"), "Command Reboot not found");
}

// Maps a command to the exact JSON it resolves with, or to an empty text where the test below only
// asks that it answers at all. The values hold for one shared state on which the commands run in
// table order, so they include the effects of the calls before them. std::less<> lets find() take
// a string_view without building a string.
const std::map<std::string, std::string, std::less<>> kBuilt = {
    {"preset_library_list", ""},
    {"preset_library_load", ""},
    {"file_pick_open", ""},
    {"file_pick_save", ""},
    {"text_file_read", ""},
    {"text_file_write", ""},
    {"reveal_path", ""},
    {"user_data_get", ""},
    {"user_data_set", ""},
    {"oled_bitmap", ""},
    {"oled_release", ""},
    {"firmware_start", ""},
    {"firmware_start_image", ""},
    {"preset_save_text", ""},
    {"preset_save_file", ""},
    {"preset_load_file", ""},
    {"preset_load_text", ""},
    {"preset_apply_all", ""},
    {"presets_save_file", ""},
    {"presets_load_file", ""},
    {"config_save_file", ""},
    {"config_load_file", ""},
    {"config_load_text", ""},
    {"edit_pending", "null"},
    {"poll_events", "[]"},
    {"device_display", ""},
    {"quit_confirmed", "null"},
    {"bridge_log", "[]"},
    {"osc_poll", R"({"accepted":[],"rejected":[]})"},
    {"hid_list", ""},
    {"midi_ports", ""},
    {"midi_out_ports", ""},
    {"connect", ""},
    {"device_select", ""},
    {"disconnect", "null"},
    {"connection_get", ""},
    {"device_status", ""},
    {"devices_list", ""},
    {"device_watch", ""},
    {"device_rescan", "null"},
    {"device_unplugged", ""},
    {"device_rename", "null"},
    {"led_set", ""},
    {"led_release", ""},
    {"led_budget_get", ""},
    {"oled_text", ""},
    {"oled_softkey", ""},
    {"reboot", ""},
    {"simulate_control", ""},
    {"firmware_status", ""},
    {"quit_cancelled", "null"},
    {"open_manual", ""},
    {"open_product", ""},
    {"open_download", ""},
    {"open_community", ""},
    {"osc_state",
     R"({"running":false,"port":null,"error":null,"mismatched":[],"receive_blocked":null,"receive_error":null,)"
     R"("targets":[]})"},
    {"osc_stats", R"({"units":[],"rebinds":0,"seconds":0.0})"},
    {"osc_stats_reset", "null"},
    {"osc_listen_addresses", ""},
    {"osc_test_target", ""},
    {"mapping_get", ""},
    {"mapping_set", ""},
    {"mapping_set_toml", ""},
    {"mapping_load_file", ""},
    {"mapping_save_file", ""},
    {"midi_open", ""},
    {"midi_send", ""},
    {"midi_close", "null"},
    {"midi_poll", "[]"},
    {"midi_opened", "[]"},
    {"midi_out_select", "\"\""},
    {"midi_out_state", ""},
    {"config_get", ""},
    {"config_set", ""},
    {"config_set_toml", ""},
    {"config_reload", ""},
    {"config_follow_stored", ""},
    {"config_factory_default", ""},
    {"config_commit", ""},
    {"config_commit_slot", ""},
    {"config_read_slot", ""},
    {"commit_all", "[]"},
    {"preview_push", ""},
    {"adc_capture", ""},
    {"calibration_poll", ""},
    {"calibration_start", ""},
    {"calibration_stop", ""},
    {"inspect_begin", ""},
    {"inspect_controls_close", ""},
    {"inspect_controls_mark", ""},
    {"inspect_controls_open", ""},
    {"inspect_controls_poll", ""},
    {"inspect_dir_get", ""},
    {"inspect_end", ""},
    {"inspect_history", ""},
    {"inspect_keys", ""},
    {"inspect_place", ""},
    {"inspect_save", ""},
    {"preview_stop", "null"}};

TEST_F(DispatchTest, EveryCommandDecodesItsArgumentsAndReachesItsBody) {
  // One object with the keys of all commands. Handing the whole of it to each command works
  // because keys a command doesn't declare are ignored.
  const nlohmann::json args = apptest::sample_args();
  const apptest::NoBrowser no_browser;
  for (const CommandEntry& entry : command_table()) {
    SCOPED_TRACE(std::string(entry.name));
    // Checked before the call, so a key that the sample arguments lack is reported by its own name
    // and not as a refused command.
    for (std::size_t k = 0; k < entry.key_count; ++k) ASSERT_TRUE(args.contains(entry.keys[k])) << entry.keys[k];
    // A fresh copy per command keeps the replacements below from reaching the next one.
    nlohmann::json these = args;
    // Keys whose type differs between commands.
    if (entry.name == "user_data_set") these["value"] = "[]";
    if (entry.name == "connect") these["target"] = "simulator";
    Answer a = call_with(std::string(entry.name), Payload(these));
    // Every command reaches its body: none is left answering "not built yet".
    auto built = kBuilt.find(entry.name);
    // Has to be an ASSERT: the lines below dereference the iterator, which must not be end().
    ASSERT_NE(built, kBuilt.end()) << "a command missing from kBuilt";
    // Rejected is accepted here, as a command may reach its body and then refuse, for instance for
    // want of a unit. Dropped would mean an unknown name or no answer in ten seconds.
    EXPECT_NE(a.kind, Answer::Kind::Dropped);
    EXPECT_EQ(a.json.find("is not built yet"), std::string::npos) << a.json;
    if (!built->second.empty()) {
      EXPECT_EQ(a, resolved(built->second));
    }
  }
}

TEST_F(DispatchTest, TheFirstMissingKeyIsNamed) {
  // Commands whose first key may be left out. An empty object doesn't get them the missing-key
  // refusal, so the loop skips them along with the commands that take no keys.
  const std::set<std::string_view> optional_first = {"disconnect", "midi_close", "osc_test_target",
                                                     "inspect_history"};
  for (const CommandEntry& entry : command_table()) {
    if (entry.key_count == 0 || optional_first.contains(entry.name)) continue;
    SCOPED_TRACE(std::string(entry.name));
    std::string name(entry.name), key(entry.keys[0]);
    // With no keys given, the refusal has to name keys[0], so arguments are decoded in the order
    // the table lists them.
    EXPECT_EQ(call(name, "{}"), rejected_text("invalid args `" + key + "` for command `" + name +
                                              "`: command " + name + " missing required key " + key));
  }
}

TEST_F(DispatchTest, ArgumentRefusals) {
  // Here `n` is valid, so decoding goes on to the second key and names that one.
  EXPECT_EQ(call("preset_save_text", R"({"n":1})"),
            rejected_text("invalid args `withOsc` for command `preset_save_text`: "
                          "command preset_save_text missing required key withOsc"));
  // 300 is past 255, the largest u8. The refusal quotes the number and the expected type instead
  // of wrapping it to 44.
  EXPECT_EQ(
      call("preset_save_text", R"({"n":300,"withOsc":true})"),
      rejected_text(
          "invalid args `n` for command `preset_save_text`: invalid value: integer `300`, expected u8"));
  // `n` fails first, so `withOsc` is never looked at.
  EXPECT_EQ(call("preset_save_text", R"({"n":300,"withOsc":"yes"})"),
            call("preset_save_text", R"({"n":300,"withOsc":true})"));
  EXPECT_EQ(call("edit_pending", R"({"pending":1})"),
            rejected_text("invalid args `pending` for command `edit_pending`: invalid type: integer `1`, "
                          "expected a boolean"));
  EXPECT_EQ(call("config_commit_slot", R"({"n":-1})").kind, Answer::Kind::Rejected);
  EXPECT_EQ(call("config_commit_slot", R"({"n":1.5})"),
            rejected_text("invalid args `n` for command `config_commit_slot`: "
                          "invalid type: floating point `1.5`, expected u8"));
  // The name and the method are valid, so the refusal can only come from the image, whose second
  // element 300 doesn't fit a byte.
  EXPECT_EQ(call("firmware_start_image", R"({"name":"a","image":[1,300],"method":"hid"})").kind,
            Answer::Kind::Rejected);
  EXPECT_EQ(call("firmware_start_image", R"({"name":"a","image":[1],"method":"usb"})"),
            rejected_text("invalid args `method` for command `firmware_start_image`: "
                          "unknown variant `usb`, expected `hid` or `bootsel`"));
  // The id may be absent, as the skip list above shows, but once it is present its type is
  // checked: a number is refused.
  EXPECT_EQ(call("disconnect", R"({"id":5})").kind, Answer::Kind::Rejected);
  EXPECT_EQ(call("midi_send", R"({"port":"p","bytes":[300]})").kind, Answer::Kind::Rejected);
  EXPECT_EQ(call("file_pick_save", R"({"title":"Save"})"),
            rejected_text("invalid args `name` for command `file_pick_save`: command file_pick_save "
                          "missing required key name"));
  // A payload that is not an object has no keys.
  EXPECT_EQ(call("edit_pending", "[true]"),
            rejected_text("invalid args `pending` for command `edit_pending`: "
                          "command edit_pending missing required key pending"));
}

TEST_F(DispatchTest, RawBytesPayloads) {
  // A bytes payload has no keys to look up, so the refusal differs from the missing-key one that a
  // JSON payload without the key gets.
  Bytes raw{1, 2, 3};
  EXPECT_EQ(
      call_with("edit_pending", Payload(raw)),
      rejected_text(
          "invalid args `pending` for command `edit_pending`: command edit_pending expected a value for "
          "key pending but the IPC call used a bytes payload"));
  // A command without data parameters does not look at its payload.
  EXPECT_EQ(call_with("bridge_log", Payload(raw)), resolved("[]"));
  // A JSON object with an undeclared key is no error either: the command answers as if it had been
  // given nothing.
  EXPECT_EQ(call("osc_poll", R"({"unused":1})"), resolved(R"({"accepted":[],"rejected":[]})"));
}

TEST_F(DispatchTest, EditPendingRecordsTheFlag) {
  EXPECT_EQ(call("edit_pending", R"({"pending":true})"), resolved("null"));
  // The guard returned by lock() is a temporary that ends with this statement, so the next call
  // can take the lock again.
  EXPECT_TRUE(state.lock()->edit_pending);
  EXPECT_EQ(call("edit_pending", R"({"pending":false,"extra":"ignored"})"), resolved("null"));
  EXPECT_FALSE(state.lock()->edit_pending);
}

TEST_F(DispatchTest, BridgeLogAndTrafficAreTakenOnce) {
  {
    // Held in its own block: the calls below need this same lock to read the state.
    auto inner = state.lock();
    inner->push_log("virtual   sim:1");
    inner->push_log("sent      /korven/1/fader/1 0.5");
    // The first list is what was accepted, the second what was rejected. The quotes inside the
    // second entry have to come back escaped in the answer.
    inner->record_traffic({{"/korven/1/led ok"}, {"/x unknown \"address\""}});
  }
  EXPECT_EQ(call("bridge_log"), resolved(R"(["virtual   sim:1","sent      /korven/1/fader/1 0.5"])"));
  // The first call emptied the log, so a second one finds nothing. osc_poll below behaves the same
  // way, keeping both members as empty lists.
  EXPECT_EQ(call("bridge_log"), resolved("[]"));
  EXPECT_EQ(call("osc_poll"),
            resolved(R"({"accepted":["/korven/1/led ok"],"rejected":["/x unknown \"address\""]})"));
  EXPECT_EQ(call("osc_poll"), resolved(R"({"accepted":[],"rejected":[]})"));
}

TEST_F(DispatchTest, PresetLibraryListsTheFiveStartingPoints) {
  Answer a = call("preset_library_list", R"({"ignored":true})");
  ASSERT_EQ(a.kind, Answer::Kind::Resolved);
  auto list = nlohmann::json::parse(a.json);
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e["id"]);
  // The order is part of the check, not just the set of ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"learn", "chromatic", "osc-only", "banks", "sequencer"}));
  // Compares the raw text because a parsed nlohmann object sorts its keys: only the text can show
  // that id, name and description come in this order.
  EXPECT_TRUE(a.json.starts_with(
      R"([{"id":"learn","name":"Numbered CCs","description":"Every control sends its own CC on one channel, )"
      R"(so nothing plays while you map it."},)"))
      << a.json;
  EXPECT_EQ(call("preset_library_list"), a);
}

// The view is an object with a code and a message, and both port directions must give the same
// one.
TEST_F(DispatchTest, MidiPortsWithoutAMidiServiceAnswerTheUnavailableView) {
  for (const char* name : {"midi_ports", "midi_out_ports"}) {
    auto view = nlohmann::json::parse(call(name).json);
    EXPECT_EQ(view["code"], "midi_unavailable") << name;
    EXPECT_EQ(view["message"], "MIDI could not be started on this computer.");
  }
}

TEST_F(DispatchTest, APoisonedStateLockRejectsWithPlainTextAndRunsNothing) {
  // The guard is destroyed while the exception unwinds the block, and that is what poisons the
  // lock. EXPECT_THROW then catches the exception, and later attempts to use the state are
  // refused.
  EXPECT_THROW(
      {
        auto inner = state.lock();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  Answer a = call("bridge_log");
  ASSERT_EQ(a.kind, Answer::Kind::Rejected);
  auto text = nlohmann::json::parse(a.json);
  ASSERT_TRUE(text.is_string()) << a.json;
  EXPECT_EQ(text,
            "internal error in command `bridge_log`: the shared state is unusable after an earlier failure");
  // A second command is refused as well, so the first refusal has not cleared the poisoning.
  EXPECT_EQ(call("edit_pending", R"({"pending":true})").kind, Answer::Kind::Rejected);
  // Commands that take no state still answer.
  EXPECT_EQ(call("preset_library_list").kind, Answer::Kind::Resolved);
  // Refused too, but as an object, where bridge_log gave bare text. The page can therefore read
  // the ports answer in one shape.
  EXPECT_EQ(call("midi_ports").kind, Answer::Kind::Rejected);
  EXPECT_TRUE(nlohmann::json::parse(call("midi_ports").json).is_object());
}

// Test-only commands that show what reached them.
struct Seen {
  // Starts with a text no test passes, so a command that never ran can't be mistaken for one that
  // received no port.
  std::optional<std::string> port = "unset";
  std::vector<config::LedCommand> leds;
  std::thread::id thread;
};
// Global because the commands below are plain functions named as template arguments and can't
// capture anything. Tests read it after the answer has arrived, when the command has finished
// writing.
Seen seen;
// Points at a promise local to the test. It must be set before kSlow runs, since slow()
// dereferences it without a check.
std::promise<void>* release_async = nullptr;

Unit take_port(const AppState&, std::optional<std::string> port) {
  seen.port = std::move(port);
  return Unit{};
}
// Returns a Result where take_port returns a bare Unit. Both forms must resolve with null.
Result<Unit, AppError> take_leds(const AppState&, std::vector<config::LedCommand> leds) {
  seen.leds = std::move(leds);
  return Unit{};
}
// Notes its thread, then blocks until the test releases it. A promise gives out its future once,
// so each run needs a new promise. The quotes in the returned text show that it is escaped on its
// way out.
std::string slow(const AppState&) {
  seen.thread = std::this_thread::get_id();
  release_async->get_future().wait();
  return "done \"now\"";
}
// The single byte 0xFF is not valid UTF-8. nlohmann stores it without complaint and throws only
// when the value is written as text.
nlohmann::json bad_text() {
  return nlohmann::json("\xff");
}

// These entries are not in command_table(). Two of them borrow the name of a real command, so they
// have to be passed to run() directly: a dispatch by name would reach the real one.
constexpr CommandEntry kTakePort = sync_command<&take_port>("midi_close", "port");
constexpr CommandEntry kTakeLeds = sync_command<&take_leds>("led_set", "leds");
constexpr CommandEntry kSlow = async_command<&slow>("slow_one");
constexpr CommandEntry kBadText = sync_command<&bad_text>("bad_text");

TEST_F(DispatchTest, OptionalTextIsAbsentForAMissingKeyAndForNull) {
  for (const char* args : {"{}", R"({"port":null})", R"({"port":"IAC Bus 1"})"}) {
    Capture c;
    // run() takes the entry as given and skips the lookup, which is how take_port is called under
    // the name midi_close.
    dispatcher.run(kTakePort, CommandCall{"midi_close", nlohmann::json::parse(args), c.channel()});
    EXPECT_EQ(c.get(), resolved("null"));
    if (std::string_view(args).find("IAC") != std::string_view::npos) {
      EXPECT_EQ(seen.port, "IAC Bus 1");
    } else {
      EXPECT_EQ(seen.port, std::nullopt) << args;
    }
  }
}

TEST_F(DispatchTest, LedCommandsAsObjectsOrArraysDecodeTheSame) {
  std::vector<std::vector<config::LedCommand>> got;
  // The array form is index, r, g, b, so [23,1,2,3] equals the object with index 23, r 1, g 2, b
  // 3. Object members are found by name, so the second object can list them backwards.
  for (const char* args : {R"({"leds":[[0,255,0,0],[23,1,2,3]]})",
                           R"({"leds":[{"index":0,"r":255,"g":0,"b":0},{"b":3,"g":2,"r":1,"index":23}]})"}) {
    Capture c;
    dispatcher.run(kTakeLeds, CommandCall{"led_set", nlohmann::json::parse(args), c.channel()});
    EXPECT_EQ(c.get(), resolved("null"));
    // Copied out before the next round overwrites seen.leds.
    got.push_back(seen.leds);
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], (std::vector<config::LedCommand>{{0, 255, 0, 0}, {23, 1, 2, 3}}));
  Capture c;
  // 256 is one more than a byte holds, and a single bad value refuses the whole list.
  dispatcher.run(kTakeLeds,
                 CommandCall{"led_set", nlohmann::json::parse(R"({"leds":[[0,256,0,0]]})"), c.channel()});
  EXPECT_EQ(c.get().kind, Answer::Kind::Rejected);
}

TEST_F(DispatchTest, AsynchronousCommandsReturnAtOnceAndAnswerFromAWorker) {
  std::promise<void> release;
  // Set before run(), as the worker may start at once. The promise is still alive while slow()
  // waits on it, because c.get() below returns only after slow() has.
  release_async = &release;
  Capture c;
  dispatcher.run(kSlow, CommandCall{"slow_one", nlohmann::json::object(), c.channel()});
  // The caller is free while the task waits; a synchronous command is answered first.
  EXPECT_FALSE(c.ready());
  EXPECT_EQ(call("bridge_log"), resolved("[]"));
  release.set_value();
  EXPECT_EQ(c.get(), resolved(R"("done \"now\"")"));
  // Different thread ids prove that the body ran on a worker and not inside run().
  EXPECT_NE(seen.thread, std::this_thread::get_id());
}

// Unit commands waiting for the unit-operation lock must not take the workers the always-answering
// commands need.
TEST_F(DispatchTest, QueuedUnitCommandsLeaveTheAnsweringCommandsFree) {
  // Sized up front, so the Captures stay in place while their channels are handed out.
  std::vector<Capture> waiting(16);
  {
    // disconnect needs this lock, so all sixteen calls below stay queued until the block ends.
    auto held = state.lock_unit_op();
    for (Capture& c : waiting)
      ASSERT_TRUE(dispatcher.dispatch_command(CommandCall{"disconnect", nlohmann::json::object(), c.channel()}));
    for (const char* name : {"hid_list", "connection_get", "device_status", "firmware_status", "devices_list",
                             "poll_events", "calibration_poll"}) {
      // Made while the sixteen are stuck. If they used up the workers these commands need, this
      // would run into the ten-second limit and give Dropped.
      Answer a = call(name);
      EXPECT_NE(a.kind, Answer::Kind::Dropped) << name << " " << a.json;
    }
    // Still inside the block: checked after the lock is released, some could already have
    // finished.
    for (Capture& c : waiting) EXPECT_FALSE(c.ready());
  }
  // With the lock free, the queue drains and each waiting call gets its own answer.
  for (Capture& c : waiting) EXPECT_EQ(c.get(), resolved("null"));
}

TEST_F(DispatchTest, AResultThatCannotBeWrittenRejectsWithTheWritersText) {
  Capture c;
  dispatcher.run(kBadText, CommandCall{"bad_text", nlohmann::json::object(), c.channel()});
  Answer a = c.get();
  EXPECT_EQ(a.kind, Answer::Kind::Rejected);
  // The error text must itself be writable as JSON, although the value that caused it was not.
  EXPECT_TRUE(nlohmann::json::parse(a.json).is_string());
}

// HID interfaces as the page lists them, through a scripted HID layer.
class ScriptedHid : public HidBackend {
 public:
  // The failure is tested first, so a test can keep its infos and switch to an error just by
  // setting fail.
  Result<std::vector<HidInfo>, std::string> enumerate() override {
    if (fail) return Err{std::string("hid_init failed: Permission denied")};
    return infos;
  }
  // Listing must work from enumerate() alone, so opening a path refuses here.
  Result<std::unique_ptr<HidHandle>, std::string> open(const std::string&) override {
    return Err{std::string("not in this test")};
  }
  std::vector<HidInfo> infos;
  bool fail = false;
};

// The request text is read again for arguments whose exact numbers matter: only an object's member of that
// name counts, the last one when it repeats; anything else falls back to the parsed value.
TEST(ArgumentText, MemberOfTheRequestObject) {
  // An empty member means the text has no such key to offer. That covers a key nested inside an
  // array, text that is cut off, and no text at all; for the repeated key, the 4 that comes last
  // wins.
  const struct Case {
    const char* text;
    std::optional<std::int64_t> member;
  } cases[] = {
      {R"({"a":1,"k":2,"b":3})", 2},  {R"({"k":1,"k":4})", 4},    {R"({"a":1})", std::nullopt},
      {R"([{"k":1}])", std::nullopt}, {R"({"k":)", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto member = member_of_text(c.text, "k");
    // Both sides must agree before the comparison below, which dereferences the two optionals.
    ASSERT_EQ(member.has_value(), c.member.has_value()) << c.text;
    if (member) {
      EXPECT_EQ(member->as_int(), *c.member) << c.text;
    }
  }
}

TEST(ArgumentText, AChannelIsAnObjectWithAnUnsignedId) {
  const CommandContext cx{};
  auto channel = ArgDecoder<Channel>::read(nlohmann::json::parse(R"({"korvenChannel":7})"), cx);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 7u);
  // A negative number, text, a wrong key, an empty object and a bare number all give the same
  // refusal, so the message doesn't depend on what was wrong.
  for (const char* bad :
       {R"({"korvenChannel":-1})", R"({"korvenChannel":"7"})", R"({"channel":7})", "{}", "7"}) {
    auto read = ArgDecoder<Channel>::read(nlohmann::json::parse(bad), cx);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error(), "invalid type: expected a channel") << bad;
  }
}

TEST(HidList, ListsCandidatesWithTheirProductOrIds) {
  ScriptedHid hid;
  // Two of the four are listed. The first has no product text, so its ids stand in as four
  // upper-case hex digits each, 1209:000A. The second has no serial and gets an empty one. The
  // third has matching ids but another usage page, and the fourth the right usage page but other
  // ids.
  hid.infos = {
      {"/dev/hidraw1", 0x1209, 0x000A, "K00001", "ostrelwerk", std::nullopt, 0xFF60, 0x61},
      {"/dev/hidraw2", 0x1209, 0x000A, std::nullopt, std::nullopt, "KORVEN", 0xFF60, 0x61},
      {"/dev/hidraw3", 0x1209, 0x000A, "K3", "ostrelwerk", "KORVEN", 0x0001, 0x06},  // its keyboard interface
      {"/dev/hid\xffraw4", 0x1234, 0xABCD, "", std::nullopt, "Other", 0xFF60, 0x61},
  };
  auto list = commands::hid_list_from(hid);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list,
            (std::vector<HidEntry>{{"/dev/hidraw1", "1209:000A", "K00001"}, {"/dev/hidraw2", "KORVEN", ""}}));
  // This time the entry passes the filter, so its path has to be made writable: the stray 0xFF
  // byte becomes U+FFFD, which is EF BF BD in UTF-8. Without that, writing the list as JSON would
  // fail.
  hid.infos = {{"/dev/hid\xffraw4", 0x1209, 0x000A, "S", std::nullopt, "KORVEN mini", 0xFF60, 0x61}};
  EXPECT_EQ(commands::hid_list_from(hid)->at(0).path, "/dev/hid\xEF\xBF\xBDraw4");
  EXPECT_EQ(answer_text(*commands::hid_list_from(hid)),
            "[{\"path\":\"/dev/hid\xEF\xBF\xBDraw4\",\"product\":\"KORVEN mini\",\"serial\":\"S\"}]");

  // The scripted error speaks of a denied permission, and the page must get the code device_denied
  // for it.
  hid.fail = true;
  auto failed = commands::hid_list_from(hid);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().view().code, "device_denied");
}

// The page's list, the USB watch's look and an open each go to hidapi from a thread of their own, on the
// library itself (no unit needs to be plugged in): none may spoil what another is using.
TEST(HidList, TheListTheWatchAndAnOpenMayReachHidapiAtOnce) {
  AppState state = AppState::make_default();
  constexpr int kRounds = 1000;
  // Starts true and is cleared if an open ever succeeds, so one wrong success in a thousand rounds
  // is enough to fail. Atomic because another thread writes it.
  std::atomic<bool> failed_open = true;
  std::thread listing([] {
    for (int i = 0; i < kRounds; ++i) (void)commands::hid_list();
  });
  std::thread watching([&] {
    for (int i = 0; i < kRounds; ++i) usb_watch::look(state);
  });
  std::thread opening([&] {
    for (int i = 0; i < kRounds; ++i)
      if (hidapi_backend().open("/dev/korven-test-absent")) failed_open = false;
  });
  // All three are joined before the checks, since two of the threads use this function's locals by
  // reference.
  listing.join();
  watching.join();
  opening.join();
  EXPECT_TRUE(failed_open);
  // One more listing after the storm shows that the library is still usable.
  EXPECT_TRUE(commands::hid_list());
}

}  // namespace
}  // namespace korven::app
