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

}  // namespace
}  // namespace korven
