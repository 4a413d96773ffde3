// The OSC mapping document: layout, reading back, positions of refusals, JSON, and bindings in preset files.
#include <gtest/gtest.h>

#include <random>

#include "encoding/json.hpp"
#include "encoding/toml_reader.hpp"
#include "osc/builtins.hpp"
#include "osc/document.hpp"
#include "osc/mapping_describe.hpp"

using namespace korven;
using namespace korven::osc;
using config::KeyId;

namespace {

// Counts overlapping matches too, because each search resumes one character after the previous
// hit: "aaa" holds "aa" twice. The newline in patterns such as "[[template]]\n" belongs to the
// match.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Checks the default set in three ways: an exact prefix for the layout, section counts for the
// size, and one binding in full. Reading the text back must then give an equal set, which covers
// the entries no literal spells out.
TEST(OscDocument, DefaultLayoutAndReadBack) {
  const MappingSet m = MappingSet::make_default();
  const std::string text = to_toml(m);
  // The prefix runs on into the second [[template]] header, so it also fixes the blank line
  // between sections and the place of [[template.args]] after the plain keys of its own template.
  const std::string head =
      "schema_version = 1\n\n[output]\nvalue_format = \"float\"\nbundle = false\nrate_hz = 60\nsend_release = true\n"
      "\n[receive]\nfixed_map = true\nframe_timeout_ms = 1000\nlisten = \"all\"\n"
      "\n[[target]]\nname = \"QLab\"\nhost = \"127.0.0.1\"\nport = 53000\nbundle = false\n"
      "\n[[target]]\nname = \"VRChat\"\nhost = \"127.0.0.1\"\nport = 9000\nbundle = false\n"
      "\n[[template]]\nkind = \"fader\"\nenabled = true\naddress = \"{prefix}/fader/{n}\"\nmin = 0.0\nmax = 1.0\n"
      "invert = false\ntarget = \"\"\n\n[[template.args]]\nvalue = \"float\"\n\n[[template]]\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The closing brackets and newline in the pattern keep [[template.args]] out of this count; the
  // binding count below works the same way with [[binding.args]].
  EXPECT_EQ(count(text, "[[template]]\n"), 8u);
  EXPECT_EQ(count(text, "[[binding]]\n"), 47u);
  // An empty feedback list leaves no trace in the text, neither a section nor a `feedback = []`
  // line. Reading depends on a missing list meaning an empty one.
  EXPECT_EQ(count(text, "feedback"), 0u);
  // One binding is matched from its header to the header of the next. `enabled` directly after the
  // header shows that an unset name is left out, and `preset` directly after `threshold_high`
  // shows the same for the empty `up_address`, `down_address` and `device`.
  EXPECT_NE(text.find("[[binding]]\nenabled = true\nsource = \"fader:1\"\ntrigger = \"change\"\ntarget = \"VRChat\"\n"
                      "address = \"/usercamera/Zoom\"\nmin = 20.0\nmax = 150.0\ninvert = false\ndeadband = 0.0\n"
                      "rate_hz = 60\nvalue_type = \"float32\"\ncurve = \"linear\"\nexponent = 1.0\nquantize = 0\n"
                      "press_value = 1.0\nrelease_value = 0.0\nsend_release = true\nbipolar = false\n"
                      "detent_deadband = 0.0\nsettle_ms = 250\nthreshold_low = 0.0\nthreshold_high = 1.0\n"
                      "preset = 5\n\n[[binding.args]]\nvalue = \"float\"\n\n[[binding]]\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  auto back = parse(text);
  // ASSERT ends the test here on a refusal, so value() below is reached only with a parsed set.
  // The message quotes the offending line, which is why show() is given the same text that was
  // parsed.
  ASSERT_TRUE(back) << back.error().show(text);
  EXPECT_EQ(back.value(), m);
}

// Builds the set whose written form the golden test spells out. Values differ from the defaults
// where possible, so that a field dropped by the writer or reader shows up as a difference. Any
// edit here has to be matched in the expected text.
MappingSet one_of_everything() {
  MappingSet m;
  m.output = OutputOptions{ValueFormat::Raw14, true, 30, false};
  m.receive = ReceiveOptions{false, 0, "192.168.1.20"};
  m.target = {Target{"Show", "show.local", 53000, true, "s3cret"}};
  Template t;
  t.kind = TemplateKind::Pad;
  t.address = "{prefix}/pad/{row}/{col}";
  // An empty argument list on a template is written as `args = []`, not left out, as the expected
  // text for the pad template shows.
  t.args = {};
  // 0.1 has no exact binary form, so it exposes how floats are printed. TOML gets the value
  // widened to double, 0.10000000149011612, while JSON gets the short form 0.1; both must read
  // back as the same float.
  t.min = 0.1f;
  t.target = "Show";
  // The keys are given in reverse order on purpose: the output lists "fader:10" before
  // "key:pad:1:1", sorted as text. They are quoted because a colon is not allowed in a bare TOML
  // key. "fader:10" also shows that these keys are not held to the 1 to 4 range that a binding's
  // source must meet.
  t.addresses = {{"key:pad:1:1", "/first"}, {"fader:10", ""}};
  Template t2;
  t2.kind = TemplateKind::Preset;
  t2.address = "/p";
  t2.args = {ArgSpec::value(ValueKind::Int7), ArgSpec::const_float(2.5f)};
  m.templates = {t, t2};
  Binding b;
  // The inner quotes must come out as \" in the text, and the tab in the string argument below as
  // \t.
  b.name = "Go \"now\"";
  b.source = Source::of_key(KeyId::pad(2, 3));
  b.trigger = Trigger::PressRelease;
  b.target = "Show";
  b.address = "/cue/{value}/go 1 2.5";
  b.args = {ArgSpec::const_int(-3), ArgSpec::const_string("x\ty"), ArgSpec::const_bool(true), ArgSpec::expr("{norm}*2")};
  b.deadband = 0.05f;
  // The largest 32-bit unsigned value, which must pass through writer and reader without turning
  // negative or being cut.
  b.settle_ms = 4294967295u;
  b.up_address = "/up";
  b.down_address = "/down";
  b.device = "KORVEN";
  // Preset 0 is a real value and is written as `preset = 0`; only an unset preset is left out. A
  // test for zero instead of for presence would lose it.
  b.preset = 0;
  m.binding = {b};
  // Filled by position, in the order enabled, address, action, key, color, off_color, line; the
  // written section uses the same order.
  m.feedback = {Feedback{false, "/led", FeedbackAction::Led, "pad:1:1", "#FF0000", "#000000", 7}};
  return m;
}

TEST(OscDocument, OneOfEverythingGolden) {
  const MappingSet m = one_of_everything();
  const std::string text = to_toml(m);
  // The whole text is compared, so a change in key order, spacing, number format or in which
  // fields are left out fails here, even if the result would still read back equal.
  EXPECT_EQ(text,
            "schema_version = 1\n"
            "\n[output]\nvalue_format = \"raw14\"\nbundle = true\nrate_hz = 30\nsend_release = false\n"
            "\n[receive]\nfixed_map = false\nframe_timeout_ms = 0\nlisten = \"192.168.1.20\"\n"
            "\n[[target]]\nname = \"Show\"\nhost = \"show.local\"\nport = 53000\nbundle = true\npasscode = \"s3cret\"\n"
            "\n[[template]]\nkind = \"pad\"\nenabled = true\naddress = \"{prefix}/pad/{row}/{col}\"\nargs = []\n"
            "min = 0.10000000149011612\nmax = 1.0\ninvert = false\ntarget = \"Show\"\n"
            "\n[template.addresses]\n\"fader:10\" = \"\"\n\"key:pad:1:1\" = \"/first\"\n"
            "\n[[template]]\nkind = \"preset\"\nenabled = true\naddress = \"/p\"\nmin = 0.0\nmax = 1.0\n"
            "invert = false\ntarget = \"\"\n"
            "\n[[template.args]]\nvalue = \"int7\"\n\n[[template.args]]\nconst_float = 2.5\n"
            "\n[[binding]]\nname = \"Go \\\"now\\\"\"\nenabled = true\nsource = \"key:pad:2:3\"\n"
            "trigger = \"press_release\"\ntarget = \"Show\"\naddress = \"/cue/{value}/go 1 2.5\"\nmin = 0.0\n"
            "max = 1.0\ninvert = false\ndeadband = 0.05000000074505806\nrate_hz = 60\nvalue_type = \"float32\"\n"
            "curve = \"linear\"\nexponent = 1.0\nquantize = 0\npress_value = 1.0\nrelease_value = 0.0\n"
            "send_release = true\nbipolar = false\ndetent_deadband = 0.0\nsettle_ms = 4294967295\n"
            "threshold_low = 0.0\nthreshold_high = 1.0\nup_address = \"/up\"\ndown_address = \"/down\"\n"
            "device = \"KORVEN\"\npreset = 0\n"
            "\n[[binding.args]]\nconst_int = -3\n\n[[binding.args]]\nconst_string = \"x\\ty\"\n"
            "\n[[binding.args]]\nconst_bool = true\n\n[[binding.args]]\nexpr = \"{norm}*2\"\n"
            "\n[[feedback]]\nenabled = false\naddress = \"/led\"\naction = \"led\"\nkey = \"pad:1:1\"\n"
            "color = \"#FF0000\"\noff_color = \"#000000\"\nline = 7\n");
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error().show(text);
  EXPECT_EQ(back.value(), m);

  const std::string json = to_json_text(m);
  // JSON is written without spaces, so these fragments match only the compact form. They are
  // searched for singly, leaving the rest of the text to the read-back check at the end.
  EXPECT_NE(json.find(R"("min":0.1,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("args":[{"value":"int7"},{"const_float":2.5}])"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("addresses":{"fader:10":"","key:pad:1:1":"/first"})"), std::string::npos) << json;
  auto from_json = read_json_text(json);
  ASSERT_TRUE(from_json) << from_json.error().message;
  EXPECT_EQ(from_json.value(), m);
}

// A missing template list and an empty one mean different things. Missing gives the factory
// templates, so an empty list has to be written out to survive a read; targets and bindings need
// no such mark, since missing already reads as empty.
TEST(OscDocument, EmptyListsAndMissingTemplates) {
  MappingSet empty;
  const std::string text = to_toml(empty);
  // `template = []` stands above the first table header because a plain key after a header would
  // belong to that table, here [output] or [receive].
  EXPECT_EQ(text,
            "schema_version = 1\ntemplate = []\n"
            "\n[output]\nvalue_format = \"float\"\nbundle = false\nrate_hz = 60\nsend_release = true\n"
            "\n[receive]\nfixed_map = true\nframe_timeout_ms = 1000\nlisten = \"all\"\n");
  auto back = parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value(), empty);
  // The number 2 is accepted and kept as given, so parse does not insist on schema version 1.
  auto only_version = parse("schema_version = 2\n");
  ASSERT_TRUE(only_version);
  EXPECT_EQ(only_version->templates, factory_templates());
  EXPECT_TRUE(only_version->target.empty());
  EXPECT_TRUE(only_version->binding.empty());
  EXPECT_EQ(only_version->schema_version, 2u);
}

// Random sets written and read back, in TOML and in JSON.
TEST(OscDocument, RandomSetsReadBackEqual) {
  // The fixed seed makes a failing round repeat from run to run. Adding or moving a draw changes
  // every set that follows it.
  std::mt19937 rng(7);
  // Gives 0 to n - 1, so n must be above zero. The bounds passed for enum casts below are written
  // by hand and must not exceed the number of enumerators.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Divides -1000 to 1000 by 1 to 97, so the result is finite and never NaN, which would compare
  // unequal to itself and fail the read-back. Many quotients, such as 1/3, have no exact binary
  // form and so test the printed digits.
  auto f32 = [&]() { return static_cast<float>(pick(2001) - 1000) / static_cast<float>(1 + pick(97)); };
  auto text = [&]() {
    // The awkward strings are deliberate: empty, with placeholder braces, with non-ASCII, quote,
    // backslash and newline together, with a space, and one that looks like a date but must stay a
    // string. The pick below must match the length of this array.
    static const char* texts[] = {"", "/a", "{prefix}/x/{n}", "é\"\\\n", "a b", "1979-05-27"};
    return std::string(texts[pick(6)]);
  };
  auto arg = [&]() {
    switch (pick(6)) {
      // The cast from 32 random bits spans the whole int32 range, negative numbers included.
      case 0: return ArgSpec::const_int(static_cast<std::int32_t>(rng()));
      case 1: return ArgSpec::const_float(f32());
      case 2: return ArgSpec::const_string(text());
      case 3: return ArgSpec::const_bool(pick(2) == 1);
      case 4: return ArgSpec::value(static_cast<ValueKind>(pick(7)));
      default: return ArgSpec::expr(text());
    }
  };
  // Numbers stay within what each control accepts, for example 1 to 4 for a fader, because
  // `fader:5` would be written but refused when read back.
  auto source = [&]() {
    switch (pick(4)) {
      case 0: return Source::fader(static_cast<std::uint8_t>(1 + pick(4)));
      case 1: return Source::pot(static_cast<std::uint8_t>(1 + pick(4)));
      case 2: return Source::softkey(static_cast<std::uint8_t>(1 + pick(2)));
      default: return Source::of_key(KeyId::ch(static_cast<std::uint8_t>(1 + pick(4))));
    }
  };
  for (int round = 0; round < 60; ++round) {
    MappingSet m;
    // Any 32-bit value is used here, since the reader has to carry the number through unchanged.
    m.schema_version = rng();
    m.output = OutputOptions{static_cast<ValueFormat>(pick(3)), pick(2) == 1, static_cast<std::uint16_t>(rng()),
                             pick(2) == 1};
    m.receive = ReceiveOptions{pick(2) == 1, static_cast<std::uint32_t>(rng()), text()};
    // The count is drawn once, as the loop's start value, and gives 0 to 2 entries. Rounds that
    // draw zero cover the empty list.
    for (int i = pick(3); i > 0; --i)
      m.target.push_back(Target{text(), text(), static_cast<std::uint16_t>(rng()), pick(2) == 1, text()});
    for (int i = pick(3); i > 0; --i) {
      Template t;
      t.kind = static_cast<TemplateKind>(pick(8));
      t.address = text();
      // Drops whatever arguments a new Template starts with, so the list holds exactly the 0 to 2
      // drawn next and the empty case does occur.
      t.args.clear();
      for (int k = pick(3); k > 0; --k) t.args.push_back(arg());
      t.min = f32();
      t.max = f32();
      t.invert = pick(2) == 1;
      t.target = text();
      // Two draws can give the same source, in which case the later address replaces the earlier
      // one; the map may end up smaller than the number of draws.
      for (int k = pick(3); k > 0; --k) t.addresses[source().text()] = text();
      m.templates.push_back(std::move(t));
    }
    for (int i = pick(4); i > 0; --i) {
      Binding b;
      // Left unset in about half the bindings. When set, the text may still be empty, and the
      // round trip has to keep that apart from no name at all.
      if (pick(2)) b.name = text();
      b.enabled = pick(2) == 1;
      b.source = source();
      b.trigger = static_cast<Trigger>(pick(9));
      b.target = text();
      b.address = text();
      for (int k = pick(3); k > 0; --k) b.args.push_back(arg());
      b.min = f32();
      b.deadband = f32();
      b.rate_hz = static_cast<std::uint16_t>(rng());
      b.value_type = static_cast<ValueType>(pick(4));
      b.curve = static_cast<Curve>(pick(4));
      b.exponent = f32();
      b.settle_ms = rng();
      b.threshold_high = f32();
      b.up_address = text();
      // An empty device is not written, yet the set must compare equal after reading, because a
      // missing device reads as the empty string.
      b.device = text();
      // The cast keeps the low 8 bits, so the number runs from 0 to 255, with unset as a separate
      // state.
      if (pick(2)) b.preset = static_cast<std::uint8_t>(rng());
      m.binding.push_back(std::move(b));
    }
    for (int i = pick(3); i > 0; --i) {
      Feedback f;
      f.address = text();
      f.action = static_cast<FeedbackAction>(pick(3));
      if (pick(2)) f.key = text();
      if (pick(2)) f.color = text();
      if (pick(2)) f.line = static_cast<std::uint8_t>(rng());
      m.feedback.push_back(std::move(f));
    }
    const std::string doc = to_toml(m);
    auto back = parse(doc);
    // On failure the message carries the whole generated document, since a random set cannot be
    // looked up anywhere else.
    ASSERT_TRUE(back) << back.error().show(doc) << doc;
    EXPECT_EQ(back.value(), m) << doc;
    auto json = read_json_text(to_json_text(m));
    ASSERT_TRUE(json) << json.error().message;
    EXPECT_EQ(json.value(), m);
  }
}

// Reduces a parse to one comparable string: "ok", or the full report with line, column and carets.
// Error positions only make sense against the text that was parsed, so the same string goes to
// both calls.
std::string shown(const std::string& text) {
  auto r = parse(text);
  return r ? "ok" : r.error().show(text);
}

TEST(OscDocument, PositionedRefusals) {
  // `rate_hz = ` takes ten characters, so the value starts at column 11, with one caret for each
  // of its five digits. 70000 is refused because a u16 ends at 65535.
  EXPECT_EQ(shown("schema_version = 1\n[output]\nrate_hz = 70000\n"),
            "TOML parse error at line 3, column 11\n  |\n3 | rate_hz = 70000\n  |           ^^^^^\n"
            "invalid value: integer `70000`, expected u16\n");
  EXPECT_EQ(shown(""), "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `schema_version`\n");
  // Field names are case sensitive. The unknown key is reported, not the `schema_version` that is
  // also missing, so the check on names comes first.
  EXPECT_EQ(shown("Schema_Version = 1\n"),
            "TOML parse error at line 1, column 1\n  |\n1 | Schema_Version = 1\n  | ^^^^^^^^^^^^^^\n"
            "unknown field `Schema_Version`, expected one of `schema_version`, `output`, `receive`, `target`, "
            "`template`, `binding`, `feedback`\n");
  // A refusal inside the third binding points into that section.
  EXPECT_EQ(shown("schema_version = 1\n[[binding]]\nsource = 'fader:1'\naddress = '/a'\n[[binding]]\n"
                  "source = 'fader:2'\naddress = '/b'\n[[binding]]\nsource = 'fader:5'\naddress = '/c'\n"),
            "TOML parse error at line 9, column 10\n  |\n9 | source = 'fader:5'\n  |          ^^^^^^^^^\n"
            "`5` is outside 1 to 4\n");
  // A missing field has no line of its own, so the carets mark the header of the section that
  // lacks it.
  EXPECT_EQ(shown("schema_version = 1\n[[binding]]\naddress = '/a'\n"),
            "TOML parse error at line 2, column 1\n  |\n2 | [[binding]]\n  | ^^^^^^^^^^^\nmissing field `source`\n");
}

// Fixes the exact wording for accepted and refused TOML. Integers are taken for float fields, but
// 60.0 is not taken for an integer. An enum may be a string or a one-key table with an empty body.
// Structs may also be arrays in field order, where "invalid length 5" is the zero-based place of
// the first required value missing: a binding of three values has defaults for trigger and target,
// then lacks address at place 5.
TEST(OscDocument, MappingReadingRules) {
  // In both rule tables the message "ok" means the document must be accepted; anything else is the
  // whole error message, without its position.
  struct Case {
    const char* doc;
    const char* message;
  } cases[] = {
      {"schema_version = true\n", "invalid type: boolean `true`, expected u32"},
      {"schema_version = -1\n", "invalid value: integer `-1`, expected u32"},
      {"schema_version = 1.0\n", "invalid type: floating point `1.0`, expected u32"},
      {"schema_version = 1\n[output]\nbundle = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"schema_version = 1\n[output]\nvalue_format = 'int7'\n", "ok"},
      {"schema_version = 1\noutput = { value_format = { int7 = {} } }\n", "ok"},
      {"schema_version = 1\noutput = { value_format = { int7 = [] } }\n", "ok"},
      {"schema_version = 1\noutput = { value_format = { int7 = 1 } }\n", "expected table, found integer"},
      {"schema_version = 1\noutput = { value_format = {} }\n", "wanted exactly 1 element, found 0 elements"},
      {"schema_version = 1\noutput = { value_format = { int7 = {}, raw14 = {} } }\n",
       "wanted exactly 1 element, more than 1 element"},
      {"schema_version = 1\noutput = { value_format = 7 }\n", "wanted string or table"},
      {"schema_version = 1\noutput = { value_format = 'Int7' }\n",
       "unknown variant `Int7`, expected one of `float`, `int7`, `raw14`"},
      {"schema_version = 1\noutput = ['int7', true, 30, false, 99]\n", "ok"},
      {"schema_version = 1\nreceive = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected one of `fixed_map`, `frame_timeout_ms`, `listen`"},
      {"schema_version = 1\n[receive]\nlisten = 1979-05-27\n", "invalid type: map, expected a string"},
      {"schema_version = 1\n[target]\nname = 'x'\nport = 1\n", "invalid type: map, expected a sequence"},
      {"schema_version = 1\ntarget = [{ name = 'x', port = 53000.0 }]\n",
       "invalid type: floating point `53000.0`, expected u16"},
      {"schema_version = 1\ntarget = [{ hostname = 'x' }]\n",
       "unknown field `hostname`, expected one of `name`, `host`, `port`, `bundle`, `passcode`"},
      {"schema_version = 1\ntarget = [{}]\n", "missing field `name`"},
      {"schema_version = 1\ntarget = [['Show']]\n", "invalid length 2, expected struct Target with 5 elements"},
      {"schema_version = 1\ntarget = ['Show']\n", "invalid type: string \"Show\", expected struct Target"},
      {"schema_version = 1\ntemplate = [{ kind = 'Fader', address = '/a' }]\n",
       "unknown variant `Fader`, expected one of `fader`, `fader_raw`, `pot`, `pad`, `ch`, `fn`, `softkey`, "
       "`preset`"},
      {"schema_version = 1\ntemplate = [{ kind = 'pad', address = '/a', max = '1' }]\n",
       "invalid type: string \"1\", expected f32"},
      {"schema_version = 1\ntemplate = [{ kind = 'pad', address = '/a', addresses = { 'fader:1' = 1 } }]\n",
       "invalid type: integer `1`, expected a string"},
      {"schema_version = 1\nfeedback = [[true]]\n", "invalid length 1, expected struct Feedback with 7 elements"},
      {"schema_version = 1\nfeedback = [{ address = '/x', action = 'led', line = 300 }]\n",
       "invalid value: integer `300`, expected u8"},
      {"schema_version = 1\nbinding = [{ address = '/x' }]\n", "missing field `source`"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1' }]\n", "missing field `address`"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', adress = '/y' }]\n",
       "unknown field `adress`, expected one of `name`, `enabled`, `source`, `trigger`, `target`, `address`, "
       "`args`, `min`, `max`, `invert`, `deadband`, `rate_hz`, `value_type`, `curve`, `exponent`, `quantize`, "
       "`press_value`, `release_value`, `send_release`, `bipolar`, `detent_deadband`, `settle_ms`, "
       "`threshold_low`, `threshold_high`, `up_address`, `down_address`, `device`, `preset`"},
      {"schema_version = 1\nbinding = [{ source = 'Fader:1', address = '/x' }]\n", "source `Fader:1` is not a control"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', rate_hz = 60.0 }]\n",
       "invalid type: floating point `60.0`, expected u16"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', preset = 256 }]\n",
       "invalid value: integer `256`, expected u8"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', trigger = 5 }]\n",
       "wanted string or table"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', trigger = { press = {} } }]\n", "ok"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = 1979-05-27 }]\n",
       "invalid type: map, expected a string"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', args = ['value'] }]\n",
       "invalid type: unit variant, expected newtype variant"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', args = ['velocity'] }]\n",
       "unknown variant `velocity`, expected one of `const_int`, `const_float`, `const_string`, `const_bool`, "
       "`value`, `expr`"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', args = [{ const_int = 1, expr = 'x' }] }]\n",
       "wanted exactly 1 element, more than 1 element"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', args = [{}] }]\n",
       "wanted exactly 1 element, found 0 elements"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', args = [{ const_int = 2147483648 }] }]\n",
       "invalid value: integer `2147483648`, expected i32"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', args = [{ const_int = 1.5 }] }]\n",
       "invalid type: floating point `1.5`, expected i32"},
      {"schema_version = 1\nbinding = [{ source = 'fader:1', address = '/x', args = [5] }]\n", "wanted string or table"},
      {"schema_version = 1\nbinding = [['n', true, 'fader:1']]\n",
       "invalid length 5, expected struct Binding with 28 elements"},
      {"schema_version = 1\nbinding = ['x']\n", "invalid type: string \"x\", expected struct Binding"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.doc);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.message) << c.doc;
  }
  // Shows the conversions that are accepted: `fader:+1` means fader 1, and the integers given for
  // `min` and `const_float` become 1.0 and 2.0, while `const_int` stays an integer.
  auto arg_float = parse("schema_version = 1\nbinding = [{ source = 'fader:+1', address = '/x', min = 1, "
                         "args = [{ value = 'float' }, { const_int = 3 }, { const_float = 2 }] }]\n");
  ASSERT_TRUE(arg_float);
  const Binding& b = arg_float->binding[0];
  EXPECT_EQ(b.source, Source::fader(1));
  EXPECT_EQ(b.min, 1.0f);
  EXPECT_EQ(b.args, (std::vector<ArgSpec>{ArgSpec::value(ValueKind::Float), ArgSpec::const_int(3),
                                          ArgSpec::const_float(2.0f)}));
}

// JSON follows the same field rules with some differences. Surplus array elements are refused,
// where the TOML `output` array with a fifth value is accepted, and the reported length is then
// the full count: 5 for `output`, 29 for a binding of 28 fields. Null is accepted for `name`,
// `preset` and `line` but not for `device` or `args`, and an enum written as a map carries null
// where TOML has an empty table.
TEST(OscDocument, JsonReadingRules) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"schema_version":1,"output":["int7",true,30,false,99]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"schema_version":1,"target":[["Show"]]})", "invalid length 2, expected struct Target with 5 elements"},
      {R"({"schema_version":1,"target":[["Show","127.0.0.1",53000]]})", "ok"},
      {R"({"schema_version":1,"template":[{"kind":{"fader":null},"address":"/a"}]})", "ok"},
      {R"({"schema_version":1,"template":[{"kind":5,"address":"/a"}]})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"schema_version":1,"feedback":[{"address":"/x","action":"led","line":null}]})", "ok"},
      {R"({"schema_version":1,"feedback":[[true,"/x"]]})", "invalid length 2, expected struct Feedback with 7 elements"},
      {R"({"schema_version":1,"binding":[{"source":"fader:1","address":"/x","name":null,"preset":null}]})", "ok"},
      {R"({"schema_version":1,"binding":[{"source":"fader:1","address":"/x","device":null}]})",
       "invalid type: null, expected a string"},
      {R"({"schema_version":1,"binding":[{"source":"fader:1","address":"/x","args":[{"value":{"int7":null}}]}]})", "ok"},
      {R"({"schema_version":1,"binding":[{"source":"fader:1","address":"/x","args":[{}]}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"schema_version":1,"binding":[{"source":"fader:1","address":"/x","args":["value"]}]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"schema_version":1,"binding":[{"source":"fader:1","address":"/x","args":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"binding":[{"source":"fader:1","address":"/x","trigger":{"press":1}}]})",
       "invalid type: integer `1`, expected unit"},
      {R"({"schema_version":1,"binding":[[null,true,"fader:1","press","","/x",[],0,1,false,0,60,"float32","linear",1,0,1,0,true,false,0,250,0,1,"","","",null,7]]})",
       "invalid length 29, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto r = read_json_text(c.json);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.message) << c.json;
  }
}

// Bindings inside a preset file go through their own reader, which starts from an already parsed
// tree and not from text. Its errors therefore name the field, as in "in `trigger`", and give no
// line or column, and several cases differ from parse().
TEST(OscDocument, PresetFileBindings) {
  auto read = [](const std::string& value) {
    auto tree = encoding::parse_toml("binding = " + value + "\n");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
    // that returns a string. Each value passed in must be valid TOML, as the tree is used on the
    // next line.
    EXPECT_TRUE(tree) << value;
    auto r = read_preset_file_bindings_toml(*tree->find("binding"));
    return r ? std::string("ok") : r.error().text();
  };
  // An unquoted date is accepted as a string by this reader, while parse() refuses the same
  // binding with "invalid type: map, expected a string".
  EXPECT_EQ(read("[{ source = 'fader:1', address = 1979-05-27 }]"), "ok");
  EXPECT_EQ(read("[{ source = 'fader:1', address = '/x', trigger = 5 }]"),
            "invalid type: unit variant, expected string only\nin `trigger`\n");
  EXPECT_EQ(read("[{ source = 'fader:1', address = '/x', args = [5] }]"),
            "invalid type: unit variant, expected string only\nin `args`\n");
  // All 28 fields are given by position and one value more. The count of 29 in the message is the
  // length of the array.
  EXPECT_EQ(read("[['n', true, 'fader:1', 'press', '', '/x', [], 0, 1, false, 0, 60, 'float32', 'linear', 1, 0, 1, "
                 "0, true, false, 0, 250, 0, 1, '', '', '', 3, 'extra']]"),
            "invalid length 29, expected fewer elements in array\n");
  // A lone table is not taken as a list of one binding.
  EXPECT_EQ(read("{ source = 'fader:1', address = '/x' }"), "invalid type: map, expected a sequence\n");
  EXPECT_EQ(read("1979-05-27"), "invalid type: string \"1979-05-27\", expected a sequence\n");

  Binding b;
  b.source = Source::fader(2);
  b.address = "/x";
  b.deadband = 0.05f;
  encoding::Node root = encoding::Node::table();
  // The writer returns only the value for the key, so it needs a root table to hang under before
  // it can be printed.
  root.put("binding", write_preset_file_bindings_toml({b}));
  const std::string text = encoding::print_toml(root);
  EXPECT_NE(text.find("deadband = 0.05000000074505806\n"), std::string::npos) << text;
  // One " = " for each key written: 22 of the 28 fields. The six left out match the unset or empty
  // name, args, up_address, down_address, device and preset. A new field that is written by
  // default changes this number.
  EXPECT_EQ(count(text, " = "), 22u);
  auto tree = encoding::parse_toml(text);
  ASSERT_TRUE(tree);
  auto back = read_preset_file_bindings_toml(*tree->find("binding"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value(), std::vector<Binding>{b});
}

// Covers merging imported bindings into a set. An incoming binding replaces the existing ones with
// the same source and the same preset, where unset counts as a preset value of its own; the
// survivors keep their order and new ones go to the end. The two counts are bindings taken and
// bindings skipped.
TEST(OscDocument, MergePresetBindings) {
  auto bind = [](Source s, std::optional<std::uint8_t> preset, std::string address) {
    Binding b;
    b.source = s;
    b.preset = preset;
    b.address = std::move(address);
    return b;
  };
  MappingSet m;
  m.binding = {bind(Source::fader(1), 3, "/old3"), bind(Source::fader(2), std::nullopt, "/oldall"),
               bind(Source::fader(1), 4, "/old4")};
  std::vector<Binding> two_presets = {bind(Source::fader(1), 2, "/a"), bind(Source::fader(1), 5, "/b"),
                                      bind(Source::fader(2), std::nullopt, "/c")};

  MappingSet into3 = m;
  // The import targets preset 3, but the incoming list names presets 2 and 5, so those two are
  // skipped. The binding without a preset is taken and replaces "/oldall", the other one for fader
  // 2 with no preset, giving counts of 1 and 2.
  EXPECT_EQ(merge_preset_bindings(into3, two_presets, 3), (MergeCounts{1, 2}));
  EXPECT_EQ(into3.binding, (std::vector<Binding>{m.binding[0], m.binding[2], two_presets[2]}));

  MappingSet whole = m;
  // With no target preset all three are taken with their own numbers. Fader 1 for presets 3 and 4
  // stays, since the incoming ones for fader 1 belong to presets 2 and 5.
  EXPECT_EQ(merge_preset_bindings(whole, two_presets, std::nullopt), (MergeCounts{3, 0}));
  EXPECT_EQ(whole.binding, (std::vector<Binding>{m.binding[0], m.binding[2], two_presets[0], two_presets[1],
                                                 two_presets[2]}));

  MappingSet single = m;
  // Here the incoming list names just one preset, 7, and its binding is moved to the requested
  // preset 3, not skipped. It then replaces "/old3", which has the same source and preset.
  EXPECT_EQ(merge_preset_bindings(single, {bind(Source::fader(1), 7, "/new")}, 3), (MergeCounts{1, 0}));
  EXPECT_EQ(single.binding, (std::vector<Binding>{m.binding[1], m.binding[2], bind(Source::fader(1), 3, "/new")}));

  MappingSet unchanged = m;
  // An empty import leaves the set as it was; asking for preset 3 does not clear that preset
  // first.
  EXPECT_EQ(merge_preset_bindings(unchanged, {}, 3), (MergeCounts{0, 0}));
  EXPECT_EQ(unchanged, m);

  // A preset's bindings include those with no preset, as they apply everywhere: "/old3" and
  // "/oldall" are returned in list order, and "/old4" is not.
  EXPECT_EQ(bindings_for_preset(m, 3), (std::vector<Binding>{m.binding[0], m.binding[1]}));
}

}  // namespace

namespace {

// The brackets balance, so the text is well formed and only its depth can be at fault. The limit
// of 128 must stop the reader on the way down, before nesting this deep can exhaust the stack, and
// it must be reported instead of a complaint about the top-level array.
TEST(OscDocument, DeeplyNestedJsonIsRefusedNotFollowed) {
  auto r = korven::osc::read_json_text(std::string(20000, '[') + std::string(20000, ']'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the JSON text nests deeper than 128 levels");
}

}  // namespace
