// Records read from JSON values and written as compact JSON text and as values.
#include <gtest/gtest.h>

#include "encoding/json.hpp"
#include "encoding/json_tree.hpp"
#include "encoding_fixture.hpp"

using namespace korven::encoding;
using demo::Doc;

namespace {

std::string json_refusal(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  if (!v) return "syntax";
  auto r = read_json<Doc>(v.value());
  return r ? "ok" : r.error().message;
}

TEST(EncodingJson, Refusals) {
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
  auto r = read_value<U8>(Node::string("a\"b\\c\td\x01\xcc\x81"), kJson);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, R"(invalid type: string "a\"b\\c\td\u{1}\u{301}", expected u8)");
}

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
  t.put("f", Node::single(0.1f));
  t.put("d", Node::floating(0.1f));
  t.put("w", Node::single(3.0f));
  t.put("n", Node::floating(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(json_text(t), R"({"s":"\u001b\b\f\r\t/é","f":0.1,"d":0.10000000149011612,"w":3.0,"n":null})");
}

TEST(EncodingJson, WriteReadEqualInEveryEncoding) {
  const Doc d = sample();
  auto from_value = read_json<Doc>(to_json_value(d));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(from_value.value(), d);

  auto parsed = parse_json(to_json_text(d));
  ASSERT_TRUE(parsed);
  auto from_text = read_json<Doc>(parsed.value());
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(from_text.value(), d);

  for (const Policy* p : {&kConfigToml, &kMappingToml}) {
    auto from_toml = read_toml_text<Doc>(to_toml_text(d), *p);
    ASSERT_TRUE(from_toml) << from_toml.error().text();
    EXPECT_EQ(from_toml.value(), d);
  }
}

TEST(EncodingJson, ValueMembersInByteOrder) {
  nlohmann::json v = to_json_value(sample().device);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"held_keys", "midi_channel", "name"}));
}

}  // namespace

namespace {

std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

// The readers walk by recursion: nesting is bounded before the text is parsed.
TEST(EncodingJson, NestingIsBounded) {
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
}

// The parser stops at a NUL byte as at the end of the text; whatever follows must not be ignored.
TEST(EncodingJson, NulByteIsRefused) {
  using namespace std::string_literals;
  for (const std::string& text : {"123\0"s, "{}\0garbage"s, "[1]\0"s, "\0"s, "\"a\0b\""s, "{\"k\":\0 1}"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto json = parse_json(text);
    ASSERT_FALSE(json);
    EXPECT_NE(json.error().message.find("NUL byte"), std::string::npos) << json.error().message;
    EXPECT_FALSE(parse_json_tree(text));
  }
  EXPECT_TRUE(parse_json("\"a\\u0000b\""));
}

}  // namespace
