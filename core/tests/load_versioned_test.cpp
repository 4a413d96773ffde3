/*
 * Runs small TOML texts through the functions that judge a configuration and pins their exact
 * answers and wording: version and NUL faults, dotted keys, presets file or whole configuration,
 * and the size limit. Most tables pair a text with an answer, where nullopt stands for nothing
 * found or nothing to say. The last test writes a presets file and hands the text back to the
 * recognisers, so writer and recognisers have to agree.
 */
#include <gtest/gtest.h>

#include "config/preset_document.hpp"
#include "config/versioned.hpp"

namespace korven::config {
namespace {

using namespace std::string_literals;

// A NUL in a string is reported ahead of both version faults, wherever it stands. A schema_version
// that is a string or a float counts as missing, while the integers 2 and -1 count as unsupported.
TEST(VersionedValue, FaultsInTheirOrder) {
  struct Case {
    std::string text;
    std::string error;  // ConfigError::text()
    std::string debug;
  };
  const std::string nul_message =
      "config.toml could not be parsed: a string holds a NUL (\\u0000), which the device cannot keep (E02)\n";
  // The doubled backslash puts the TOML escape into the document, not a NUL byte, so the NUL first
  // appears when the parser expands the string.
  const Case cases[] = {
      {"", "config.toml has no schema_version", "MissingVersion"},
      {"schema_version = \"1\"\n", "config.toml has no schema_version", "MissingVersion"},
      {"schema_version = 1.0\n", "config.toml has no schema_version", "MissingVersion"},
      {"schema_version = 2\n", "schema_version 2 is not supported (expected 1)",
       "UnsupportedVersion { found: 2, expected: 1 }"},
      {"schema_version = -1\n", "schema_version -1 is not supported (expected 1)",
       "UnsupportedVersion { found: -1, expected: 1 }"},
      {"schema_version = 1\n[device]\nname = \"a\\u0000b\"\n", nul_message, "Parse"},
      {"\"k\\u0000\" = 1\n", nul_message, "Parse"},  // in a key, and before the missing version
      {"schema_version = 2\nx = [\"\\u0000\"]\n", nul_message, "Parse"},
      {"schema_version = 1\nname = \n",
       "config.toml could not be parsed: TOML parse error at line 2, column 8\n", "Parse"},
  };
  for (const Case& c : cases) {
    auto read = versioned_value(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    // Behind the position the wording is the TOML parser's, so just the start is compared.
    // nul_message ends in a newline too, but it is compared whole.
    if (c.error.ends_with("\n") && c.error.starts_with("config.toml could not be parsed: TOML")) {
      EXPECT_TRUE(read.error().text().starts_with(c.error)) << read.error().text();
    } else {
      EXPECT_EQ(read.error().text(), c.error) << c.text;
    }
    EXPECT_EQ(read.error().debug(), c.debug) << c.text;
  }
  EXPECT_EQ(std::string_view("a string holds a NUL (\\u0000), which the device cannot keep (E02)").size(), 65u);

  auto ok = versioned_value("schema_version = 1\n[led]\nbrightness = 40\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->entries().size(), 2u);
}

// A line counts when a dot stands in the key before an equals sign, so "f = 1.5", a [preset.key]
// header and a bare "a.b" do not. Quotes around the key make no difference, and the inside of an
// inline table is not searched.
TEST(DottedKeyLine, Table) {
  struct Case {
    std::string text;
    std::optional<std::size_t> line;
  };
  const Case cases[] = {
      {"schema_version = 1\n\nled.brightness = 40\n", 3},
      {"schema_version = 1\r\n\r\nled.brightness = 40\r\n", 3},
      {"[led]\n# a.b = 1\n   # c.d = 2\n[preset.key]\nname = \"a.b\"\nf = 1.5\n", std::nullopt},
      {"\"a.b\" = 1\n", 1},
      {"x = {a.b = 1}\n", std::nullopt},
      {"x = 1\n \t a . b = 2", 2},
      {"\xE3\x80\x80#c.d = 1\n", std::nullopt},
      {"a.b\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dotted_key_line(c.text), c.line) << c.text;
}

TEST(PresetDocument, Recognisers) {
  struct Case {
    std::string text;
    // 0 is an answer of its own: with a binding key present, an empty preset list is still a
    // presets file. Without that key one preset is recognised, but none or three are not.
    std::optional<std::size_t> presets;
    // nullopt has two meanings here: the text holds a single preset, or it does not parse. Alone
    // it does not tell a caller that the text can be loaded.
    std::optional<std::string> refusal;
  };
  const std::string whole = "This is a file of the whole configuration. Load it under Whole configuration.";
  auto holds = [](int n) { return "This file holds " + std::to_string(n) + " presets. Load it under All presets."; };
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBFschema_version = 1\n[[preset]]\nname = \"A\"\n", 1, std::nullopt},
      {"schema_version = 1\n[[preset]]\n[[preset]]\n[[preset]]\n", std::nullopt, holds(3)},
      {"schema_version = 1\nbinding = []\n[[preset]]\n[[preset]]\n[[preset]]\n", 3, holds(3)},
      {"preset = []\nbinding = []\n", 0, holds(0)},
      {"preset = []\n", std::nullopt, holds(0)},
      {"schema_version = 1\n", std::nullopt, holds(0)},
      {"schema_version = 1\n[device]\nname = \"x\"\n[[preset]]\n", std::nullopt, whole},
      {"preset = 5\n", std::nullopt, holds(0)},
      {"[[preset]\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preset_document(c.text), c.presets) << c.text;
    EXPECT_EQ(preset_slot_refusal(c.text), c.refusal) << c.text;
  }
}

// The limit is the capacity less 1024 bytes, and reaching it exactly is allowed: 6024 leaves 5000,
// so 5000 bytes pass and 5001 do not.
TEST(SizeIssue, Table) {
  EXPECT_FALSE(size_issue(1'000'000, 0));
  EXPECT_FALSE(size_issue(0, 1000));
  auto small = size_issue(1, 1000);
  ASSERT_TRUE(small);
  // 1000 less 1024 would fall below zero; the limit stops at 0, so one byte is already too much.
  EXPECT_EQ(*small, Issue::make("H02", "",
                                "The settings come to 1 bytes; the device keeps 1000, of which 1024 stay free for its "
                                "own calibration and panel changes, so at most 0. Remove extra messages, key colours "
                                "or feedback rules, or reset presets you do not use."));
  EXPECT_FALSE(size_issue(5000, 1024 + 5000));
  auto over = size_issue(5001, 1024 + 5000);
  ASSERT_TRUE(over);
  EXPECT_NE(over->message.find("come to 5001 bytes; the device keeps 6024,"), std::string::npos);
  EXPECT_NE(over->message.find("so at most 5000."), std::string::npos);
}

}  // namespace
}  // namespace korven::config

#include "config/config_text.hpp"
#include "config/factory_default.hpp"

namespace korven::config {
namespace {

TEST(PresetsDocument, CompactsPresetsAndLeavesOutEmptyBindings) {
  const Config factory = factory_default();
  PresetFile file{.schema_version = 1, .preset = {factory.preset[0]}};
  auto text = presets_document_to_toml(file, file.preset);
  ASSERT_TRUE(text.ok());
  // schema_version has to come before the first table header, since TOML would otherwise count it
  // as a key of that table.
  EXPECT_TRUE(text->starts_with("schema_version = 1\n\n[[preset]]\nname = \"Basic\"\n\n[[preset.fader]]\nindex = 1\n"
                                "pickup = \"pickup\"\n"))
      << text.value();
  EXPECT_EQ(text->find("binding"), std::string::npos);
  EXPECT_EQ(text->find("enabled"), std::string::npos);
  EXPECT_EQ(preset_document(text.value()), 1u);
  EXPECT_FALSE(preset_slot_refusal(text.value()));
}

}  // namespace
}  // namespace korven::config
