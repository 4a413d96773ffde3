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
  EXPECT_EQ(classify_parse_error(ConfigError::missing()), (DocumentRefusal{0, "E01"}));
  EXPECT_EQ(classify_parse_error(ConfigError::unsupported(2)), (DocumentRefusal{0, "E01"}));
  EXPECT_EQ(classify_parse_error(ConfigError::serialize("x\n")), (DocumentRefusal{0, "E02"}));
  EXPECT_EQ(classify_parse_error(ConfigError::parse(
                "TOML parse error at line 7, column 3\n  |\n7 | a = \n  |    ^\nunknown field `a`\n")),
            (DocumentRefusal{7, "E03"}));
  EXPECT_EQ(
      classify_parse_error(ConfigError::parse("TOML parse error at line 12, column 1\nexpected a value\n")),
      (DocumentRefusal{12, "E02"}));
  EXPECT_EQ(classify_parse_error(ConfigError::parse_message("shift needs shift_preset")),
            (DocumentRefusal{0, "E04"}));
  EXPECT_EQ(classify_parse_error(ConfigError::parse_message("unknown variant `x`")),
            (DocumentRefusal{0, "E04"}));
  EXPECT_EQ(classify_parse_error(ConfigError::parse_message("unknown field `bogus`")),
            (DocumentRefusal{0, "E03"}));
}

}  // namespace
}  // namespace korven
