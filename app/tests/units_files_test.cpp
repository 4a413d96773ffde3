// The LED budget a connection reports, and text files replaced whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_process.hpp"
#include "config/factory_default.hpp"
#include "files/text_file.hpp"
#include "units/connection.hpp"

namespace korven::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LedBudgetRule, NeedsTheStoredDocumentAndBothStatusFields) {
  config::Config stored = config::factory_default();
  stored.led.current_budget_ma = 900;
  auto status = [](std::optional<std::uint8_t> cc, std::optional<std::uint16_t> ma) {
    DeviceStatus s;
    s.usb_cc = cc;
    s.led_budget_ma = ma;
    return s;
  };
  struct Case {
    const char* what;
    bool known;
    DeviceStatus status;
    std::optional<LedBudget> budget;
  };
  const std::vector<Case> cases = {
      {"default USB", true, status(1, 400), LedBudget{900, 1, 500, 400}},
      {"1.5 A", true, status(2, 900), LedBudget{900, 2, 1500, 900}},
      {"3 A", true, status(3, 900), LedBudget{900, 3, 3000, 900}},
      {"no USB-C current", true, status(0, 100), LedBudget{900, 0, 0, 100}},
      {"an unknown current", true, status(7, 100), LedBudget{900, 7, 0, 100}},
      {"a short status answer", true, status(std::nullopt, std::nullopt), std::nullopt},
      {"no effective budget", true, status(2, std::nullopt), std::nullopt},
      {"the stored document unknown", false, status(2, 900), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(led_budget_of(c.known ? std::optional(stored) : std::nullopt, c.status), c.budget) << c.what;
  }
}

TEST(WriteText, MakesTheFoldersAndReplacesTheFileWhole) {
  apptest::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "a" / "b" / "devices.toml";
  ASSERT_TRUE(files::write_text(file, "one\n"));
  EXPECT_EQ(slurp(file), "one\n");
  ASSERT_TRUE(files::write_text(file, "two\n"));
  EXPECT_EQ(slurp(file), "two\n");
  EXPECT_FALSE(fs::exists(file.string() + ".partial"));
}

TEST(WriteText, AFailedWriteLeavesTheOldFileAndNoPartial) {
  apptest::TempDir dir;
  // A folder where the file should go: the rename fails after the text was written.
  const fs::path taken = fs::path(dir.path()) / "taken";
  fs::create_directories(taken / "inside");
  auto r = files::write_text(taken, "text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().view().code, "file_is_folder");
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  EXPECT_FALSE(fs::exists(taken.string() + ".partial"));

  // A file where a folder should be.
  std::ofstream(fs::path(dir.path()) / "plain") << "x";
  r = files::write_text(fs::path(dir.path()) / "plain" / "sub" / "f.toml", "text");
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(fs::path(dir.path()) / "plain"), "x");
}

}  // namespace
}  // namespace korven::app
