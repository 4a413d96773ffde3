// The LED budget a connection reports, and text files replaced whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  // Looks one level deep only. The directory iterator gives no fixed order, so the names are
  // sorted to let callers compare against a literal list.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened comes back
// as an empty string, not as an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LedBudgetRule, NeedsTheStoredDocumentAndBothStatusFields) {
  config::Config stored = config::factory_default();
  stored.led.current_budget_ma = 900;
  // Both fields are optional so that a row can leave out either one, as a status answer without it
  // would.
  auto status = [](std::optional<std::uint8_t> cc, std::optional<std::uint16_t> ma) {
    DeviceStatus s;
    s.usb_cc = cc;
    s.led_budget_ma = ma;
    return s;
  };
  // `known` false passes no stored document at all; an empty `budget` means that no budget may be
  // reported.
  struct Case {
    const char* what;
    bool known;
    DeviceStatus status;
    std::optional<LedBudget> budget;
  };
  // The expected values are the stored limit, the CC code, the supply current for that code in mA
  // and the unit's effective budget. With code 2 and 900 mA in force this gives {900, 2, 1500,
  // 900}. Codes 0 and 7 still yield a budget, with a supply current of 0; only a missing input
  // yields none.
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
  // A helper file left beside the target by either write would show up here as a second name.
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"devices.toml"});
}

TEST(WriteText, AFailedWriteLeavesTheOldFileAndNoPartial) {
  apptest::TempDir dir;
  // A folder where the file should go: the rename fails after the text was written.
  const fs::path taken = fs::path(dir.path()) / "taken";
  // The inner folder lets the test see that the failed write left the contents of `taken` alone.
  fs::create_directories(taken / "inside");
  auto r = files::write_text(taken, "text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().view().code, "file_is_folder");
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});

  // A file where a folder should be.
  std::ofstream(fs::path(dir.path()) / "plain") << "x";
  // `plain` is a regular file, so the parent folder `plain/sub` cannot be made and the write has
  // to fail before there is a place for the text.
  r = files::write_text(fs::path(dir.path()) / "plain" / "sub" / "f.toml", "text");
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(fs::path(dir.path()) / "plain"), "x");
}

// A damaged data file never stops the start: it is set aside under ".broken", named once in the log, and
// the app starts without it; a later write makes a new file instead of overwriting it.
TEST(DataFilesAtStart, ADamagedFileIsSetAsideAndTheAppStarts) {
  // One dotted key of 500,001 parts. The syntax is valid TOML, so this row is about nesting depth:
  // each part but the last stands for a table inside the one before.
  const std::string deep_key = [] {
    std::string key = "k";
    for (int i = 0; i < 500'000; ++i) key += ".k";  // a megabyte of parts
    return key + " = \"x\"\n";
  }();
  struct Case {
    std::string what;
    std::string file;
    std::string text;
  };
  // In the first row only B2 has a value of the wrong type, yet the whole file is set aside, the
  // good A1 entry included.
  const std::vector<Case> cases = {
      {"a name that is not text", "devices.toml", "A1 = \"Desk\"\nB2 = 7\n"},
      {"a megabyte-deep names file", "devices.toml", deep_key},
      {"a session that is no TOML", "tobrin-session.toml", "last_selected_serial = \"A"},
      {"a megabyte-deep session", "tobrin-session.toml", deep_key},
      {"a flash file of the wrong size", "virtual-flash.bin", std::string(1000, '\xFF')},
  };
  const std::string folder = "app.ostrelwerk.korven-tobrin/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apptest::AppOptions options;
    options.files[folder + c.file] = c.text;
    options.test_hooks = true;
    options.args = {"--midi", "none"};
    apptest::AppProcess app(options);
    ASSERT_TRUE(app.ok()) << app.failure();
    const fs::path data = fs::path(app.config_home()) / folder;
    if (c.file == "virtual-flash.bin") {
      // Set aside as the virtual unit starts, which korven-sim would refuse with this file.
      const apptest::Reply connected = app.invoke("connect", R"({"target":"virtual"})");
      EXPECT_EQ(connected.status, 200) << connected.body;
    }
    // Checked after the connect above, because the flash file is moved only once the virtual unit
    // starts. The copy must hold the damaged bytes unchanged.
    EXPECT_EQ(slurp(data / (c.file + ".broken")), c.text);
    const apptest::Reply log = app.invoke("bridge_log");
    ASSERT_EQ(log.status, 200);
    // Stops at the opening bracket, so the test pins the path and the wording but not the reason
    // given.
    const std::string line = (data / c.file).string() + " could not be used (";
    const auto first = log.body.find(line);
    EXPECT_NE(first, std::string::npos) << log.body.substr(0, 300);
    // If the line was never found, `first + 1` wraps round to 0 and the search simply fails again,
    // so only the check above reports it.
    EXPECT_EQ(log.body.find(line, first + 1), std::string::npos) << "said once";
    EXPECT_NE(log.body.find("kept as " + c.file + ".broken"), std::string::npos) << log.body.substr(0, 300);
    if (c.file == "devices.toml") {
      ASSERT_EQ(app.invoke("device_rename", R"({"serial":"C3","name":"Stage"})").status, 200);
      // Exactly one entry: nothing from the damaged file, such as A1, is carried over into the new
      // one.
      EXPECT_EQ(slurp(data / c.file), "C3 = \"Stage\"\n");
      EXPECT_EQ(slurp(data / (c.file + ".broken")), c.text);
    }
  }
}

}  // namespace
}  // namespace korven::app
