/*
 * Installs small archives built in memory over a temporary "app" folder and compares the resulting
 * tree, modes and neighbouring names with what is expected. Successful installs must replace the
 * whole folder. Failed ones must give an exact error text and leave the tree as it was before the
 * call. The tests also look beside the folder, because staging folders are made there, and some
 * count descriptors to catch leaks. Process limits and parallel calls cover failures and timing
 * that the archive's content cannot cause.
 */
#include "install.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "release_fixture.hpp"

namespace korven::release {
namespace {

using namespace testing;
using Kind = Entry::Kind;

// Descriptors this process holds: an install leaves none behind, whatever its outcome.
std::size_t open_descriptors() {
  // The iterator's own descriptor is counted too. That adds the same to each call, so two counts
  // can be compared with each other but not read as exact numbers.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// An installed folder "app" holding an older release.
struct Installed {
  // Members are initialised in the order of declaration, and folder is built from dir, so dir must
  // stay first.
  TempDir dir;
  fs::path folder = dir / "app";
  Installed() {
    fs::create_directories(folder / "share");
    write_file(folder / "korven-app", "old app");
    write_file(folder / "korven-sim", "old sim");
    write_file(folder / "share" / "notes", "old notes");
    fs::permissions(folder / "korven-app", fs::perms(0755));
    // 0751 has no write bit for group or others, so an install has nothing to drop from it, and it
    // differs from the 0755 other entries end with. A replaced mode would therefore show.
    fs::permissions(folder, fs::perms(0751));
  }
};

// The entry paths are spelled in different ways on purpose: "./korven-app" and "lib//data.bin"
// must land as "korven-app" and "lib/data.bin".
TEST(Install, PutsTheReleaseInPlaceOfTheFolder) {
  Installed app;
  const auto release = archive_of({{"lib", "", Kind::Folder, 0700},
                                   {"./korven-app", "new app", Kind::File, 0755},
                                   {"lib//data.bin", std::string(100000, 'x'), Kind::File, 0640},
                                   {"korven-sim", "new sim", Kind::File, 04755}});
  // Counted once the archive is built, so that only the install lies between the two counts.
  const auto descriptors = open_descriptors();
  ASSERT_TRUE(install_release(app.folder.string(), release));
  EXPECT_EQ(open_descriptors(), descriptors);

  using Tree = std::map<std::string, std::pair<std::string, unsigned>>;
  // The map holds the full tree, so this also shows that the old "share/notes" is gone: the
  // release replaces the folder and is not merged into it.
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
  // The write bits for group and others (022) and the special bits are dropped, the rest is kept:
  // 06777 and 0775 become 0755, 02777 becomes 0755, 0666 becomes 0644.
  EXPECT_EQ(tree_of(app.folder), (Tree{{"korven-app", {"new app", 0755}},
                                       {"korven-sim", {"new sim", 0755}},
                                       {"open", {"", 0755}},
                                       {"open/data", {"d", 0644}}}));
  // The installed folder's own mode is carried over under the same rule, so 0777 comes out as
  // 0755. This second install also runs over a folder that an install made.
  fs::permissions(app.folder, fs::perms(0777));
  ASSERT_TRUE(install_release(app.folder.string(), release));
  struct stat st {};
  lstat(app.folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// What a killed install left beside the folder goes at the next start; anything else there stays.
TEST(Install, StagingLeftoversAreRemoved) {
  // Only real folders named ".app.staging-" plus six characters may go. The others each miss one
  // condition: a longer ending, another folder's name, or a link instead of a folder.
  Installed app;
  fs::create_directories(app.dir / ".app.staging-Ab12Cd" / "lib");
  write_file(app.dir / ".app.staging-Ab12Cd" / "lib" / "x", "half");
  fs::create_directories(app.dir / ".app.staging-Zz99zz");
  fs::create_directories(app.dir / ".app.staging-long-name");
  fs::create_directories(app.dir / ".other.staging-Ab12Cd");
  // The link has a fitting name and points at the installed folder, so following it while cleaning
  // up would delete the app. The last check of the test covers that.
  fs::create_directory_symlink(app.folder, app.dir / ".app.staging-link00");
  remove_staging_leftovers(app.folder.string());
  auto left = others_in(app.dir.path, {"app"});
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".app.staging-link00", ".app.staging-long-name", ".other.staging-Ab12Cd"}));
  EXPECT_TRUE(fs::exists(app.folder / "korven-app"));
}

// A refused release leaves the installed folder as it was and nothing staged beside it.
TEST(Install, RefusesWithoutTouchingTheFolder) {
  // The program entry is valid by itself. In the cases that put it first and something else after
  // it, the refusal must come from the later entry.
  const Entry app_entry = program("#!/bin/sh\n");
  const std::string good = archive_of({app_entry, {"korven-sim", "sim"}});
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  };
  // The error texts are compared whole, so a case also fails when the release is refused for
  // another reason than the intended one. The default bound is 512 MiB, or 536870912 bytes, and
  // one case declares a single byte more.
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
      {"sparse file, its hole first", archive_of({app_entry, {"data", "end", Kind::SparseEnd}}),
       "the release holds \"data\", a sparse file"},
      {"a file of 4 GiB", header_only_archive("big.bin", std::uint64_t{4} << 30),
       "the release holds \"big.bin\", which makes it larger than 512 MiB unpacked"},
      {"a file one byte past 512 MiB", header_only_archive("big.bin", (std::uint64_t{512} << 20) + 1),
       "the release holds \"big.bin\", which makes it larger than 512 MiB unpacked"},
      {"a folder name too long", archive_of({app_entry, {"lib/" + std::string(300, 'n') + "/x", "x"}}),
       "the folder \"" + std::string(300, 'n') + "\" could not be made: File name too long"},
      {"a file where a folder goes", archive_of({app_entry, {"lib", "x"}, {"lib/x", "x"}}),
       "the folder \"lib\" could not be opened: Not a directory"},
      {"not an archive", "plain bytes", "Unrecognized archive format"},
      {"empty", "", "Unrecognized archive format"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so damage done by one cannot hide or cause a failure in the
    // next.
    Installed app;
    const auto before = tree_of(app.folder);
    const auto descriptors = open_descriptors();
    auto done = install_release(app.folder.string(), c.archive);
    // Checked ahead of the ASSERT below, which leaves the test at once when it fails.
    EXPECT_EQ(open_descriptors(), descriptors) << c.name;
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(tree_of(app.folder), before) << c.name;
    EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{}) << c.name;
    // Staging happens beside the folder, so "../x" and "lib/../../x" taken from there would both
    // end up as this "x".
    EXPECT_FALSE(fs::exists(app.dir / "x")) << c.name;
  }
  // The table's releases fail for their entries alone: the good one goes in.
  Installed app;
  EXPECT_TRUE(install_release(app.folder.string(), good));
}

// The bounds count every file's length and every entry, and stop the release at the first one past them.
TEST(Install, WhatAReleaseUnpacksToIsBounded) {
  // The program's 1000 bytes count towards the bound as well. At the limit the sum is 1000 +
  // 149000 + 150000 = 300000 bytes in 4 entries, the folder adding an entry but no length. One
  // byte more in "b" gives 300001 and is refused.
  const Entry app_entry = program(std::string(1000, '#'));
  auto file = [](const char* path, std::size_t size) { return Entry{path, std::string(size, 'd')}; };
  struct Case {
    std::string name;
    std::string archive;
    std::string error;  // empty: installed
    std::uint64_t bytes = 300000;
  };
  // The refusal names the entry that crosses the bound, not the largest one. In the case with five
  // entries the length is only 1004 bytes, so the entry count alone stops it.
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
      // The bound reads in MiB only when it is a whole number of them.
      {"a bound of 3 MiB", header_only_archive("big.bin", (std::uint64_t{3} << 20) + 1),
       "the release holds \"big.bin\", which makes it larger than 3 MiB unpacked", std::uint64_t{3} << 20},
      {"a bound of 1.5 MiB", header_only_archive("big.bin", (std::uint64_t{3} << 19) + 1),
       "the release holds \"big.bin\", which makes it larger than 1572864 bytes unpacked", std::uint64_t{3} << 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installed app;
    const auto before = tree_of(app.folder);
    auto done = install_release(app.folder.string(), c.archive, {.bytes = c.bytes, .entries = 4});
    // Stands before the branch because nothing may be left beside the folder after a success
    // either.
    EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{});
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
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
  // The cuts fall in the middle of the data, just before the end and shortly after the start.
  // Taking 9 bytes off removes the 8-byte gzip trailer and the last byte of compressed data; 20
  // bytes keep little more than the 10-byte gzip header.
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

// Only a real folder is replaced: a file or a link in its place stays as it is.
TEST(Install, WhatIsNotAFolderIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "file", "data");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // "none" does not exist at all: an install replaces a folder and never creates the first one. It
  // gets the same text as the file and the link.
  for (const char* name : {"none", "file", "link"}) {
    auto done = install_release((dir / name).string(), archive_of({program("x")}));
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error(), "the installed folder \"" + (dir / name).string() + "\" is not a folder");
    EXPECT_EQ(others_in(dir.path, {"real", "file", "link"}), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(read_file(dir / "file"), "data");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  // The link's target is still empty, so the release was not unpacked through the link.
  EXPECT_TRUE(fs::is_empty(dir / "real"));
}

// A process limit met halfway fails the install with its cause, and the folder stays as it was: no descriptor
// left for the staging folder, or a file larger than the process may write.
TEST(Install, AProcessLimitFailsTheInstall) {
  // dup returns the lowest free number, which means that all lower ones are in use. With 0 to 2
  // open it gives 3, and a limit of 3 then lets no further descriptor be opened.
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  struct Case {
    int resource;
    rlim_t limit;
    std::string error;
  };
  const Case cases[] = {
      {RLIMIT_NOFILE, static_cast<rlim_t>(lowest_free),
       "the staging folder could not be opened: Too many open files"},
      {RLIMIT_FSIZE, 1000, "the release could not be written: File too large"},
  };
  // Built before any limit is lowered. Its program of 100000 bytes is far above the 1000 bytes a
  // file may reach in the second case.
  const auto release = archive_of({program(std::string(100000, '#'))});
  auto* const previous = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Installed app;
    const auto before = tree_of(app.folder);
    rlimit saved{};
    ASSERT_EQ(getrlimit(c.resource, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit changes. The hard limit stays, so the process can raise the soft one
    // again without privileges.
    lowered.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(c.resource, &lowered), 0);
    auto done = install_release(app.folder.string(), release);
    // Restored before any check: the checks need descriptors themselves, and a failing ASSERT
    // would otherwise leave the limit in force for later tests.
    setrlimit(c.resource, &saved);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(tree_of(app.folder), before);
    // Removing the staging folder may itself have met the limit; the next start clears it.
    remove_staging_leftovers(app.folder.string());
    EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{});
  }
  std::signal(SIGXFSZ, previous);
}

// Calls at the same time stage apart; the folder ends as one whole release.
TEST(Install, ConcurrentInstallsNeverShareAStagingFolder) {
  Installed app;
  std::vector<std::string> releases;
  for (int i = 0; i < 4; ++i) {
    // The digit in the program and the letter in korven-sim come from the same index, so files of
    // two releases mixed in one folder can be told apart: "app 2" belongs with 'c' only.
    releases.push_back(
        archive_of({program("app " + std::to_string(i)), {"korven-sim", std::string(50000, 'a' + i)}}));
  }
  std::vector<std::thread> threads;
  std::atomic<int> succeeded = 0;
  for (const auto& r : releases) {
    // Each thread has its own copy of the archive. The folder and the atomic counter are shared by
    // reference, so the threads must be joined before these go out of scope.
    threads.emplace_back([&, r] {
      if (install_release(app.folder.string(), r)) ++succeeded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded, 4);
  auto tree = tree_of(app.folder);
  ASSERT_EQ(tree.size(), 2u);
  // Which install finishes last is open, so the winner is read from the program's text and the
  // other file is held against it.
  auto n = tree["korven-app"].first.back() - '0';
  EXPECT_EQ(tree["korven-sim"].first, std::string(50000, 'a' + n));
  EXPECT_EQ(others_in(app.dir.path, {"app"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace korven::release
