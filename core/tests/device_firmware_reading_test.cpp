/*
 * Checks the helpers that judge a configuration document the way the unit's firmware does. One
 * removes a setting from the text before it is read; the others parse the text and turn a read
 * error into a line number and a rule code.
 */
#include <gtest/gtest.h>

#include "device/firmware_reading.hpp"

namespace korven {
namespace {

TEST(DeviceFirmwareReading, DropsOnlyABooleanShowValues) {
  const std::string with_flag = "schema_version = 1\n\n[oled]\nshow_values = true\ncontrast = 3\n";
  const std::string stripped = without_show_values(with_flag);
  EXPECT_EQ(stripped.find("show_values"), std::string::npos);
  EXPECT_NE(stripped.find("contrast = 3"), std::string::npos);
  EXPECT_NE(stripped.find("schema_version = 1"), std::string::npos);

  // These must come back unchanged, character for character: a value that is not a boolean, the
  // key outside its table, oled as a number instead of a table, and a text that does not parse.
  for (const std::string& text : {
           std::string("schema_version = 1\n[oled]\nshow_values = 3\n"),
           std::string("schema_version = 1\nshow_values = true\n"),
           std::string("schema_version = 1\noled = 4\n"),
           std::string("schema_version = = 1\n[oled]\nshow_values = true\n"),
       })
    EXPECT_EQ(without_show_values(text), text);
}

TEST(DeviceFirmwareReading, ClassifiesReadErrors) {
  using config::ConfigError;
  // A missing and an unsupported schema version share E01, and none of these three errors has a
  // position, so the line is 0.
  EXPECT_EQ(classify_parse_error(ConfigError::missing()), (DocumentRefusal{0, "E01"}));
  EXPECT_EQ(classify_parse_error(ConfigError::unsupported(2)), (DocumentRefusal{0, "E01"}));
  EXPECT_EQ(classify_parse_error(ConfigError::serialize("x\n")), (DocumentRefusal{0, "E02"}));
  // The rule follows what was refused, not words that happen to stand in the message.
  const struct {
    const char* text;
    DocumentRefusal refusal;
  } cases[] = {
      // Record reads of config.toml keep no positions: line 0. Syntax errors have one.
      {"schema_version = 1\n[device]\nbogus = 1\n", {0, "E03"}},
      {"schema_version = 1\n[device]\nheld_keys = \"Keep\"\n", {0, "E04"}},
      {"schema_version = 1\n[device]\nheld_keys = \"unknown field\"\n", {0, "E04"}},
      {"schema_version = 1\n[device]\n\"unknown variant\" = 1\n", {0, "E03"}},
      {"schema_version = 1\n\n\na = = 1\n", {4, "E02"}},
      {"schema_version = 1\n[device]\nmidi_channel = \"1\"\n", {0, "E02"}},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"fn:1\"\nmode = \"shift\"\n", {0, "E04"}},
      {"schema_version = 1\nled.brightness = 40\n", {0, "E02"}},
  };
  for (const auto& c : cases) {
    // Each text must fail to parse before its error can be classified. The quoted phrases sit
    // where they could mislead a search of the message: as a value, "unknown field" still gives
    // E04, and as a key, "unknown variant" still gives E03.
    auto read = parse_like_firmware(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(classify_parse_error(read.error()), c.refusal) << c.text << read.error().text();
  }
}

}  // namespace
}  // namespace korven
