// The file name a firmware image from the page is handed on under: never a folder, never a way out of one.
#include <gtest/gtest.h>

#include "firmware/firmware_commands.hpp"

namespace korven::app::commands {
namespace {

TEST(FirmwareImageName, OnlyTheLastComponentOrTheDefault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"korven-2.1.uf2", "korven-2.1.uf2"},
      {"/home/me/Downloads/korven-2.1.uf2", "korven-2.1.uf2"},
      {"../../etc/korven.uf2", "korven.uf2"},
      {"", "firmware.uf2"},
      {"images/", "firmware.uf2"},
      {"..", "firmware.uf2"},
      {"a/..", "firmware.uf2"},
      {".", "firmware.uf2"},
  };
  for (const auto& [given, handed] : cases) EXPECT_EQ(firmware_image_name(given), handed) << given;
}

}  // namespace
}  // namespace korven::app::commands
