#include "install.hpp"

#include <gtest/gtest.h>

#include "release_fixture.hpp"

namespace korven::release {
namespace {

using namespace testing;
using Kind = Entry::Kind;

// An installed folder "app" holding an older release.
struct Installed {
  TempDir dir;
  fs::path folder = dir / "app";
  Installed() {
    fs::create_directories(folder / "share");
    write_file(folder / "korven-app", "old app");
    write_file(folder / "korven-sim", "old sim");
    write_file(folder / "share" / "notes", "old notes");
    fs::permissions(folder / "korven-app", fs::perms(0755));
    fs::permissions(folder, fs::perms(0751));
  }
};

TEST(Install, PutsTheReleaseInPlaceOfTheFolder) {
  Installed app;
  const auto release = archive_of({{"lib", "", Kind::Folder, 0700},
                                   {"./korven-app", "new app", Kind::File, 0755},
                                   {"lib/data.bin", std::string(100000, 'x'), Kind::File, 0640},
                                   {"korven-sim", "new sim", Kind::File, 04755}});
  ASSERT_TRUE(install_release(app.folder.string(), release));

  using Tree = std::map<std::string, std::pair<std::string, unsigned>>;
  EXPECT_EQ(tree_of(app.folder), (Tree{{"korven-app", {"new app", 0755}},
                                       {"korven-sim", {"new sim", 0755}},  // no set-user-id from a download
                                       {"lib", {"", 0700}},
                                       {"lib/data.bin", {std::string(100000, 'x'), 0640}}}));
  struct stat st {};
  lstat(app.folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u) << "the folder keeps its own mode";
  EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{});
}

// No entry installs writable by group or others, nor with a set-user or set-group bit.
TEST(Install, DropsWriteForOthersAndSpecialBits) {
  Installed app;
  const auto release = archive_of({{"open", "", Kind::Folder, 02777},
                                   {"./korven-app", "new app", Kind::File, 06777},
                                   {"open/data", "d", Kind::File, 0666},
                                   {"korven-sim", "new sim", Kind::File, 0775}});
  ASSERT_TRUE(install_release(app.folder.string(), release));
  using Tree = std::map<std::string, std::pair<std::string, unsigned>>;
  EXPECT_EQ(tree_of(app.folder), (Tree{{"korven-app", {"new app", 0755}},
                                       {"korven-sim", {"new sim", 0755}},
                                       {"open", {"", 0755}},
                                       {"open/data", {"d", 0644}}}));
  fs::permissions(app.folder, fs::perms(0777));
  ASSERT_TRUE(install_release(app.folder.string(), release));
  struct stat st {};
  lstat(app.folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// What a killed install left beside the folder goes at the next start; anything else there stays.
TEST(Install, StagingLeftoversAreRemoved) {
  Installed app;
  fs::create_directories(app.dir / ".app.staging-Ab12Cd" / "lib");
  write_file(app.dir / ".app.staging-Ab12Cd" / "lib" / "x", "half");
  fs::create_directories(app.dir / ".app.staging-Zz99zz");
  fs::create_directories(app.dir / ".app.staging-long-name");
  fs::create_directories(app.dir / ".other.staging-Ab12Cd");
  fs::create_directory_symlink(app.folder, app.dir / ".app.staging-link00");
  remove_staging_leftovers(app.folder.string());
  auto left = others_in(app.dir.path, {"app"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".app.staging-link00", ".app.staging-long-name", ".other.staging-Ab12Cd"}));
  EXPECT_TRUE(fs::exists(app.folder / "korven-app"));
}

// A refused release leaves the installed folder as it was and nothing staged beside it.
TEST(Install, RefusesWithoutTouchingTheFolder) {
  const Entry app_entry = program("#!/bin/sh\n");
  const std::string good = archive_of({app_entry, {"korven-sim", "sim"}});
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {"absolute path", archive_of({app_entry, {"/tmp/x", "x"}}),
       "the release holds \"/tmp/x\", an absolute path"},
      {"parent folder", archive_of({app_entry, {"../x", "x"}}),
       "the release holds \"../x\", which leaves its folder"},
      {"parent folder inside", archive_of({app_entry, {"lib/../../x", "x"}}),
       "the release holds \"lib/../../x\", which leaves its folder"},
      {"symbolic link", archive_of({app_entry, {"link", "/etc", Kind::Symlink}}),
       "the release holds \"link\", a link"},
      {"hard link", archive_of({app_entry, {"hard", "korven-app", Kind::Hardlink}}),
       "the release holds \"hard\", a link"},
      {"device", archive_of({app_entry, {"null", "", Kind::CharDevice}}),
       "the release holds \"null\", which is neither a file nor a folder"},
      {"pipe", archive_of({app_entry, {"pipe", "", Kind::Fifo}}),
       "the release holds \"pipe\", which is neither a file nor a folder"},
      {"no program", archive_of({{"korven-sim", "sim"}}), "the release holds no program korven-app"},
      {"program is a folder", archive_of({{"korven-app", "", Kind::Folder, 0755}}),
       "the release holds no program korven-app"},
      {"program not executable", archive_of({{"korven-app", "x", Kind::File, 0644}}),
       "the release's korven-app is not executable"},
      {"the same file twice", archive_of({app_entry, app_entry}),
       "the file \"korven-app\" could not be made: File exists"},
      {"sparse file", archive_of({app_entry, {"data", "start", Kind::Sparse}}),
       "the release holds \"data\", a sparse file"},
      {"a file of 4 GiB", header_only_archive("big.bin", std::uint64_t{4} << 30),
       "the release holds \"big.bin\", which makes it larger than 512 MiB unpacked"},
      {"a file one byte past 512 MiB", header_only_archive("big.bin", (std::uint64_t{512} << 20) + 1),
       "the release holds \"big.bin\", which makes it larger than 512 MiB unpacked"},
      {"not an archive", "plain bytes", "Unrecognized archive format"},
      {"empty", "", "Unrecognized archive format"},
  };
  for (const auto& c : cases) {
    Installed app;
    const auto before = tree_of(app.folder);
    auto done = install_release(app.folder.string(), c.archive);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(tree_of(app.folder), before) << c.name;
    EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(fs::exists(app.dir / "x")) << c.name;
  }
  // The table's releases fail for their entries alone: the good one goes in.
  Installed app;
  EXPECT_TRUE(install_release(app.folder.string(), good));
}

// The bounds count every file's length and every entry, and stop the release at the first one past them.
TEST(Install, WhatAReleaseUnpacksToIsBounded) {
  const UnpackLimits limits{.bytes = 300000, .entries = 4};
  const Entry app_entry = program(std::string(1000, '#'));
  auto file = [](const char* path, std::size_t size) { return Entry{path, std::string(size, 'd')}; };
  struct Case {
    std::string name;
    std::string archive;
    std::string error;  // empty: installed
  };
  const Case cases[] = {
      {"exactly at both bounds",
       archive_of({app_entry, {"lib", "", Kind::Folder, 0755}, file("lib/a", 149000), file("b", 150000)}),
       ""},
      {"one byte past the length", archive_of({app_entry, file("a", 149000), file("b", 150001)}),
       "the release holds \"b\", which makes it larger than 300000 bytes unpacked"},
      {"one file past it alone", archive_of({app_entry, file("a", 300000)}),
       "the release holds \"a\", which makes it larger than 300000 bytes unpacked"},
      {"one entry too many", archive_of({app_entry, file("a", 1), file("b", 1), file("c", 1), file("d", 1)}),
       "the release holds more than 4 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed app;
    const auto before = tree_of(app.folder);
    auto done = install_release(app.folder.string(), c.archive, limits);
    EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{});
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(tree_of(app.folder), before);
  }
}

TEST(Install, ArchiveBrokenOffMidwayGivesTheUnpackersText) {
  const auto release =
      archive_of({program(std::string(200000, '#')), {"korven-sim", std::string(200000, 's')}});
  for (std::size_t keep : {release.size() / 2, release.size() - 9, std::size_t{20}}) {
    Installed app;
    const auto before = tree_of(app.folder);
    auto done = install_release(app.folder.string(), std::string_view(release).substr(0, keep));
    ASSERT_FALSE(done) << keep;
    EXPECT_EQ(done.error(), "truncated gzip input") << keep;
    EXPECT_EQ(tree_of(app.folder), before) << keep;
    EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{}) << keep;
  }
}

TEST(Install, AMissingFolderIsRefused) {
  TempDir dir;
  auto done = install_release((dir / "none").string(), archive_of({program("x")}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the installed folder \"" + (dir / "none").string() + "\" is not a folder");
  EXPECT_EQ(others_in(dir.path, {}), std::vector<std::string>{});
}

// Calls at the same time stage apart; the folder ends as one whole release.
TEST(Install, ConcurrentInstallsNeverShareAStagingFolder) {
  Installed app;
  std::vector<std::string> releases;
  for (int i = 0; i < 4; ++i) {
    releases.push_back(
        archive_of({program("app " + std::to_string(i)), {"korven-sim", std::string(50000, 'a' + i)}}));
  }
  std::vector<std::thread> threads;
  std::atomic<int> succeeded = 0;
  for (const auto& r : releases) {
    threads.emplace_back([&, r] {
      if (install_release(app.folder.string(), r)) ++succeeded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded, 4);
  auto tree = tree_of(app.folder);
  ASSERT_EQ(tree.size(), 2u);
  auto n = tree["korven-app"].first.back() - '0';
  EXPECT_EQ(tree["korven-sim"].first, std::string(50000, 'a' + n));
  EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace korven::release
