// Records read from JSON values and written as compact JSON text and as values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "encoding/json.hpp"
#include "encoding/json_tree.hpp"
#include "encoding/text_forms.hpp"
#include "encoding_fixture.hpp"

using namespace korven::encoding;
using demo::Doc;

namespace {

// Each case must be well-formed JSON, so a parse failure fails the test as well as returning
// "syntax". The messages compared are therefore those of read_json on Doc, not of the parser.
std::string json_refusal(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  if (!v) return "syntax";
  auto r = read_json<Doc>(v.value());
  return r ? "ok" : r.error().message;
}

TEST(EncodingJson, Refusals) {
  // An array stands for a record by position. An empty one does for Device and Led, whose fields
  // can all be absent, but not for Doc, whose first field is required. Null is taken by the
  // optionals cc and press and refused by defaulted fields such as curve: a default covers
  // absence, not null. Numbers convert one way, so gain accepts the integer 2 while midi_channel
  // refuses 1.0. In the case with two bad values, device is reported although led stands first in
  // the text, since "device" sorts before "led".
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({})", "missing field `schema_version`"},
      {R"([])", "invalid length 0, expected struct Doc with 4 elements"},
      {R"([1,{},{},[],5])", "invalid length 5, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct Doc"},
      {R"({"schema_version":1,"device":null})", "invalid type: null, expected struct Device"},
      {R"({"schema_version":1,"Device":{}})",
       "unknown field `Device`, expected one of `schema_version`, `device`, `led`, `fader`"},
      // Members are walked in byte order of their names, whatever the text's order.
      {R"({"schema_version":1,"led":{"demo":1},"device":{"midi_channel":256}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"schema_version":1,"device":{"midi_channel":1.0}})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"schema_version":1,"device":{"midi_channel":"1"}})", "invalid type: string \"1\", expected u8"},
      {R"({"schema_version":1,"device":{"midi_channel":-1}})", "invalid value: integer `-1`, expected u8"},
      {R"({"schema_version":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {R"({"schema_version":1,"fader":null})", "invalid type: null, expected a sequence"},
      {R"({"schema_version":1,"fader":[{"index":1,"curve":null}]})", "invalid type: null, expected i32"},
      {R"({"schema_version":1,"fader":[{"index":1,"gain":"x"}]})", "invalid type: string \"x\", expected f32"},
      {R"({"schema_version":1,"device":{"name":"a\"\\\n\u0001"}})", "ok"},
      {R"({"schema_version":1,"device":{"name":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"schema_version":1,"device":[],"led":[]})", "ok"},
      {R"({"schema_version":1,"fader":[{"index":1,"cc":null,"press":null,"gain":2}]})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_refusal(c.json), c.message) << c.json;
}

TEST(EncodingJson, StringDescriptionEscapes) {
  // The last two bytes, 0xcc 0x81, are the UTF-8 form of U+0301, a combining mark, which would
  // otherwise merge with the character before it in the message.
  auto r = read_value<U8>(Node::string("a\"b\\c\td\x01\xcc\x81"), kJson);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, R"(invalid type: string "a\"b\\c\td\u{1}\u{301}", expected u8)");
}

// Encodes by magnitude alone and does not reject surrogates, which the range tests need: 0xD800
// becomes the bytes ED A0 80. For 0x301 the two-byte branch gives 0xC0 | 0x0C = 0xCC and 0x80 |
// 0x01 = 0x81.
std::string utf8(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Invisible characters and combining marks are shown by their code point from the first to the last of each
// range; their neighbours outside the ranges stay as they are.
TEST(EncodingJson, StringDescriptionRangeEdges) {
  // Mostly first and last members of ranges, such as 0x0300 and 0x036F. 0x0E31 is a range of its
  // own.
  const std::uint32_t shown_by_number[] = {
      0x01,    0x1F,    0x7F,    0x9F,    0xAD,    0x0300,  0x036F,  0x0483,  0x0489,  0x0591,  0x05BD,
      0x0610,  0x061A,  0x064B,  0x065F,  0x0E31,  0x0E34,  0x0E3A,  0x1AB0,  0x1AFF,  0x1DC0,  0x1DFF,
      0x200B,  0x200C,  0x200D,  0x200F,  0x2028,  0x202E,  0x2060,  0x206F,  0x20D0,  0x20FF,  0x302A,
      0x302F,  0x3099,  0x309A,  0xD800,  0xDFFF,  0xE000,  0xF8FF,  0xFE00,  0xFE0F,  0xFE20,  0xFE2F,
      0xFEFF,  0xFFF0,  0xFFFB,  0xFFFE,  0xFFFF,  0x1FFFE, 0xE0000, 0xE007F, 0xE0100, 0xE01EF, 0xF0000,
      0x10FFFD};
  // The code points just outside those ranges: 0x02FF and 0x0370 enclose 0x0300 to 0x036F, and
  // 0x0E32 and 0x0E33 fill the gap between 0x0E31 and 0x0E34. Moving a boundary by one makes one
  // of the two lists fail.
  const std::uint32_t shown_as_is[] = {0x20,   0x7E,   0xA0,   0xAC,   0xAE,   0x02FF, 0x0370, 0x0482, 0x048A,
                                       0x0590, 0x05BE, 0x060F, 0x061B, 0x064A, 0x0660, 0x0E30, 0x0E32, 0x0E33,
                                       0x0E3B, 0x1AAF, 0x1B00, 0x1DBF, 0x1E00, 0x200A, 0x2010, 0x2027, 0x202F,
                                       0x205F, 0x2070, 0x20CF, 0x2100, 0x3029, 0x3030, 0x3098, 0x309B, 0xD7FF,
                                       0xF900, 0xFDFF, 0xFE10, 0xFE1F, 0xFE30, 0xFEFE, 0xFF00, 0xFFEF, 0xFFFC,
                                       0x1F3B9, 0xDFFFD, 0xE0080, 0xE00FF, 0xE01F0, 0xEFFFD};
  char number[16];
  for (std::uint32_t cp : shown_by_number) {
    std::snprintf(number, sizeof number, "%x", static_cast<unsigned>(cp));
    EXPECT_EQ(debug_string(utf8(cp)), std::string("\"\\u{") + number + "}\"") << number;
  }
  for (std::uint32_t cp : shown_as_is) {
    std::snprintf(number, sizeof number, "%x", static_cast<unsigned>(cp));
    EXPECT_EQ(debug_string(utf8(cp)), "\"" + utf8(cp) + "\"") << number;
  }
}

// A malformed or cut sequence counts as one character per byte, each shown as the byte it is.
TEST(EncodingJson, StringDescriptionOfMalformedText) {
  // A stray byte is judged like the code point of the same value. 0x80, 0x82, 0x8e and 0x9f lie in
  // the control range ending at 0x9F and are shown by number; 0xc3, 0xe2, 0xf0 and 0xff lie above
  // it and go out as raw bytes. So the cut sequence e2 82 gives one raw byte and one number, with
  // length 2. The last case is well formed: its 2 + 3 + 4 bytes count as three characters.
  struct Case {
    std::string text;
    std::string shown;
    std::size_t length;
  } cases[] = {
      {"\x80", "\"\\u{80}\"", 1},
      {"a\xff\xc3(", "\"a\xff\xc3(\"", 4},
      {"\xe2\x82", "\"\xe2\\u{82}\"", 2},
      {"\xf0\x9f\x8e", "\"\xf0\\u{9f}\\u{8e}\"", 3},
      {"\xe2\x82(", "\"\xe2\\u{82}(\"", 3},
      {"é€🎹", "\"é€🎹\"", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_string(c.text), c.shown) << c.shown;
    EXPECT_EQ(utf8_length(c.text), c.length) << c.shown;
  }
}

TEST(EncodingJson, NameLists) {
  using Names = std::vector<std::string_view>;
  // The wording depends on the count: a lone name, two joined by "or", and from three on a list
  // after "one of". Unknown field refusals use the same forms.
  EXPECT_EQ(name_list(Names{"a"}), "`a`");
  EXPECT_EQ(name_list(Names{"a", "b"}), "`a` or `b`");
  EXPECT_EQ(name_list(Names{"a", "b", "c"}), "one of `a`, `b`, `c`");
}

// Holds values that a careless round trip would lose: quotes and a newline in the name, an empty
// color, cc set to 0 instead of left empty, the lowest i32, the highest u32, and 0.1f, which has
// no exact binary form. The second fader is default constructed, so its omitted fields must come
// back from the descriptor.
Doc sample() {
  Doc d;
  d.schema_version = 1;
  d.device.name = "Stage \"A\"\n";
  d.device.held_keys = demo::HeldKeys::Follow;
  d.led.demo = true;
  d.led.palette = {{1, "#ff0000"}, {2, ""}};
  demo::Fader f;
  f.index = 3;
  f.cc = 0;
  f.curve = INT32_MIN;
  f.hold_ms = 4294967295u;
  f.gain = 0.1f;
  f.press = demo::LocalPress::Off;
  d.fader = {f, demo::Fader{}};
  return d;
}

TEST(EncodingJson, CompactTextInDeclarationOrder) {
  // The first fader shows cc, hold_ms and press because they are set; the second leaves out those
  // three. Its gain is written as 1.0, keeping the fraction, and held_keys appears because Follow
  // is not its default.
  EXPECT_EQ(to_json_text(sample()),
            R"({"schema_version":1,"device":{"name":"Stage \"A\"\n","midi_channel":1,"held_keys":"follow"},)"
            R"("led":{"brightness":60,"idle_brightness":60,"local_press":"flash","demo":true,)"
            R"("palette":[{"index":1,"color":"#ff0000"},{"index":2,"color":""}]},)"
            R"("fader":[{"index":3,"cc":0,"curve":-2147483648,"raw_min":0,"hold_ms":4294967295,"press":"off",)"
            R"("gain":0.1},{"index":0,"curve":0,"raw_min":0,"gain":1.0}]})");
}

TEST(EncodingJson, TextEscapesAndFloats) {
  Node t = Node::table();
  t.put("s", Node::string("\x1b\b\f\r\t/é"));
  // A single prints the shortest digits that identify the float, 0.1. The same number widened to
  // double in the next line needs 0.10000000149011612, so a float member has to be stored as a
  // single to stay short.
  t.put("f", Node::single(0.1f));
  t.put("d", Node::floating(0.1f));
  t.put("w", Node::single(3.0f));
  // JSON has no spelling for infinity, so null is written in its place.
  t.put("n", Node::floating(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(json_text(t), R"({"s":"\u001b\b\f\r\t/é","f":0.1,"d":0.10000000149011612,"w":3.0,"n":null})");
  // DEL goes out as it is (the TOML printer escapes it for the unit), quotes and backslashes escaped.
  EXPECT_EQ(json_text(Node::string("\x7f\"\\\x1f")), "\"\x7f\\\"\\\\\\u001f\"");
}

TEST(EncodingJson, WriteReadEqualInEveryEncoding) {
  const Doc d = sample();
  auto from_value = read_json<Doc>(to_json_value(d));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(from_value.value(), d);

  auto parsed = parse_json(to_json_text(d));
  ASSERT_TRUE(parsed);
  // The gain was written as 0.1, is parsed as a double and must narrow to exactly 0.1f for the
  // equality below to hold.
  auto from_text = read_json<Doc>(parsed.value());
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(from_text.value(), d);

  // The same TOML text has to be readable under both policies, which differ in how they report
  // refusals and in some leniencies.
  for (const Policy* p : {&kConfigToml, &kMappingToml}) {
    auto from_toml = read_toml_text<Doc>(to_toml_text(d), *p);
    ASSERT_TRUE(from_toml) << from_toml.error().text();
    EXPECT_EQ(from_toml.value(), d);
  }
}

TEST(EncodingJson, ValueMembersInByteOrder) {
  // nlohmann::json keeps object members in a sorted map, so name comes last here although the
  // descriptor and the compact text put it first. Reading from such a value meets the members in
  // this order too, which decides the refusal reported when several are wrong.
  nlohmann::json v = to_json_value(sample().device);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"held_keys", "midi_channel", "name"}));
}

}  // namespace

namespace {

// Repeated braces without keys are not valid JSON beyond one level, so the tests below build deep
// objects that have to be well formed in a loop.
std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

// The readers walk by recursion: nesting is bounded before the text is parsed.
TEST(EncodingJson, NestingIsBounded) {
  // 128 levels is the last depth accepted; one more is refused with the limit named in the
  // message.
  EXPECT_TRUE(parse_json(nested(128, '[', ']')));
  auto deep = parse_json(nested(129, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "the JSON text nests deeper than 128 levels");
  EXPECT_FALSE(parse_json(nested(20000, '[', ']')));
  std::string objects;
  for (int i = 0; i < 129; i++) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(parse_json(objects));
  // Brackets inside strings are text, also after an escaped quote.
  EXPECT_TRUE(parse_json("[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]"));
  // A million levels in a request body: refused before the parser or the tree walk sees it.
  EXPECT_FALSE(parse_json(nested(1'000'000, '[', ']')));
  EXPECT_FALSE(parse_json_tree(nested(1'000'000, '[', ']')));
  EXPECT_FALSE(parse_json(nested(1'000'000, '{', '}')));
  // The tree reader (records of any shape) stops at 64 levels, arrays and objects alike.
  std::string objects64;
  // 63 objects around one array make 64 levels, which shows that both kinds count towards a single
  // limit.
  for (int i = 0; i < 63; i++) objects64 += "{\"a\":";
  objects64 += "[1]" + std::string(63, '}');
  EXPECT_TRUE(parse_json_tree(objects64));
  EXPECT_TRUE(parse_json_tree(nested(64, '[', ']')));
  // One level too many by arrays alone, then by wrapping the accepted text in one more object.
  for (const std::string& text : {nested(65, '[', ']'), "{\"a\":" + objects64 + "}"}) {
    auto tree = parse_json_tree(text);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message, "nesting deeper than 64 levels");
  }
}

// The parser stops at a NUL byte as at the end of the text; whatever follows must not be ignored.
TEST(EncodingJson, NulByteIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL, where a plain character pointer would end the
  // string. Offsets count bytes from 0: in the text holding a quote, a and the NUL, the NUL is at
  // 2, inside a string literal, and it is refused there as well.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"123\0"s, 3}, {"{}\0garbage"s, 2}, {"[1]\0"s, 3}, {"\0"s, 0}, {"\"a\0b\""s, 2}, {"{\"k\":\0 1}"s, 5}};
  for (const auto& [text, at] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto json = parse_json(text);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message, "the text is not valid JSON: a NUL byte at offset " + std::to_string(at));
    // The span covers the one byte.
    EXPECT_EQ(json.error().span.begin, at);
    EXPECT_EQ(json.error().span.end, at + 1);
    auto tree = parse_json_tree(text);
    ASSERT_FALSE(tree);
    // Both entry points must report the same message and span, so a caller can switch between them
    // without losing the position.
    EXPECT_EQ(tree.error().message, json.error().message);
    EXPECT_EQ(tree.error().span.begin, at);
    EXPECT_EQ(tree.error().span.end, at + 1);
  }
  // The escape consists of six ordinary characters in the text, so a NUL inside a value can still
  // be expressed.
  EXPECT_TRUE(parse_json("\"a\\u0000b\""));
}

}  // namespace
