// The unit's fixed OSC address space: host commands, their refusal sentences, unit addressing, the fixed
// outgoing messages and the traffic log's argument text.
#include <gtest/gtest.h>

#include <cmath>

#include "osc/address_space.hpp"
#include "osc_print.hpp"

using namespace korven;
using namespace korven::osc;
using config::KeyId;

namespace {

using Kind = IncomingError::Kind;

Arg i(std::int32_t v) {
  return Arg::int32(v);
}
Arg f(float v) {
  return Arg::float32(v);
}
Arg s(std::string v) {
  return Arg::string(std::move(v));
}

Result<Incoming, IncomingError> parse(std::string address, std::vector<Arg> args = {},
                                      std::string_view prefix = "/korven") {
  return parse_incoming(Message{std::move(address), std::move(args)}, prefix);
}

Incoming cmd(auto c) {
  return Incoming{c};
}
IncomingError bad(std::string text) {
  return IncomingError{Kind::BadArgs, std::move(text)};
}

// Opens with the backtick that closes the quoted key id, so a case puts the id directly before it.
const std::string kKeySentence = "` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`";

// Refusals come in three kinds: the address is not under the prefix, it names no command, or its
// arguments do not fit. The prefix must end at a slash or at the end of the address, so
// /korvenx/ping is outside. Surplus arguments are ignored, as for ping with one.
TEST(OscAddressSpace, CommandsAndRefusals) {
  struct Case {
    std::string address;
    // For colours, whole numbers are clamped to 0 to 255, and floats are scaled by 255 and
    // rounded: 0.5 gives 127.5 and so 128, 2.0 ends at 255. Both kinds may stand in one message.
    // Frames take three values a key and drop an incomplete last key, so 5 blob bytes give one
    // key; 75 bytes would fill 25 keys but stop at 24. In a frame refusal the argument number
    // counts from 0 within its key, so index 4 is argument 1.
    std::vector<Arg> args;
    std::variant<Incoming, IncomingError> want;
  };
  // A preset number is rounded first and its two ends are treated differently: 2.5 gives 3 and 100
  // is lowered to 8, but 0.4 becomes 0 and is refused, as is -3. Brightness without an argument
  // means full, and an oled line without one means empty text.
  const Case cases[] = {
      {"/korven/ping", {}, cmd(Incoming::Ping{})},
      {"/korven///ping", {i(1)}, cmd(Incoming::Ping{})},
      {"/korvenx/ping", {}, IncomingError{Kind::OutsidePrefix, "/korvenx/ping"}},
      {"/other", {}, IncomingError{Kind::OutsidePrefix, "/other"}},
      {"/korven", {}, IncomingError{Kind::Unknown, "/korven"}},
      {"/korven/", {}, IncomingError{Kind::Unknown, "/korven/"}},
      {"/korven/ping/", {}, IncomingError{Kind::Unknown, "/korven/ping/"}},
      {"/korven/Ping", {}, IncomingError{Kind::Unknown, "/korven/Ping"}},
      {"/korven/led/all/x/y", {}, IncomingError{Kind::Unknown, "/korven/led/all/x/y"}},
      {"/korven/led//all", {i(1), i(2), i(3)}, bad("key id `pad::all" + kKeySentence)},
      {"/korven/led/5/1", {i(1), i(2), i(3)}, bad("key id `pad:5:1" + kKeySentence)},
      {"/korven/led/2/3", {i(255), i(128), i(0)}, cmd(Incoming::Led{KeyId::pad(2, 3), {255, 128, 0}})},
      {"/korven/led/fn/2", {i(1), i(2), i(3)}, cmd(Incoming::Led{KeyId::fn(2), {1, 2, 3}})},
      {"/korven/led/ch/4", {f(1.0f), f(0.0f), f(0.5f)}, cmd(Incoming::Led{KeyId::ch(4), {255, 0, 128}})},
      {"/korven/led/fn/2", {i(1), i(2)}, bad("/korven/led/fn/2 needs three colour arguments")},
      {"/korven/led/all", {i(255), f(0.5f), i(0)}, cmd(Incoming::LedAll{{255, 128, 0}})},
      {"/korven/led/all", {i(300), i(-5), Arg::int64(1), i(9)}, cmd(Incoming::LedAll{{255, 0, 1}})},
      {"/korven/led/all",
       {Arg::float64(2.0), Arg::float64(-1.0), Arg::float64(0.2)},
       cmd(Incoming::LedAll{{255, 0, 51}})},
      {"/korven/led/all", {i(255), f(0.5f)}, bad("/korven/led/all needs three colour arguments")},
      {"/korven/led/all",
       {i(1), s("red"), i(3)},
       bad("/korven/led/all argument 1 is String(\"red\"), not a number")},
      {"/korven/led/all",
       {i(1), i(2), Arg::boolean(true)},
       bad("/korven/led/all argument 2 is Bool(true), not a number")},
      {"/korven/led/release", {}, cmd(Incoming::LedRelease{})},
      {"/korven/led/frame",
       {Arg::blob(std::vector<std::uint8_t>(75, 7))},
       cmd(Incoming::LedFrame{std::vector<Rgb>(24, Rgb{7, 7, 7})})},
      {"/korven/led/frame", {Arg::blob({1, 2, 3, 4, 5})}, cmd(Incoming::LedFrame{{{1, 2, 3}}})},
      {"/korven/led/frame", {Arg::blob({1, 2})}, bad("/korven/led/frame needs 3 bytes a key")},
      {"/korven/led/frame",
       {i(1), i(2), i(3), i(4), i(5), i(6), i(7)},
       cmd(Incoming::LedFrame{{{1, 2, 3}, {4, 5, 6}}})},
      {"/korven/led/frame",
       {i(1), i(2), i(3), i(4), s("x"), i(6)},
       bad("/korven/led/frame argument 1 is String(\"x\"), not a number")},
      {"/korven/led/frame", {}, bad("/korven/led/frame needs three numbers a key, or one blob")},
      {"/korven/led/frame", {i(1)}, bad("/korven/led/frame needs three numbers a key, or one blob")},
      {"/korven/led/frame", {i(1), i(2)}, bad("/korven/led/frame needs three numbers a key, or one blob")},
      {"/korven/preset", {f(2.5f)}, cmd(Incoming::Preset{3})},
      {"/korven/preset", {i(100)}, cmd(Incoming::Preset{8})},
      {"/korven/preset", {f(0.4f)}, bad("/korven/preset 0 chooses no preset (1 to 8)")},
      {"/korven/preset", {i(-3)}, bad("/korven/preset -3 chooses no preset (1 to 8)")},
      {"/korven/preset", {s("two")}, bad("/korven/preset argument 0 is String(\"two\"), not a number")},
      {"/korven/preset", {}, bad("/korven/preset needs a preset number, 1 to 8")},
      {"/korven/brightness", {}, cmd(Incoming::Brightness{1.0f})},
      {"/korven/brightness", {f(-0.5f)}, cmd(Incoming::Brightness{0.0f})},
      {"/korven/brightness", {Arg::float64(0.25)}, cmd(Incoming::Brightness{0.25f})},
      {"/korven/oled/line/0", {}, cmd(Incoming::OledLine{0, ""})},
      {"/korven/oled/line/7", {i(42)}, cmd(Incoming::OledLine{7, "42"})},
      {"/korven/oled/line/007", {f(1.0f)}, cmd(Incoming::OledLine{7, "1"})},
      {"/korven/oled/line/1", {i(-3)}, cmd(Incoming::OledLine{1, "-3"})},
      {"/korven/oled/line/2", {f(0.25f)}, cmd(Incoming::OledLine{2, "0.25"})},
      {"/korven/oled/line/8", {s("x")}, IncomingError{Kind::Unknown, "/korven/oled/line/8"}},
      {"/korven/oled/line/x", {s("x")}, IncomingError{Kind::Unknown, "/korven/oled/line/x"}},
      {"/korven/oled/line/256", {s("x")}, IncomingError{Kind::Unknown, "/korven/oled/line/256"}},
      {"/korven/oled/line/3", {Arg::int64(5)}, bad("/korven/oled/line/3 argument 0 is Long(5), not text")},
      {"/korven/oled/softkey/2", {s("Next")}, cmd(Incoming::OledSoftkey{2, "Next"})},
      {"/korven/oled/softkey/3", {s("x")}, IncomingError{Kind::Unknown, "/korven/oled/softkey/3"}},
      {"/korven/oled/softkey/0", {s("x")}, IncomingError{Kind::Unknown, "/korven/oled/softkey/0"}},
      {"/korven/oled/release", {}, cmd(Incoming::OledRelease{})},
  };
  for (const Case& c : cases) {
    auto got = parse(c.address, c.args);
    if (const auto* want = std::get_if<Incoming>(&c.want)) {
      // A refusal ends the table here, because the next check reads a value that would not exist;
      // a wrong value lets the other cases run.
      ASSERT_TRUE(got) << c.address << ": " << got.error().text;
      EXPECT_EQ(got.value(), *want) << c.address;
    } else {
      ASSERT_FALSE(got) << c.address;
      EXPECT_EQ(got.error(), std::get<IncomingError>(c.want)) << c.address;
    }
  }
}

TEST(OscAddressSpace, PrefixEdges) {
  // A prefix ending in a slash wants another slash right after it.
  EXPECT_TRUE(parse("/korven//ping", {}, "/korven/"));
  // Taking /korven/ off leaves "ping", with no slash in front.
  EXPECT_EQ(parse("/korven/ping", {}, "/korven/").error().kind, Kind::OutsidePrefix);
  // An empty prefix takes every address.
  EXPECT_TRUE(parse("/ping", {}, ""));
  // With no prefix at all, the leading slash is optional.
  EXPECT_TRUE(parse("ping", {}, ""));
  EXPECT_EQ(parse("/x/ping", {}, "").error().kind, Kind::Unknown);
}

TEST(OscAddressSpace, SplitUnit) {
  // The "to" part and the unit's name are cut out and the prefix is kept, so the result reads like
  // an address sent without a unit. The command itself is not checked: led/5/5 goes through as
  // well.
  const Message m{"/korven/to/studio-b/led/all", {i(1), i(2), i(3)}};
  auto split = split_unit(m, "/korven");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "studio-b");
  EXPECT_EQ(split->second, (Message{"/korven/led/all", m.args}));
  EXPECT_EQ(split_unit(Message{"/korven/to/A/led/5/5", {}}, "/korven")->second.address, "/korven/led/5/5");
  // None of these splits: nothing after the unit, an empty unit name, no "to" part, another
  // prefix, or TO in capitals.
  for (const char* none : {"/korven/to/studio-b", "/korven/to/studio-b/", "/korven/to//led/all",
                           "/korven/led/all", "/korvenx/to/a/ping", "/korven/TO/a/ping"})
    EXPECT_FALSE(split_unit(Message{none, {}}, "/korven")) << none;
  EXPECT_EQ(split_unit(Message{"/to/u/ping", {}}, "")->second.address, "/ping");
}

// Case and outer blanks are ignored, and space, "-" and "_" count as equal. Either the second or
// the third argument may match, but in full: "studio" is not "Studio B".
TEST(OscAddressSpace, NamesUnit) {
  EXPECT_TRUE(names_unit("Studio_B", "studio b", ""));
  EXPECT_TRUE(names_unit("studio-b", "Studio B", ""));
  EXPECT_TRUE(names_unit("  STUDIO B ", "Studio B", "X"));
  EXPECT_TRUE(names_unit("kv-0001", "", "KV_0001"));
  EXPECT_FALSE(names_unit("X", "", ""));
  // Two empty texts are no match, or a unit with no name would answer to an empty one.
  EXPECT_FALSE(names_unit("", "", ""));
  EXPECT_FALSE(names_unit("studio", "Studio B", "S1"));
}

TEST(OscAddressSpace, ArgumentTexts) {
  EXPECT_EQ(describe_args({i(1), f(0.5f), s("x"), Arg::blob({1, 2, 3}), Arg::boolean(true)}),
            "i 1  f 0.5  s \"x\"  b 3 bytes  T");
  // Floats are written without an exponent. The character has no tag letter here and falls back to
  // its debug text.
  EXPECT_EQ(describe_args({Arg::int64(-7), Arg::float64(0.1), Arg::boolean(false), Arg::nil(), Arg::inf(),
                           Arg::character('c'), f(1e-7f), f(3.0f)}),
            "h -7  d 0.1  F  N  I  Char('c')  f 0.0000001  f 3");
  EXPECT_EQ(describe_args({}), "");
  EXPECT_EQ(string_arg({f(1.0f)}, "/a").value(), "1");
  // The nearest float is 123456792; the text holds the shortest digits that lead back to it,
  // filled up with a 0.
  EXPECT_EQ(string_arg({f(123456789.0f)}, "/a").value(), "123456790");
  EXPECT_EQ(string_arg({s("x"), i(1)}, "/a").value(), "x");
  // A float is taken as text but a double is not, and neither is the 64-bit integer in the command
  // table.
  EXPECT_EQ(string_arg({Arg::float64(1.0)}, "/a").error(), bad("/a argument 0 is Double(1.0), not text"));
  // A missing number counts as 1, in line with the bare /korven/brightness above.
  EXPECT_EQ(float_arg({}, "/a").value(), 1.0f);
  EXPECT_EQ(float_arg({Arg::int64(3)}, "/a").value(), 3.0f);
}

TEST(OscAddressSpace, OutgoingMessages) {
  EXPECT_EQ(Outgoing{Outgoing::Panic{}}.to_messages("/korven"),
            (std::vector<Message>{{"/korven/panic", {i(1)}}}));
  EXPECT_EQ(Outgoing{Outgoing::Connected{0}}.to_messages("/k"),
            (std::vector<Message>{{"/k/connected", {i(0)}}}));
  // The slash does not come from the prefix, so it stays when the prefix is empty.
  EXPECT_EQ(Outgoing{Outgoing::Connected{1}}.to_messages(""), (std::vector<Message>{{"/connected", {i(1)}}}));
}

}  // namespace
