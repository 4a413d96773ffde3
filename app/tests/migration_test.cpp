// The one-time carry-over of the earlier versions' data folder.
#include "shell/migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_process.hpp"

namespace korven::app {
namespace {

namespace fs = std::filesystem;
using apptest::TempDir;
using Kind = MigrationOutcome::Kind;

constexpr const char* kNew = "app.ostrelwerk.korven-tobrin";
constexpr const char* kOld = "jp.co.marbleth.ostrelwerk.korven-tobrin";

// Makes the parent folders first, so tests can name nested files directly. The temporary stream
// closes at the end of the statement, which puts the text on disk before the next step.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing reads as an empty string, so tests check existence separately where that
// matters.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry under a folder, with its kind and content, for comparing trees.
std::string tree(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first, because is_directory follows them and would list a link to a folder
    // as a folder.
    if (it->is_symlink()) {
      lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
      // Keeps the walk out of the folder the link points to.
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      lines.push_back(rel + "/");
    } else {
      struct stat st {};
      ::stat(it->path().c_str(), &st);
      std::ostringstream mode;
      // The mask removes the file type bits and leaves the permissions, printed in octal as in
      // 640.
      mode << std::oct << (st.st_mode & 07777);
      lines.push_back(rel + " " + mode.str() + " " + read(it->path()));
    }
  }
  // The order in which a folder is walked is unspecified; sorting makes two trees comparable as
  // text.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// An old folder as earlier versions left it: files, a subfolder, links to a file and to a folder outside.
fs::path legacy_fixture(const fs::path& base) {
  const fs::path old = base / kOld;
  write(old / "devices.toml", "ABC = \"Desk\"\n");
  write(old / "library" / "presets.json", "[]");
  // This file can be reached from the old folder through a link only, so it would turn up in the
  // new folder if links were followed.
  write(base / "elsewhere" / "secret.txt", "not ours");
  // A mode that new files do not usually get, so a copy that loses it is noticed.
  fs::permissions(old / "devices.toml", fs::perms(0640));
  fs::create_symlink(old / "devices.toml", old / "link.toml");
  fs::create_directory_symlink(base / "elsewhere", old / "outside");
  return old;
}

TEST(Migration, CopiesFilesAndFoldersOnceSkippingLinksAndLeavesTheOldFolderAlone) {
  TempDir dir;
  const fs::path base = dir.path();
  const fs::path old = legacy_fixture(base);
  const std::string before = tree(old);

  MigrationOutcome got = migrate_legacy_config(base, kNew, kOld);
  ASSERT_EQ(got.kind, Kind::Copied) << got.error;
  EXPECT_EQ(got.from, old);
  EXPECT_EQ(got.to, base / kNew);
  // Neither link is in the list. The 640 was carried over; the 644 is what the fixture's plain
  // file gets under the usual umask of 022. The empty line is the file's own line end followed by
  // the one tree() adds.
  EXPECT_EQ(tree(base / kNew), "devices.toml 640 ABC = \"Desk\"\n\nlibrary/\nlibrary/presets.json 644 []\n");
  EXPECT_EQ(tree(old), before);
  // The copy is built under this hidden name beside the target, and nothing of it may remain after
  // success.
  EXPECT_FALSE(fs::exists(base / ".app.ostrelwerk.korven-tobrin.migrating"));
  EXPECT_EQ(migration_line(got),
            "settings copied from " + old.string() + " to " + (base / kNew).string() + "\n");

  // Done once: a second start finds the new folder and does nothing.
  write(base / kNew / "devices.toml", "changed since");
  EXPECT_EQ(migrate_legacy_config(base, kNew, kOld).kind, Kind::NotNeeded);
  // An edit made after the copy survives, although the old folder still holds the earlier text.
  EXPECT_EQ(read(base / kNew / "devices.toml"), "changed since");
}

TEST(Migration, NothingToDo) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& base)> arrange;
    std::string current;
    Kind want;
  };
  const Case cases[] = {
      {"the new folder exists, empty",
       [](const fs::path& b) { legacy_fixture(b), fs::create_directory(b / kNew); }, kNew, Kind::NotNeeded},
      {"a plain file has the new folder's name",
       [](const fs::path& b) { legacy_fixture(b), write(b / kNew, "x"); }, kNew, Kind::NotNeeded},
      {"no old folder", [](const fs::path&) {}, kNew, Kind::NoLegacyFolder},
      {"a plain file has the old folder's name", [](const fs::path& b) { write(b / kOld, "x"); }, kNew,
       Kind::NoLegacyFolder},
      {"the names are the same", [](const fs::path& b) { legacy_fixture(b); }, kOld, Kind::NotNeeded},
  };
  for (const Case& c : cases) {
    // Each row gets a folder of its own, since the arrangements would otherwise mix.
    TempDir dir;
    c.arrange(dir.path());
    MigrationOutcome got = migrate_legacy_config(dir.path(), c.current, kOld);
    EXPECT_EQ(got.kind, c.want) << c.name;
    // Outcomes with nothing done give no line at all, so an ordinary start stays quiet.
    EXPECT_EQ(migration_line(got), std::nullopt) << c.name;
  }
}

TEST(Migration, ALeftoverOfAnInterruptedAttemptIsReplaced) {
  TempDir dir;
  const fs::path base = dir.path();
  legacy_fixture(base);
  // The old folder has no half.toml. If it showed up in the new one, the leftover would have been
  // added to instead of cleared.
  write(base / ".app.ostrelwerk.korven-tobrin.migrating" / "half.toml", "half");
  ASSERT_EQ(migrate_legacy_config(base, kNew, kOld).kind, Kind::Copied);
  EXPECT_FALSE(fs::exists(base / kNew / "half.toml"));
  EXPECT_TRUE(fs::exists(base / kNew / "devices.toml"));
  EXPECT_FALSE(fs::exists(base / ".app.ostrelwerk.korven-tobrin.migrating"));
}

TEST(Migration, TheFailureLineNamesTheError) {
  // The outcome is filled in by hand, which tests the wording without having to make a real copy
  // fail.
  MigrationOutcome failed;
  failed.kind = Kind::Failed;
  failed.error = "cannot copy /x/a.toml: Permission denied";
  EXPECT_EQ(migration_line(failed),
            "settings could not be copied from the old folder: cannot copy /x/a.toml: Permission denied\n");
}

}  // namespace
}  // namespace korven::app
