// Enumeration words in their string and one-entry forms, under the three dialects.
#include <gtest/gtest.h>

#include "encoding/json.hpp"
#include "encoding_fixture.hpp"

using namespace korven::encoding;
using demo::LocalPress;

namespace {

// TOML has no bare top-level value, so the text is wrapped as the value of a key v and that node
// is read under policy p. Success and refusal both come back as one string, so a table needs a
// single expected column per dialect.
std::string read_toml_word(std::string_view value, const Policy& p) {
  auto tree = parse_toml("v = " + std::string(value) + "\n");
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a string.
  EXPECT_TRUE(tree) << value;
  if (!tree) return "syntax";
  // A document that parsed has the key v, so the result of find is dereferenced unchecked.
  auto r = read_value<Word<LocalPress>>(*tree->find("v"), p);
  return r ? std::string(word(r.value())) : r.error().message;
}

// JSON allows a bare value, so nothing is wrapped here. from_json turns the parsed value into the
// node that read_value takes.
std::string read_json_word(std::string_view value) {
  auto v = parse_json(value);
  EXPECT_TRUE(v) << value;
  if (!v) return "syntax";
  auto r = read_value<Word<LocalPress>>(from_json(v.value()), kJson);
  return r ? std::string(word(r.value())) : r.error().message;
}

TEST(EncodingWords, TomlForms) {
  // The config column is for kConfigToml, mapping for kMappingToml. They differ in the last five
  // rows only, where the value is neither a string nor a table. The word is checked before its
  // payload: `{ Hold = 1 }` reports the unknown variant, not the integer.
  struct Case {
    const char* value;
    const char* config;
    const char* mapping;
  } cases[] = {
      {"'hold'", "hold", "hold"},
      {"{ hold = {} }", "hold", "hold"},
      {"{ hold = [] }", "hold", "hold"},
      {"'Hold'", "unknown variant `Hold`, expected one of `flash`, `hold`, `off`",
       "unknown variant `Hold`, expected one of `flash`, `hold`, `off`"},
      {"''", "unknown variant ``, expected one of `flash`, `hold`, `off`",
       "unknown variant ``, expected one of `flash`, `hold`, `off`"},
      {"{ Hold = 1 }", "unknown variant `Hold`, expected one of `flash`, `hold`, `off`",
       "unknown variant `Hold`, expected one of `flash`, `hold`, `off`"},
      {"{ hold = 1 }", "expected table, found integer", "expected table, found integer"},
      {"{ hold = 'x' }", "expected table, found string", "expected table, found string"},
      {"{ hold = 1.5 }", "expected table, found float", "expected table, found float"},
      {"{ hold = true }", "expected table, found boolean", "expected table, found boolean"},
      {"{ hold = 1979-05-27 }", "expected table, found datetime", "expected table, found datetime"},
      {"{ hold = { a = 1 } }", "expected empty table", "expected empty table"},
      {"{ hold = [1] }", "expected empty array", "expected empty array"},
      {"{}", "wanted exactly 1 element, found 0 elements", "wanted exactly 1 element, found 0 elements"},
      {"{ hold = {}, off = {} }", "wanted exactly 1 element, more than 1 element",
       "wanted exactly 1 element, more than 1 element"},
      {"7", "invalid type: unit variant, expected string only", "wanted string or table"},
      {"true", "invalid type: unit variant, expected string only", "wanted string or table"},
      {"1.5", "invalid type: unit variant, expected string only", "wanted string or table"},
      {"1979-05-27", "invalid type: unit variant, expected string only", "wanted string or table"},
      {"['hold']", "invalid type: unit variant, expected string only", "wanted string or table"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_toml_word(c.value, kConfigToml), c.config) << c.value;
    EXPECT_EQ(read_toml_word(c.value, kMappingToml), c.mapping) << c.value;
  }
}

TEST(EncodingWords, JsonForms) {
  // In JSON the payload of the one-entry form must be null. An empty map is refused here although
  // TOML accepts an empty table or array.
  struct Case {
    const char* value;
    const char* result;
  } cases[] = {
      {R"("off")", "off"},
      {R"({"off":null})", "off"},
      {R"({"off":1})", "invalid type: integer `1`, expected unit"},
      {R"({"off":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"off":null,"hold":null})", "invalid value: map, expected map with a single key"},
      {R"({"Off":null})", "unknown variant `Off`, expected one of `flash`, `hold`, `off`"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["off"])", "invalid type: sequence, expected string or map"},
      {R"(1.0)", "invalid type: floating point `1.0`, expected string or map"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_json_word(c.value), c.result) << c.value;
}

TEST(EncodingWords, TwoWordListAndLookups) {
  // The node is built directly, with no parser involved. A list of two words is joined with "or",
  // while the three words of LocalPress are listed after "one of".
  auto r = read_value<Word<demo::HeldKeys>>(Node::string("hold"), kConfigToml);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unknown variant `hold`, expected `keep` or `follow`");
  EXPECT_EQ(word(LocalPress::Off), "off");
  EXPECT_EQ(from_word<LocalPress>("hold"), LocalPress::Hold);
  // The lookup is case-sensitive and answers an unknown word with nullopt.
  EXPECT_EQ(from_word<LocalPress>("HOLD"), std::nullopt);
}

}  // namespace
