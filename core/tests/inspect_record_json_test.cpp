// Inspection records as JSON: the compact line written to the history and the readers of history lines and
// of the page's draft.
#include <gtest/gtest.h>

#include "encoding/json_text.hpp"
#include "encoding/json_tree.hpp"
#include "inspect/describe_records.hpp"
#include "inspect/record_json.hpp"

namespace korven::inspect {
namespace {

using encoding::Node;
using W = TraceWarning;

// The record most tests here start from. It holds all seven warning codes, an unset usb_cc, an
// empty chatter list and non-ASCII text. Several tests search its JSON line for exact pieces such
// as "seconds":312, so changing a value here means changing those pieces as well.
InspectionRecord sample() {
  InspectionRecord r;
  r.serial = "KT-0042";
  r.model = "OSWK-0002";
  r.firmware = "1.4.0";
  r.hardware_revision = 12;
  r.protocol_version = 3;
  r.transport = "socket";
  r.simulated = true;
  r.started_at = "2024-05-02 10:26";
  r.finished_at = "2024-05-02 10:31";
  r.seconds = 312;
  r.led_budget_ma = 450;
  r.claimed_verdict = "pass";
  // The line break in this detail has to be escaped for the record to stay on one history line,
  // which ReadsBackWhatItWrites checks.
  r.steps = {{"identity", true, false, 4, "ok"}, {"keys", true, false, 40, "two\nlines"}};
  r.keys = {{"ch:1", "pad:1:1"}, {"pad:1:1"}, {"fn:2"}, {}};
  ControlResult fader{0, 2, {}};
  fader.verdict.samples = 3;
  fader.verdict.max = 4095;
  fader.verdict.span = 4095;
  fader.verdict.raw_max = 4095;
  // The jump must stay first: WarningForms swaps its text for other forms and then looks at the
  // first warning of the first control.
  fader.verdict.warnings = {W::jump(1100),
                            W::jitter(70),
                            W::reversed(),
                            W::short_travel(12),
                            W::end_not_reached(true),
                            W::end_not_reached(false)};
  ControlResult knob{1, 4, {}};
  // These two optionals are set so that the test that removes them from the knob's JSON can tell
  // an absent value from a kept one.
  knob.verdict.raw_center = 2047;
  knob.verdict.detent_off = 300;
  knob.verdict.pass = true;
  knob.verdict.warnings = {W::detent_off(300), W::no_detent()};
  r.controls = {fader, knob};
  r.notes = "Grüße, \"ok\"";
  // This comes after the steps, keys and controls are filled. It gives the record its verdict
  // "fail" and the warnings that begin with "fader", both of which ReaderRefusals edits in the
  // text.
  r.settle_verdict(4, 4);
  r.saved_at_ms = 1714645891000;
  return r;
}

// A failed write is recorded as a test failure and yields an empty line, so the calling test
// carries on.
std::string line_of(const InspectionRecord& r) {
  auto line = record_line(r);
  EXPECT_TRUE(line) << line.error();
  return line ? line.value() : "";
}

// Parses into the tree that keeps member order and repeated keys, which the editing helpers and
// the draft reader depend on. Text that does not parse fails the test and gives a default node.
Node tree(const std::string& text) {
  auto t = encoding::parse_json_tree(text);
  EXPECT_TRUE(t) << t.error().message;
  return t ? t.value() : Node();
}

// Pins the member names, their order and the defaults. The array form tested below takes its
// positions from the same order, so moving a member changes what such an array means. Unset
// optionals are written as null, not left out.
TEST(InspectRecordJson, LineIsCompactInDeclarationOrder) {
  InspectionRecord r;
  r.steps = {{"keys", true, false, 1, ""}};
  ControlResult c{1, 3, {}};
  c.verdict.warnings = {W::end_not_reached(false)};
  r.controls = {c};
  EXPECT_EQ(
      line_of(r),
      R"({"serial":"","model":"","firmware":"","hardware_revision":0,"protocol_version":0,"transport":"",)"
      R"("simulated":false,"started_at":"","finished_at":"","seconds":0,"usb_cc":null,"led_budget_ma":null,)"
      R"("pass":false,"verdict":"","claimed_verdict":"","verdict_mismatch":false,"verdict_reasons":[],)"
      R"("skipped_steps":[],"warnings":[],"steps":[{"id":"keys","pass":true,"skipped":false,"seconds":1,)"
      R"("detail":""}],"keys":{"pressed":[],"released":[],"missing":[],"chatter":[]},"controls":[{"kind":1,)"
      R"("index":3,"verdict":{"samples":0,"min":0,"max":0,"span":0,"reached_low":false,"reached_high":false,)"
      R"("max_step":0,"jumps":0,"jitter":0,"reversals":0,"reversed":false,"raw_min":0,"raw_max":0,)"
      R"("raw_center":null,"detent_off":null,"pass":false,"warnings":[{"code":"end_not_reached","low":false}]}}],)"
      R"("notes":"","saved_at_ms":0})");
  // The code comes first and the payload after it, under a name that depends on the warning.
  EXPECT_EQ(encoding::json_text(WarningCodec{}.write(W::jump(1100))), R"({"code":"jump","step":1100})");
}

// Equality of whole records means that a field the writer or the reader forgets shows here,
// provided the sample gives it a value other than its default.
TEST(InspectRecordJson, ReadsBackWhatItWrites) {
  const InspectionRecord r = sample();
  const std::string line = line_of(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto back = read_inspection_record(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), r);
  // Whitespace around the record is allowed, and so is a pretty-printed record.
  auto spaced = read_inspection_record(" \t" + line + "\r\n ");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced.value(), r);
}

TEST(InspectRecordJson, TextThatIsNotUtf8IsNotWritten) {
  InspectionRecord r = sample();
  // E2 82 are the first two bytes of a three-byte UTF-8 sequence. The writer refuses the record
  // instead of writing a replacement character.
  r.notes = "cut \xE2\x82";
  EXPECT_FALSE(record_line(r));
}

// Each case edits the sample's line and says what reading it gives: "ok" or the refusal's message.
std::string outcome(const std::string& text) {
  auto r = read_inspection_record(text);
  return r ? "ok" : r.error();
}

// Replaces the first occurrence only. A piece that is not found fails the test, since the case
// would otherwise run on the unedited text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Cuts the closing brace and appends the member, so the text must be an object that ends in } and
// already has a member. Working on text is what lets a case repeat a key.
std::string added(const std::string& text, std::string_view member) {
  return text.substr(0, text.size() - 1) + "," + std::string(member) + "}";
}

// The edit is a plain function pointer, so the lambdas passed here cannot capture anything. Going
// through the tree leaves the order of the other members as it was.
std::string edited(const std::string& text, void (*edit)(Node&)) {
  Node t = tree(text);
  edit(t);
  return encoding::json_text(t);
}

TEST(InspectRecordJson, ReaderRefusals) {
  const std::string line = line_of(sample());
  struct Case {
    std::string text;
    const char* want;
  };
  // Whole-number fields refuse a float even if it is whole: 12.0 fails, and 1e1 is reported as
  // 10.0. Range ends are tried on both sides, 255 and 256 for u8, 65535 and 65536 for u16. The
  // verdict may be absent, as a later test shows, but not null.
  const Case cases[] = {
      {line, "ok"},
      {added(line, R"("pass":true)"), "duplicate field `pass`"},
      {edited(line, [](Node& t) { t.remove("saved_at_ms"); }), "missing field `saved_at_ms`"},
      {edited(line,
              [](Node& t) {
                // Two keys go missing, the later one removed first. The message names model, so
                // missing keys are reported in declaration order.
                t.remove("notes");
                t.remove("model");
              }),
       "missing field `model`"},
      {replaced(line, R"("seconds":312)", R"("seconds":12.0)"),
       "invalid type: floating point `12.0`, expected u32"},
      {replaced(line, R"("seconds":312)", R"("seconds":1e1)"),
       "invalid type: floating point `10.0`, expected u32"},
      {replaced(line, R"("seconds":312)", R"("seconds":-1)"), "invalid value: integer `-1`, expected u32"},
      {replaced(line, R"("seconds":312)", R"("seconds":"12")"), "invalid type: string \"12\", expected u32"},
      {replaced(line, R"("hardware_revision":12)", R"("hardware_revision":255)"), "ok"},
      {replaced(line, R"("hardware_revision":12)", R"("hardware_revision":256)"),
       "invalid value: integer `256`, expected u8"},
      {replaced(line, R"("led_budget_ma":450)", R"("led_budget_ma":65535)"), "ok"},
      {replaced(line, R"("led_budget_ma":450)", R"("led_budget_ma":65536)"),
       "invalid value: integer `65536`, expected u16"},
      {replaced(line, R"("verdict":"fail")", R"("verdict":null)"), "invalid type: null, expected a string"},
      {replaced(line, R"("warnings":["fader)", R"("warnings":null,"x":["fader)"),
       "invalid type: null, expected a sequence"},
      // A fault found while reading is reported before a key missing at the end.
      {edited(replaced(line, R"("seconds":312)", R"("seconds":true)"), [](Node& t) { t.remove("notes"); }),
       "invalid type: boolean `true`, expected u32"},
      {edited(line, [](Node& t) { t.find("controls")->items()[0].find("verdict")->remove("jitter"); }),
       "missing field `jitter`"},
      {edited(line, [](Node& t) { t.find("keys")->remove("chatter"); }), "missing field `chatter`"},
      {edited(line, [](Node& t) { t.find("steps")->items()[1].remove("detail"); }), "missing field `detail`"},
      {R"("KT-0042")", "invalid type: string \"KT-0042\", expected struct InspectionRecord"},
      {R"(null)", "invalid type: null, expected struct InspectionRecord"},
      {R"([])", "invalid length 0, expected struct InspectionRecord with 24 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;

  // Faults of the text itself come from the JSON parser, whose wording is its own.
  for (const std::string& text : {std::string(), line + line, line + "x", line.substr(0, line.size() - 1),
                                  replaced(line, R"("notes":")", "\"notes\":\"\xC3")}) {
    // Two records back to back are refused as well, so one call reads one record. In the last text
    // the byte C3 opens a two-byte sequence but G follows it, which breaks the UTF-8.
    auto r = read_inspection_record(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
  }
}

TEST(InspectRecordJson, LenientWhereItMayBe) {
  const InspectionRecord r = sample();
  const std::string line = line_of(r);
  for (const char* extra : {R"("extra":{"a":[1,{"b":null}]})", R"("extra":[1,2])", R"("extra":1.5)"}) {
    // The unknown member is added twice. A repeated key is refused only when it is one the record
    // knows, like `pass` above.
    auto more = read_inspection_record(added(added(line, extra), extra));
    ASSERT_TRUE(more) << extra << ": " << more.error();
    EXPECT_EQ(more.value(), r);
  }

  // Only the 16 required keys: the other eight take their defaults.
  const std::string bare = edited(line, [](Node& t) {
    for (const char* k : {"usb_cc", "led_budget_ma", "verdict", "claimed_verdict", "verdict_mismatch",
                          "verdict_reasons", "skipped_steps", "warnings"})
      EXPECT_TRUE(t.remove(k)) << k;
  });
  auto read = read_inspection_record(bare);
  ASSERT_TRUE(read) << read.error();
  // The expected record is the sample with just the eight optional fields reset, so the rest must
  // come through unchanged. The verdict stays empty: the reader does not work it out again from
  // the steps and controls.
  InspectionRecord want = r;
  want.usb_cc.reset();
  want.led_budget_ma.reset();
  want.verdict.clear();
  want.claimed_verdict.clear();
  want.verdict_mismatch = false;
  want.verdict_reasons.clear();
  want.skipped_steps.clear();
  want.warnings.clear();
  EXPECT_EQ(read.value(), want);

  // For an optional field an explicit null reads the same as a missing key.
  auto null_cc = read_inspection_record(replaced(line, R"("led_budget_ma":450)", R"("led_budget_ma":null)"));
  ASSERT_TRUE(null_cc) << null_cc.error();
  EXPECT_EQ(null_cc->led_budget_ma, std::nullopt);

  auto open_centre = read_inspection_record(edited(line, [](Node& t) {
    // Item 1 is the knob, whose verdict had 2047 and 300 here. These two keys may be missing,
    // whereas removing `jitter` from a verdict is refused.
    Node& v = *t.find("controls")->items()[1].find("verdict");
    v.remove("raw_center");
    v.remove("detent_off");
  }));
  ASSERT_TRUE(open_centre) << open_centre.error();
  EXPECT_EQ(open_centre->controls[1].verdict.raw_center, std::nullopt);
  EXPECT_EQ(open_centre->controls[1].verdict.detent_off, std::nullopt);

  // The chatter list is already empty in the sample, so emptying the other three gives a default
  // KeyResult. An empty list is accepted where a missing one is not.
  auto no_keys = read_inspection_record(edited(line, [](Node& t) {
    for (Node* list :
         {t.find("keys")->find("pressed"), t.find("keys")->find("released"), t.find("keys")->find("missing")})
      list->items().clear();
  }));
  ASSERT_TRUE(no_keys) << no_keys.error();
  EXPECT_EQ(no_keys->keys, KeyResult{});
}

// The array form of the sample, value by value, as text.
std::vector<std::string> positions(const std::string& line) {
  std::vector<std::string> out;
  const Node t = tree(line);
  // Entries come in written order, so index i of the result is position i of the array form.
  for (const encoding::Entry& e : t.entries()) out.push_back(encoding::json_text(e.value));
  return out;
}

// Joins the first n values with commas. There is no bounds check, so n must not exceed the number
// of values.
std::string array_of(const std::vector<std::string>& values, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

TEST(InspectRecordJson, PositionalForm) {
  const InspectionRecord r = sample();
  std::vector<std::string> values = positions(line_of(r));
  ASSERT_EQ(values.size(), 24u);
  auto whole = read_inspection_record(array_of(values, 24));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole.value(), r);

  // The value left out is saved_at_ms, the last one, which has no default.
  EXPECT_EQ(outcome(array_of(values, 23)),
            "invalid length 23, expected struct InspectionRecord with 24 elements");
  // Positions 13 to 18 have defaults, so a short array is refused at position 19.
  EXPECT_EQ(outcome(array_of(values, 15)),
            "invalid length 19, expected struct InspectionRecord with 24 elements");
  // The optional usb_cc must hold its place.
  EXPECT_EQ(outcome(array_of(values, 10)),
            "invalid length 10, expected struct InspectionRecord with 24 elements");
  // One value too many is refused as trailing characters here, while the draft reader below
  // reports a length.
  values.push_back("1");
  EXPECT_EQ(outcome(array_of(values, 25)), "trailing characters");

  // The verdict's optionals must hold their places too.
  const std::string broken = edited(line_of(r), [](Node& t) {
    Node& v = *t.find("controls")->items()[0].find("verdict");
    // The values are copied out first because assigning to v replaces the entries they come from.
    // Sixteen of the 17 values are kept, which leaves out the last one, the warnings.
    std::vector<Node> first16;
    for (std::size_t i = 0; i < 16; ++i) first16.push_back(v.entries()[i].value);
    v = Node::array(std::move(first16));
  });
  EXPECT_EQ(outcome(broken), "invalid length 16, expected struct TraceVerdict with 17 elements");
}

// A warning may be an object with its code anywhere among the members, or an array with the code
// first. Each form is placed inside a whole record, so the messages are those a reader of the
// history gets.
TEST(InspectRecordJson, WarningForms) {
  const std::string line = line_of(sample());
  const std::string jump = R"({"code":"jump","step":1100})";
  auto with_warning = [&](const std::string& w) { return replaced(line, jump, w); };
  const std::string codes =
      "one of `jump`, `jitter`, `reversed`, `short_travel`, `end_not_reached`, `detent_off`, `no_detent`";
  struct Case {
    std::string warning;
    // Null stands for the unknown variant message, which is put together from the list of codes
    // above.
    const char* want;
  };
  // Lengths in the array form do not count the code: ["jump"] has length 0 and lacks its one
  // payload value. A code without payload, as in ["reversed"], needs nothing more. Unknown members
  // such as `note` are skipped.
  const Case cases[] = {
      {R"({"step":1100,"code":"jump","note":"x"})", "ok"},
      {R"(["jump",1100])", "ok"},
      {R"(["reversed"])", "ok"},
      {R"({"step":1100})", "missing field `code`"},
      {R"({"code":"jump","code":"jump","step":1})", "duplicate field `code`"},
      {R"({"code":"bump","step":1})", nullptr},
      {R"({"code":"jump"})", "missing field `step`"},
      {R"({"code":"end_not_reached"})", "missing field `low`"},
      {R"({"code":"jump","step":1,"step":1})", "duplicate field `step`"},
      {R"({"code":"jump","step":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"code":"end_not_reached","low":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["jump"])", "invalid length 0, expected struct variant TraceWarning::Jump with 1 element"},
      {R"(["end_not_reached"])",
       "invalid length 0, expected struct variant TraceWarning::EndNotReached with 1 element"},
      {R"(["jump",1,2])", "trailing characters"},
      {R"("jump")", "invalid type: string \"jump\", expected internally tagged enum TraceWarning"},
  };
  for (const Case& c : cases) {
    const std::string want = c.want ? c.want : "unknown variant `bump`, expected " + codes;
    EXPECT_EQ(outcome(with_warning(c.warning)), want) << c.warning;
  }
  // no_detent carries no payload, so the stray step is ignored rather than refused, and the result
  // equals a plain no_detent.
  auto unit = read_inspection_record(with_warning(R"({"code":"no_detent","step":5})"));
  ASSERT_TRUE(unit) << unit.error();
  EXPECT_EQ(unit->controls[0].verdict.warnings[0], W::no_detent());
}

// The draft has six fields and may be an object or an array, and so may each step within it. The
// two forms can be mixed, as in an array draft whose steps are objects.
TEST(InspectRecordJson, Draft) {
  const std::string steps = R"([{"id":"keys","pass":true,"skipped":false,"seconds":40,"detail":""}])";
  RecordDraft want{"10:26", "10:31", 312, "pass", {{"keys", true, false, 40, ""}}, "fine"};
  struct Case {
    std::string text;
    // Null means that the text must read as the draft in want.
    const char* error;
  };
  // Surplus values are reported with the length of the list they stand in: 7 for the draft itself,
  // 6 for a step of five fields. A draft without its notes has length 5 and is refused too.
  const Case cases[] = {
      {R"({"started_at":"10:26","finished_at":"10:31","seconds":312,"verdict":"pass","steps":)" + steps +
           R"(,"notes":"fine","extra":1})",
       nullptr},
      {R"(["10:26","10:31",312,"pass",)" + steps + R"(,"fine"])", nullptr},
      {R"(["10:26","10:31",312,"pass",[["keys",true,false,40,""]],"fine"])", nullptr},
      {R"(["10:26","10:31",312,"pass",)" + steps + R"(,"fine",7])",
       "invalid length 7, expected fewer elements in array"},
      {R"(["10:26","10:31",312,"pass",[["keys",true,false,40,"",1]],"fine"])",
       "invalid length 6, expected fewer elements in array"},
      {R"(["10:26","10:31",312,"pass",)" + steps + "]",
       "invalid length 5, expected struct RecordDraft with 6 elements"},
      {R"("draft")", "invalid type: string \"draft\", expected struct RecordDraft"},
      {R"({"started_at":"10:26","finished_at":"10:31","seconds":312,"verdict":"pass","verdict":"fail","steps":)" +
           steps + R"(,"notes":"fine"})",
       "duplicate field `verdict`"},
  };
  for (const Case& c : cases) {
    // The reader takes a parsed tree, not text. It can refuse the repeated `verdict` only because
    // the tree still holds both.
    auto r = read_record_draft(tree(c.text));
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r.value(), want);
    }
  }
}

TEST(InspectRecordJson, TreeKeepsOrderAndRepeats) {
  const Node t = tree(R"({"b":1,"a":[true,null,-2,1.5,18446744073709551615],"b":"x"})");
  // Both members named b are kept, in the order written, and neither replaces the other. The
  // readers' duplicate field errors rest on this.
  ASSERT_EQ(t.entries().size(), 3u);
  EXPECT_EQ(t.entries()[0].key, "b");
  EXPECT_EQ(t.entries()[1].key, "a");
  EXPECT_EQ(t.entries()[2].value, Node::string("x"));
  // 18446744073709551615 is the largest 64-bit unsigned value and does not fit a signed integer,
  // so it has to arrive as an unsigned node without loss.
  EXPECT_EQ(t.entries()[1].value,
            Node::array({Node::boolean(true), Node::null(), Node::integer(-2), Node::floating(1.5),
                         Node::unsigned_integer(18446744073709551615u)}));
  // The brackets balance, so the refusal of 100 nested arrays comes from a limit on depth and not
  // from a syntax fault.
  std::string deep(100, '[');
  EXPECT_FALSE(encoding::parse_json_tree(deep + std::string(100, ']')));
}

}  // namespace
}  // namespace korven::inspect
