// The mapping engine on scripted timelines: the factory mapping, every trigger and rate limit, templates,
// feedback rules and preset messages. Time is the instants the script passes; nothing sleeps.
#include <gtest/gtest.h>

#include <cmath>

#include "config/factory_default.hpp"
#include "osc/address_space.hpp"
#include "osc/document.hpp"
#include "osc/engine.hpp"
#include "osc_print.hpp"

using namespace korven;
using namespace korven::osc;
using namespace std::chrono_literals;
using config::KeyId;

namespace {

// Scripted instants are offsets from a point an hour past the clock's zero, so at(0) never equals
// a default-constructed Instant.
const Instant t0 = Instant{} + 1h;
// The cast cuts to whole microseconds, so at(16.7) is t0 + 16700 us. That is fine enough to place
// ticks on either side of a 60 Hz interval (16.667 ms).
Instant at(double ms) {
  return t0 + std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
}

// The body starts at the top level of the TOML, so keys such as template = [] must stand before
// its first table header; after one they would belong to that table. A parse error fails the test
// but does not stop it: the caller goes on with an empty MappingSet.
MappingSet document(const std::string& body) {
  auto m = parse("schema_version = 1\n" + body);
  EXPECT_TRUE(m) << (m ? "" : m.error().message);
  return m ? m.value() : MappingSet{};
}

// "address args" as the traffic log shows a message, with " -> target" or " -> missing target" when named.
std::string line(const Outbound& o) {
  std::string s = o.message.address;
  if (!o.message.args.empty()) s += " " + describe_args(o.message.args);
  if (o.target) s += " -> " + o.target->name;
  if (o.missing_target) s += " -> missing " + *o.missing_target;
  if (o.bundle) s += " (bundle)";
  return s;
}
// Order is kept, so comparing the result with expected Lines checks the order of sending as well
// as the content.
std::vector<std::string> lines(const std::vector<Outbound>& out) {
  std::vector<std::string> l;
  for (const Outbound& o : out) l.push_back(line(o));
  return l;
}

// Kinds 0, 1 and 2 are faders, pots and keys. Faders and pots count from 1, keys from 0: key 0 is
// pad 1:1, key 16 is fn 1 and key 23 is ch 4. full is the top of the value's range; nullopt stands
// for a notification that carries none.
DeviceEvent moved(std::uint8_t kind, std::uint8_t index, std::uint16_t value,
                  std::optional<std::uint16_t> full = 127, std::uint8_t flags = 0) {
  return DeviceEvent{event::ControlMoved{kind, index, value, full, std::nullopt, flags}};
}

// The default serial is the one that the device = 'KV1' trigger case matches and the 'KV9' case
// does not.
DeviceFacts facts(std::uint8_t preset, std::string serial = "KV1") {
  DeviceFacts f;
  f.serial = std::move(serial);
  f.preset = preset;
  return f;
}

// Takes the path of a real notification: conversion first, then the engine. No config is passed,
// so the scale comes from the event's own full value. A failed conversion is a test failure and
// yields no lines, since the optional must not be read.
std::vector<std::string> handle(MappingEngine& e, const DeviceEvent& ev, Instant now) {
  auto c = event_from_notification(ev, nullptr);
  EXPECT_TRUE(c);
  return c ? lines(e.handle_at(*c, now)) : std::vector<std::string>{};
}

using Lines = std::vector<std::string>;

TEST(OscEngine, FactoryMappingOnATimeline) {
  MappingEngine e(MappingSet::make_default());
  e.set_context("/korven", "1");
  e.set_facts(facts(1));
  // 64 / 127 = 0.503937. One move gives two messages, the scaled value and the raw one.
  EXPECT_EQ(handle(e, moved(0, 1, 64), at(0)),
            (Lines{"/korven/fader/1 f 0.503937", "/korven/fader/1/raw i 64"}));
  EXPECT_EQ(handle(e, moved(2, 0, 127), at(100)), (Lines{"/korven/pad/13 i 1"}));
  EXPECT_EQ(handle(e, moved(2, 0, 0), at(150)), (Lines{"/korven/pad/13 i 0"}));
  EXPECT_EQ(handle(e, moved(1, 2, 127), at(200)), (Lines{"/korven/pot/2 f 1"}));

  // Changing the preset in the facts is enough to bring in that preset's bindings; the engine and
  // its state stay the same. Binding messages come before the template ones.
  e.set_facts(facts(4));
  EXPECT_EQ(handle(e, moved(2, 23, 127), at(300)), (Lines{"/go -> QLab", "/korven/chpad/4 i 1"}));
  EXPECT_EQ(handle(e, moved(2, 1, 127), at(310)), (Lines{"/cue/H2/start -> QLab", "/korven/pad/14 i 1"}));
  // The QLab cue goes out on the press alone, while the template reports the release too.
  EXPECT_EQ(handle(e, moved(2, 1, 0), at(320)), (Lines{"/korven/pad/14 i 0"}));

  e.set_facts(facts(5));
  // A full-scale fader reaches the top of the binding's range, 150, while the template still sends
  // 1.
  EXPECT_EQ(handle(e, moved(0, 1, 127), at(400)),
            (Lines{"/usercamera/Zoom f 150 -> VRChat", "/korven/fader/1 f 1", "/korven/fader/1/raw i 127"}));
  EXPECT_EQ(handle(e, moved(2, 16, 127), at(500)), (Lines{"/input/Jump i 1 -> VRChat", "/korven/fn/1 i 1"}));
  EXPECT_EQ(handle(e, moved(2, 16, 0), at(600)), (Lines{"/input/Jump i 0 -> VRChat", "/korven/fn/1 i 0"}));
  EXPECT_EQ(handle(e, moved(2, 2, 127), at(700)),
            (Lines{"/usercamera/Mode i 6 -> VRChat", "/korven/pad/15 i 1"}));
  // LookAtMe flips on each press: T here, silence on the release at 810, F on the press at 820.
  // The pad's template follows both edges all the while.
  EXPECT_EQ(handle(e, moved(2, 4, 127), at(800)),
            (Lines{"/usercamera/LookAtMe T -> VRChat", "/korven/pad/9 i 1"}));
  EXPECT_EQ(handle(e, moved(2, 4, 0), at(810)), (Lines{"/korven/pad/9 i 0"}));
  EXPECT_EQ(handle(e, moved(2, 4, 127), at(820)),
            (Lines{"/usercamera/LookAtMe F -> VRChat", "/korven/pad/9 i 1"}));
  // No value is waiting: the fader moves were sent when they came, so a late tick has nothing to
  // add.
  EXPECT_TRUE(e.tick(at(2000)).empty());
}

// One binding and no templates; each step is an event (a value) or a tick, with what it sends.
struct Step {
  // Steps of a case run in order on one engine, so what a step sends depends on those before it.
  double ms;
  std::optional<float> value;  // none: tick
  Lines sent;
  std::uint8_t preset = 0;  // set_facts before the step when not 0
};
// binding holds the lines that go under a [[binding]] header; name only labels failures.
struct TriggerCase {
  std::string name;
  std::string binding;
  std::vector<Step> steps;
};

// Each case gets a fresh engine with a single binding and replays its steps, so no held value,
// toggle or press leaks from one case to the next.
TEST(OscEngine, Triggers) {
  // The argument { value = 'float' } makes the sent number visible in the expected lines: a scaled
  // position for faders, the press or release value for most key triggers.
  const std::string fader = "source = 'fader:1'\naddress = '/f'\nargs = [{ value = 'float' }]\n";
  // Neither prefix names a trigger, so the cases that add only device or enabled run on the
  // default one, which sends on a press.
  const std::string key = "source = 'key:fn:1'\naddress = '/k'\nargs = [{ value = 'float' }]\n";
  // Rates become intervals: 60 Hz is 16.67 ms, so the burst's last value waits at 16.5 and leaves
  // at 16.7. The dead band measures from the last value sent: 0.53 is 0.03 from 0.5 and is
  // dropped, 0.56 is 0.06 away and goes. The exp curve squares the position: 20 + 130 * 0.25 =
  // 52.5. Settle counts from the last move, 200 + 250 = 450. Hold repeats 100 ms after the tick at
  // 5, so 104 is silent and 106 sends.
  const TriggerCase cases[] = {
      {"change at 60 Hz: the first at once, the last of a burst on the first tick an interval later",
       fader + "trigger = 'change'\n",
       {{0, 0.1f, {"/f f 0.1"}},
        {2, 0.2f, {}},
        {4, 0.3f, {}},
        {10, {}, {}},
        {16.5, {}, {}},
        {16.7, {}, {"/f f 0.3"}},
        {40, {}, {}},
        {50, 0.4f, {"/f f 0.4"}}}},
      {"change with a dead band: small moves are dropped, not held; the ends always count",
       fader + "trigger = 'change'\ndeadband = 0.05\n",
       {{0, 0.5f, {"/f f 0.5"}},
        {100, 0.53f, {}},
        {200, {}, {}},
        {300, 0.56f, {"/f f 0.56"}},
        {400, 0.58f, {}},
        {500, 1.0f, {"/f f 1"}},
        {600, 0.97f, {}},
        {700, 0.0f, {"/f f 0"}},
        {800, 0.0f, {"/f f 0"}}}},
      {"change shapes and scales",
       fader + "trigger = 'change'\nmin = 20.0\nmax = 150.0\ncurve = 'exp'\n",
       {{0, 0.5f, {"/f f 52.5"}}}},
      {"throttle: a held value goes out once the interval has passed",
       fader + "trigger = 'throttle'\nrate_hz = 10\n",
       {{0, 0.1f, {"/f f 0.1"}},
        {5, 0.2f, {}},
        {50, 0.3f, {}},
        {99, {}, {}},
        {101, {}, {"/f f 0.3"}},
        {150, {}, {}},
        {250, 0.4f, {"/f f 0.4"}}}},
      {"settle: the last position once the control rests",
       fader + "trigger = 'settle'\nsettle_ms = 250\n",
       {{0, 0.2f, {}},
        {100, 0.4f, {}},
        {200, 0.6f, {}},
        {300, {}, {}},
        {449, {}, {}},
        {450, {}, {"/f f 0.6"}},
        {700, {}, {}}}},
      {"hold at 10 Hz: repeats while held, from the first tick after the press",
       key + "trigger = 'hold'\nrate_hz = 10\npress_value = 5.0\n",
       {{0, 1.0f, {}},
        {5, {}, {"/k f 1"}},
        {50, {}, {}},
        {104, {}, {}},
        {106, {}, {"/k f 1"}},
        {150, 0.0f, {}},
        {300, {}, {}}}},
      {"threshold: crossings after a first value, up then down",
       fader + "trigger = 'threshold'\nthreshold_low = 0.2\n"
               "threshold_high = 0.8\nup_address = '/up'\ndown_address = '/down'\n",
       {{0, 0.9f, {}},
        {100, 0.5f, {}},
        {200, 0.9f, {"/up f 0.9"}},
        {300, 0.95f, {}},
        {400, 0.1f, {"/down f 0.1"}},
        {500, 0.05f, {}},
        {600, 0.85f, {"/up f 0.85"}}}},
      {"threshold: equal limits",
       fader + "trigger = 'threshold'\nthreshold_low = 0.5\nthreshold_high = 0.5\n"
               "up_address = '/up'\ndown_address = '/down'\n",
       {{0, 0.1f, {}},
        {100, 0.6f, {"/up f 0.6"}},
        {200, 0.5f, {"/down f 0.5"}},
        {300, 0.4f, {}},
        {400, NAN, {}},
        {500, 0.5f, {"/up f 0.5", "/down f 0.5"}}}},
      {"toggle: presses flip, releases do nothing",
       key + "trigger = 'toggle'\npress_value = 1.0\n"
             "release_value = -1.0\n",
       {{0, 1.0f, {"/k f 1"}},
        {10, 0.0f, {}},
        {20, 1.0f, {"/k f -1"}},
        {30, 0.0f, {}},
        {40, 1.0f, {"/k f 1"}}}},
      {"press and release",
       key + "trigger = 'press_release'\npress_value = 3.0\n",
       {{0, 1.0f, {"/k f 3"}}, {10, 0.0f, {"/k f 0"}}}},
      {"press and release without releases",
       key + "trigger = 'press_release'\nsend_release = false\n",
       {{0, 1.0f, {"/k f 1"}}, {10, 0.0f, {}}}},
      {"press, and a release binding", key + "trigger = 'press'\n", {{0, 1.0f, {"/k f 1"}}, {10, 0.0f, {}}}},
      {"a release counts in the preset of its press",
       key + "trigger = 'release'\npreset = 2\n",
       {{0, 1.0f, {}, 2}, {10, 0.0f, {"/k f 0"}, 3}, {20, 1.0f, {}}, {30, 0.0f, {}}}},
      {"a preset-bound binding is silent in other presets",
       key + "trigger = 'press'\npreset = 2\n",
       {{0, 1.0f, {}, 3}, {10, 1.0f, {"/k f 1"}, 2}}},
      {"a binding for another unit is silent", key + "device = 'KV9'\n", {{0, 1.0f, {}}}},
      {"a binding for this unit sends", key + "device = 'KV1'\n", {{0, 1.0f, {"/k f 1"}}}},
      {"a blank address never sends", "source = 'key:fn:1'\naddress = '  '\n", {{0, 1.0f, {}}}},
      {"a disabled binding never sends", key + "enabled = false\n", {{0, 1.0f, {}}}},
  };
  // A threshold's first value only sets the starting point, so 0.9 at 0 ms sends nothing. With
  // equal limits, a value exactly on them counts for both: 0.5 after 0.6 is a down, and 0.5 after
  // 0.4 and a NaN sends up and then down. The release case remembers the preset of the press:
  // pressed in 2 and let go in 3 still sends, pressed in 3 does not.
  for (const TriggerCase& c : cases) {
    // The empty template list comes first, while the TOML is still at the top level. With no
    // templates, whatever is sent comes from the binding under test.
    MappingEngine e(document("template = []\n[[binding]]\n" + c.binding));
    e.set_facts(facts(1));
    // An assertion, because the next line reads element 0. A failure here ends the whole test, not
    // just this case.
    ASSERT_EQ(e.mapping().binding.size(), 1u) << c.name;
    // Taking the source from the parsed binding means the events match it whichever control the
    // case names.
    const Source src = e.mapping().binding[0].source;
    for (const Step& s : c.steps) {
      // A zero leaves the preset as it was, so a preset set by one step lasts until another step
      // sets one: the press at 20 ms in the release case is still in preset 3.
      if (s.preset) e.set_facts(facts(s.preset));
      // The optional is tested for presence, so a value of 0.0 is a real event and not a tick. The
      // raw value can stay 0, as no case here sends it.
      Lines got =
          s.value ? lines(e.handle_at(ControlEvent{*s.value, 0, src}, at(s.ms))) : lines(e.tick(at(s.ms)));
      EXPECT_EQ(got, s.sent) << c.name << ", at " << s.ms << " ms";
    }
  }
}

// At 60 Hz a middle value may go out 16.67 ms after the last one sent for that control. Earlier
// ones are held, with the newest replacing the older, until a tick finds the interval over. The
// ends 0 and 1 pass the limit, so a fader's final position is not delayed.
TEST(OscEngine, TemplatesLimitMiddleValuesToTheOutputRate) {
  MappingEngine e(
      document("[output]\nrate_hz = 60\n[[template]]\nkind = 'fader'\naddress = '{prefix}/f/{n}'\n"));
  e.set_context("/k", "1");
  const Source f1 = Source::fader(1), f2 = Source::fader(2);
  auto send = [&](const Source& s, float v, double ms) {
    return lines(e.handle_at(ControlEvent{v, 0, s}, at(ms)));
  };
  EXPECT_EQ(send(f1, 0.5f, 0), (Lines{"/k/f/1 f 0.5"}));
  EXPECT_EQ(send(f1, 0.6f, 5), Lines{});
  EXPECT_EQ(send(f2, 0.6f, 6), (Lines{"/k/f/2 f 0.6"}));  // each control has its own limit
  // Takes the place of the held 0.6, which is never sent.
  EXPECT_EQ(send(f1, 0.7f, 7), Lines{});
  EXPECT_EQ(lines(e.tick(at(10))), Lines{});
  // 17 ms is past the interval counted from the send at 0, not from the values held at 5 and 7.
  EXPECT_EQ(lines(e.tick(at(17))), (Lines{"/k/f/1 f 0.7"}));
  EXPECT_EQ(send(f1, 1.0f, 18), (Lines{"/k/f/1 f 1"}));  // the ends go at once
  EXPECT_EQ(send(f1, 1.0f, 19), Lines{});                // unless they repeat
  EXPECT_EQ(send(f1, 0.0f, 20), (Lines{"/k/f/1 f 0"}));
  // Only 1 ms after the last send, so it is held; the next step needs it waiting.
  EXPECT_EQ(send(f1, 0.3f, 21), Lines{});
  EXPECT_EQ(send(f1, 0.0f, 22), Lines{});  // equal to the last sent: the held 0.3 is dropped
  // Long past the interval, so silence here proves that 0.3 is gone and not just late.
  EXPECT_EQ(lines(e.tick(at(100))), Lines{});
  EXPECT_EQ(send(f1, 0.4f, 200), (Lines{"/k/f/1 f 0.4"}));
  // 100 ms have passed since the last send, so it is the equal value and not the rate that keeps
  // this quiet.
  EXPECT_EQ(send(f1, 0.4f, 300), Lines{});  // the same middle value twice is sent once
}

// The instant a waiting caller must tick by: nothing goes out a moment before it, something at it.
TEST(OscEngine, NextDueIsWhenTickSendsWhatWasHeldBack) {
  // These prefixes have no args, because only whether and when something is sent matters here.
  const std::string fader = "source = 'fader:1'\naddress = '/f'\n";
  const std::string key = "source = 'key:fn:1'\naddress = '/k'\n";
  struct Case {
    std::string name;
    std::string document;
    std::vector<std::pair<double, float>> events;  // (ms, value) on the case's source
    std::optional<double> due_ms;                  // none: nothing waits
  };
  // The expected times follow from the rates: 100 Hz gives 10 ms, 50 Hz 20 ms and 200 Hz 5 ms,
  // each counted from the send at 0 and not from the last held value. Settle counts from the last
  // move instead: 30 + 40 = 70.
  const Case cases[] = {
      {"nothing held", "[[binding]]\n" + fader + "trigger = 'change'\n", {{0, 0.1f}}, std::nullopt},
      {"change: one interval after the last sent",
       "[[binding]]\n" + fader + "trigger = 'change'\nrate_hz = 100\n",
       {{0, 0.1f}, {3, 0.2f}},
       10},
      {"throttle: the same",
       "[[binding]]\n" + fader + "trigger = 'throttle'\nrate_hz = 50\n",
       {{0, 0.1f}, {3, 0.2f}, {5, 0.3f}},
       20},
      {"settle: the settle time after the last move",
       "[[binding]]\n" + fader + "trigger = 'settle'\nsettle_ms = 40\n",
       {{2, 0.1f}, {30, 0.2f}},
       70},
      {"a held key: at once, then one interval after each repeat",
       "[[binding]]\n" + key + "trigger = 'hold'\nrate_hz = 40\n",
       {{0, 1.0f}},
       0},
      {"a released key does not repeat",
       "[[binding]]\n" + key + "trigger = 'hold'\n",
       {{0, 1.0f}, {5, 0.0f}},
       std::nullopt},
      {"a template's middle value: one output interval after the last sent",
       "[output]\nrate_hz = 200\n[[template]]\nkind = 'fader'\naddress = '/t/{n}'\n",
       {{0, 0.4f}, {1, 0.5f}},
       5},
  };
  for (const Case& c : cases) {
    // A case that brings its own [[template]] must not also get template = [], which would define
    // the same TOML key twice.
    MappingEngine e(document(
        c.document.find("[[template]]") != std::string::npos ? c.document : "template = []\n" + c.document));
    e.set_facts(facts(1));
    // The event's source is chosen by the case's text. The template case names no key, so it gets
    // fader 1, which its 'fader' kind covers.
    const Source src =
        c.document.find("key:") != std::string::npos ? Source::of_key(KeyId::fn(1)) : Source::fader(1);
    // What goes out at once is ignored; the case is about what stays behind.
    for (const auto& [ms, v] : c.events) (void)e.handle_at(ControlEvent{v, 0, src}, at(ms));
    const std::optional<Instant> due = e.next_due();
    if (!c.due_ms) {
      EXPECT_EQ(due, std::nullopt) << c.name;
      // Ten seconds exceeds all the intervals used here, so an empty tick confirms that next_due
      // hid nothing.
      EXPECT_TRUE(e.tick(at(10'000)).empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(due) << c.name;
    // A fresh press is due at once, so any instant up to at(0) will do. The checks below do not
    // fit it, since a held key has its next repeat due after sending.
    if (*c.due_ms == 0) {
      EXPECT_LE(*due, at(0)) << c.name;  // at once
      EXPECT_FALSE(e.tick(at(0)).empty()) << c.name;
      continue;
    }
    EXPECT_EQ(*due, at(*c.due_ms)) << c.name;
    // The early tick must come first: it shows that nothing leaves a microsecond too soon, and
    // that asking early does not lose the held value for the tick at the due time.
    EXPECT_TRUE(e.tick(*due - 1us).empty()) << c.name;
    EXPECT_FALSE(e.tick(*due).empty()) << c.name;
    // One tick empties what was held, so a waiting caller has nothing more to wake for.
    EXPECT_EQ(e.next_due(), std::nullopt) << c.name;
  }

  // A held key keeps a repeat due, an interval after each.
  MappingEngine e(document("template = []\n[[binding]]\n" + key + "trigger = 'hold'\nrate_hz = 40\n"));
  e.set_facts(facts(1));
  (void)e.handle_at(ControlEvent{1.0f, 0, Source::of_key(KeyId::fn(1))}, at(0));
  EXPECT_FALSE(e.tick(at(1)).empty());
  // 40 Hz is 25 ms, counted from the tick that sent at 1 and not from the press at 0. The next
  // repeat is then 26 + 25 = 51.
  EXPECT_EQ(e.next_due(), at(26));
  EXPECT_TRUE(e.tick(at(25)).empty());
  EXPECT_FALSE(e.tick(at(26)).empty());
  EXPECT_EQ(e.next_due(), at(51));
}

TEST(OscEngine, TemplateRendering) {
  MappingEngine e(document(
      "[output]\nvalue_format = 'int7'\nbundle = true\n"
      "[[target]]\nname = 'Desk'\nport = 7000\nbundle = false\n"
      "[[template]]\nkind = 'pot'\naddress = '{prefix}/{device}/pot/{n}'\nmin = 10.0\nmax = 20.0\ninvert = "
      "true\n"
      "args = [{ value = 'float' }, { expr = '{value}' }, { value = 'raw' }, { const_string = '{index}/{ch}' "
      "}]\n"
      "[[template]]\nkind = 'pad'\naddress = '/p/{row}/{col}'\ntarget = 'Desk'\n"
      "[[template]]\nkind = 'ch'\naddress = '/c'\ntarget = 'Nowhere'\n"
      "[[template]]\nkind = 'fn'\naddress = '/fn/{n}'\nenabled = false\n"
      "[[template]]\nkind = 'softkey'\naddress = '/s/{n}'\n[template.addresses]\n'softkey:2' = ' '\n"));
  e.set_context("/k", "U");
  DeviceFacts f = facts(1);
  // Channels are looked up by the control's text name; this one fills {ch} for pot 3 with 7.
  f.channel["pot:3"] = 7;
  e.set_facts(f);
  // Inverting turns 0.25 into 0.75. The int7 format makes the 'float' argument 0.75 * 127 = 95.25,
  // sent as 95, and leaves the range out of it. The {value} expression does use the range: 10 +
  // 0.75 * 10 = 17.5. The raw 4000 is untouched by all of this.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{0.25f, 4000, Source::pot(3)}, at(0))),
            (Lines{"/k/U/pot/3 i 95  f 17.5  i 4000  s \"3/7\" (bundle)"}));
  // The target's own bundle = false wins over the output's bundle = true.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 127, Source::of_key(KeyId::pad(2, 3))}, at(0))),
            (Lines{"/p/2/3 i 127 -> Desk"}));
  // An unknown target does not stop the message: it carries the missing name and falls back to the
  // output's bundle setting.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 127, Source::of_key(KeyId::ch(1))}, at(0))),
            (Lines{"/c i 127 -> missing Nowhere (bundle)"}));
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 127, Source::of_key(KeyId::fn(1))}, at(0))), Lines{});
  // The number comes from the scaled value, 1.0 in int7, and not from the raw 1.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 1, Source::softkey(1)}, at(0))),
            (Lines{"/s/1 i 127 (bundle)"}));
  // A blank entry in the addresses table silences that one control; softkey 1 above still uses the
  // general address.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 1, Source::softkey(2)}, at(0))), Lines{});
  // An index past the last template gives an empty Outbound instead of reading out of range.
  EXPECT_EQ(e.render_template(99, Source::fader(1), 0, 0.5f), Outbound{});
}

// The output's send_release governs templates only. A binding with the release trigger still fires
// when the key goes up.
TEST(OscEngine, ReleasesWithoutTemplateReleases) {
  MappingEngine e(
      document("[output]\nsend_release = false\n[[binding]]\nsource = 'key:pad:1:1'\naddress = '/r'\n"
               "trigger = 'release'\n[[template]]\nkind = 'pad'\naddress = '/pad/{n}'\n"
               "args = [{ value = 'int' }]\n"));
  const Source pad = Source::of_key(KeyId::pad(1, 1));
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 127, pad}, at(0))), (Lines{"/pad/13 i 1"}));
  // Only the binding's message, and with no args in the document it is a bare address.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{0.0f, 0, pad}, at(10))), (Lines{"/r"}));
}

TEST(OscEngine, BindingTargetsAndContext) {
  MappingEngine e(
      document("template = []\n[[target]]\nname = 'Show'\nport = 9\nbundle = true\n"
               "[[binding]]\nsource = 'key:pad:2:3'\naddress = '/{device}/{index}/{ch}/{preset}/{name} "
               "{raw}'\ntarget = 'Show'\n"
               "[[binding]]\nsource = 'key:pad:2:3'\naddress = '/x'\ntarget = 'Gone'\n"));
  e.set_context("/p", "Studio");
  DeviceFacts f = facts(3);
  f.preset_name = "Act 1";
  // Keys are listed under their full name with the key: prefix, unlike pot:3 in the rendering
  // test.
  f.channel["key:pad:2:3"] = 11;
  e.set_facts(f);
  // In a binding's address, the text after the space becomes an argument, here the raw 100 as a
  // float. The space in the name Act 1 is turned into an underscore, so it does not start the
  // arguments early. The second binding shows that one event serves all the bindings on its
  // source, in document order.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 100, Source::of_key(KeyId::pad(2, 3))}, at(0))),
            (Lines{"/Studio/2:3/11/3/Act_1 f 100 -> Show (bundle)", "/x -> missing Gone"}));
  // Without a source the index is empty and the channel 0. The preset is the 4 passed in, not the
  // 3 from the facts.
  const RenderContext none = e.context(std::nullopt, 4, 0);
  EXPECT_EQ(none, (RenderContext{"/p", "Studio", "", "Act 1", 0, 0, 4}));
  EXPECT_EQ(e.context(Source::of_key(KeyId::fn(3)), 1, 5).index, "3");
  // No channel is listed for this softkey, which reads as 0.
  EXPECT_EQ(e.context(Source::softkey(2), 1, 5).ch, 0);
}

// The same document is loaded again, so any change in behaviour comes from lost state and not from
// a different mapping.
TEST(OscEngine, ReplaceForgetsStateButKeepsContext) {
  const std::string doc =
      "template = []\n[[binding]]\nsource = 'key:fn:1'\naddress = '/t'\ntrigger = 'toggle'\n"
      "args = [{ value = 'float' }]\n"
      "[[binding]]\nsource = 'key:fn:2'\naddress = '/h'\ntrigger = 'hold'\n";
  MappingEngine e(document(doc));
  e.set_context("/p", "D");
  e.set_facts(facts(2));
  const Source fn1 = Source::of_key(KeyId::fn(1)), fn2 = Source::of_key(KeyId::fn(2));
  e.handle_at(ControlEvent{1.0f, 1, fn1}, at(0));
  e.handle_at(ControlEvent{1.0f, 1, fn2}, at(0));
  // Proves the key really is held before the replace; without this the silence afterwards would
  // show nothing.
  EXPECT_EQ(lines(e.tick(at(1))), (Lines{"/h"}));
  e.replace(document(doc));
  EXPECT_EQ(lines(e.tick(at(500))), Lines{});  // the held key is forgotten
  // Had the toggle kept its state, this second press would have sent the release value.
  EXPECT_EQ(lines(e.handle_at(ControlEvent{1.0f, 1, fn1}, at(600))), (Lines{"/t f 1"}));  // toggles on again
  EXPECT_EQ(e.prefix(), "/p");
  EXPECT_EQ(e.preset(), 2);
  // Preset 0 is read as preset 1, so the engine's preset does not drop below the first.
  e.set_facts(facts(0));
  EXPECT_EQ(e.preset(), 1);
}

TEST(OscEngine, UnitEventsBecomeControlEvents) {
  config::Config c = config::factory_default();
  // The conversion looks into the active preset, and preset 1 is element 0 of the array. Fader 2
  // is its only fader and has 14 bits, so the cases can tell a configured control from one that is
  // not listed.
  c.device.active_preset = 1;
  c.preset[0].fader = {config::FaderMap{}};
  c.preset[0].fader[0].index = 2;
  c.preset[0].fader[0].resolution = config::Resolution::Bit14;
  // The scale is the event's full value if it has one, else the control's resolution in the
  // config, else 127. So 8192 on fader 2 is divided by 16383 with the config, while 200 on the
  // unlisted fader 1 is divided by 127 and limited to 1.0, its raw value kept. For keys any
  // non-zero value is a full press. Flags 1 and 2 suppress the event and 4 does not; unknown kinds
  // and indexes outside the unit's controls give nothing.
  struct Case {
    DeviceEvent event;
    const config::Config* config;
    std::optional<ControlEvent> want;
  } cases[] = {
      {moved(0, 1, 64), nullptr, ControlEvent{64.0f / 127.0f, 64, Source::fader(1)}},
      {moved(1, 4, 16383, 16383), nullptr, ControlEvent{1.0f, 16383, Source::pot(4)}},
      {moved(0, 2, 8192, std::nullopt), &c, ControlEvent{8192.0f / 16383.0f, 8192, Source::fader(2)}},
      {moved(0, 2, 64, std::nullopt), nullptr, ControlEvent{64.0f / 127.0f, 64, Source::fader(2)}},
      {moved(0, 1, 200, std::nullopt), &c, ControlEvent{1.0f, 200, Source::fader(1)}},
      {moved(2, 0, 127), nullptr, ControlEvent{1.0f, 127, Source::of_key(KeyId::pad(1, 1))}},
      {moved(2, 23, 0), nullptr, ControlEvent{0.0f, 0, Source::of_key(KeyId::ch(4))}},
      {moved(2, 16, 5), nullptr, ControlEvent{1.0f, 5, Source::of_key(KeyId::fn(1))}},
      {moved(0, 1, 64, 127, 1), nullptr, std::nullopt},
      {moved(0, 1, 64, 127, 2), nullptr, std::nullopt},
      {moved(0, 1, 64, 127, 4), nullptr, ControlEvent{64.0f / 127.0f, 64, Source::fader(1)}},
      {moved(0, 5, 64), nullptr, std::nullopt},
      {moved(1, 0, 64), nullptr, std::nullopt},
      {moved(2, 24, 127), nullptr, std::nullopt},
      {moved(3, 0, 127), nullptr, std::nullopt},
      {DeviceEvent{event::PresetChanged{3}}, nullptr, std::nullopt},
      {DeviceEvent{event::Panic{}}, nullptr, std::nullopt},
  };
  for (const Case& k : cases)
    EXPECT_EQ(event_from_notification(k.event, k.config), k.want) << to_json(k.event);
}

TEST(OscEngine, FeedbackRules) {
  // Six rules name the LED action at or near /light, but only the first two can act: the others
  // have a key that does not exist, no key, enabled = false, or an address that does not match.
  const MappingEngine e(
      document("template = []\n"
               "[[feedback]]\naddress = '/light'\naction = 'led'\nkey = 'pad:1:1'\ncolor = '#FF0000'\n"
               "[[feedback]]\naddress = '/light'\naction = 'led'\nkey = 'fn:2'\noff_color = '#010203'\n"
               "[[feedback]]\naddress = '/light'\naction = 'led'\nkey = 'pad:9:9'\n"
               "[[feedback]]\naddress = '/light'\naction = 'led'\n"
               "[[feedback]]\naddress = '/light'\naction = 'led'\nkey = 'ch:1'\nenabled = false\n"
               "[[feedback]]\naddress = '/text'\naction = 'oled_line'\n"
               "[[feedback]]\naddress = '/text'\naction = 'oled_softkey'\n"
               "[[feedback]]\naddress = '/text'\naction = 'oled_line'\nline = 5\n"
               "[[feedback]]\naddress = '{prefix}/light'\naction = 'led'\nkey = 'ch:2'\n"));
  using Led = FeedbackEffect::Led;
  // The arguments are moved into a fresh message each time, so the comparisons below differ in
  // nothing but their arguments.
  auto leds = [&](std::vector<Arg> args) { return e.feedback_for(Message{"/light", std::move(args)}); };
  const KeyId p11 = KeyId::pad(1, 1), fn2 = KeyId::fn(2);
  // All matching rules contribute, in document order. The second has no colour of its own and
  // falls back to white.
  EXPECT_EQ(leds({Arg::int32(1)}),
            (std::vector<FeedbackEffect>{{Led{p11, "#FF0000"}}, {Led{fn2, "#FFFFFF"}}}));
  // Zero selects the off colour, which is black unless the rule sets one.
  EXPECT_EQ(leds({Arg::int32(0)}),
            (std::vector<FeedbackEffect>{{Led{p11, "#000000"}}, {Led{fn2, "#010203"}}}));
  EXPECT_EQ(leds({Arg::string("on")}), leds({}));
  // On or off is judged by the first argument that can decide it: the string is passed over and
  // false then acts like 0.0.
  EXPECT_EQ(leds({Arg::string("x"), Arg::boolean(false)}), leds({Arg::float64(0.0)}));
  // Nil is skipped, the 0 decides, and the 1 after it is ignored.
  EXPECT_EQ(leds({Arg::nil(), Arg::int64(0), Arg::int32(1)}), leds({Arg::int32(0)}));
  // NaN is not equal to zero, so it counts as on.
  EXPECT_EQ(leds({Arg::float32(NAN)}), leds({Arg::int32(1)}));
  EXPECT_EQ(leds({Arg::int32(1)}).size(), 2u);

  EXPECT_EQ(e.feedback_for(Message{"/text", {Arg::boolean(true), Arg::float32(2.5f), Arg::string("s")}}),
            (std::vector<FeedbackEffect>{{FeedbackEffect::OledLine{0, "2.5"}},
                                         {FeedbackEffect::OledSoftkey{1, "2.5"}},
                                         {FeedbackEffect::OledLine{5, "2.5"}}}));
  // With no arguments the effect is still produced, with empty text, so a bare message clears the
  // line.
  EXPECT_EQ(e.feedback_for(Message{"/text", {}})[0], (FeedbackEffect{FeedbackEffect::OledLine{0, ""}}));
  // The rule with {prefix} in its address does not answer to this one; feedback addresses are
  // matched as written, and with case, as the next check shows.
  EXPECT_TRUE(e.feedback_for(Message{"/korven/light", {}}).empty());
  EXPECT_TRUE(e.feedback_for(Message{"/Light", {}}).empty());
}

TEST(OscEngine, PresetMessages) {
  // The output format must not change a preset number, so the same lines are expected for all
  // three.
  for (const char* format : {"float", "int7", "raw14"}) {
    MappingEngine e(document(std::string("[output]\nvalue_format = '") + format +
                             "'\n"
                             "[[template]]\nkind = 'preset'\naddress = '{prefix}/{device}/preset/{n}'\n"
                             "min = 5.0\nmax = 6.0\ninvert = true\n"
                             "args = [{ value = 'float' }, { const_string = '{name}|{index}|{ch}' }]\n"
                             "[[template]]\nkind = 'preset'\naddress = '/off'\nenabled = false\n"
                             "[[template]]\nkind = 'preset'\naddress = '/q'\ntarget = 'Q'\nargs = []\n"
                             "[[template]]\nkind = 'fader'\naddress = '/f/{n}'\n"
                             "[[target]]\nname = 'Q'\nport = 53000\n"));
    e.set_context("/korven", "2");
    DeviceFacts f = facts(3);
    f.preset_name = "Live Set";
    e.set_facts(f);
    // The number stays 3: the range 5 to 6 and the inversion are ignored, and 'float' still gives
    // a float under int7 and raw14. A preset has no control, so {index} is empty and {ch} is 0.
    // The name keeps its space because it is in a string argument and not in an address. The
    // disabled and the fader template stay silent.
    EXPECT_EQ(lines(e.handle_preset(3)), (Lines{"/korven/2/preset/3 f 3  s \"Live Set||0\"", "/q -> Q"}))
        << format;
  }
  // No context or facts are set, so the 7 can only come from the argument.
  MappingEngine factory(MappingSet::make_default());
  EXPECT_EQ(lines(factory.handle_preset(7)), (Lines{"/korven/preset i 7"}));
}

}  // namespace
