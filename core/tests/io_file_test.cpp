// Reading files whose path may lead anywhere, and replacing files so that neither a failure nor a crash
// leaves half a file or a temporary one behind.
#include <gtest/gtest.h>

#ifdef KORVEN_HAVE_IO
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fifo_deadline.hpp"
#include "file/regular_file.hpp"
#include "file/replace_file.hpp"

// A namespace of its own: this file is compiled in a batch with others that have helpers of these names.
namespace korven::file_test {
namespace {

namespace fs = std::filesystem;
using korven::fifo_test::within_deadline;

struct Folder {
  fs::path path;
  Folder() {
    char tmpl[] = "/tmp/korven-file-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RegularFile, AnythingButARegularFileWithinTheBoundIsRefusedAtOnce) {
  Folder dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  // Sparse: its length is all there is to it.
  put(dir / "huge", "");
  ASSERT_EQ(::truncate((dir / "huge").c_str(), std::int64_t{2} << 30), 0);
  put(dir / "at-bound", std::string(1000, 'a'));
  put(dir / "past-bound", std::string(1001, 'a'));

  struct Case {
    const char* name;
    int error;  // 0: read whole
  };
  const Case cases[] = {
      {"pipe", EINVAL},      {"zero", EINVAL}, {"folder", EISDIR}, {"huge", EFBIG},
      {"past-bound", EFBIG}, {"none", ENOENT}, {"at-bound", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = within_deadline([&] { return read_regular_file(dir / c.name, 1000); }, dir / c.name);
    auto tail = within_deadline([&] { return read_regular_file_tail(dir / c.name, 1000); }, dir / c.name);
    if (c.error == 0) {
      ASSERT_TRUE(read);
      EXPECT_EQ(text_of(*read), std::string(1000, 'a'));
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    // The end of a file is read from regular files only, whatever their length.
    if (c.error == EFBIG) {
      ASSERT_TRUE(tail);
    } else {
      ASSERT_FALSE(tail);
      EXPECT_EQ(tail.error(), c.error);
    }
  }
}

// A file that says it is empty can still hold more than the bound, as those under /proc do.
TEST(RegularFile, TheBoundHoldsWhateverTheLengthSays) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  auto small = read_regular_file("/proc/self/status", 16);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), EFBIG);
  auto whole = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(text_of(*whole).starts_with("Name:")) << text_of(*whole);
  EXPECT_NE(text_of(*whole).find("\nPid:"), std::string::npos);
}

TEST(RegularFile, TheTailIsTheFilesLastBytes) {
  Folder dir;
  put(dir / "f", "0123456789");
  struct Case {
    std::uint64_t limit;
    std::string bytes;
    std::uint64_t skipped;
  };
  for (const Case& c : {Case{100, "0123456789", 0}, Case{10, "0123456789", 0}, Case{9, "123456789", 1},
                        Case{1, "9", 9}, Case{0, "", 10}}) {
    SCOPED_TRACE(c.limit);
    auto tail = read_regular_file_tail(dir / "f", c.limit);
    ASSERT_TRUE(tail);
    EXPECT_EQ(text_of(tail->bytes), c.bytes);
    EXPECT_EQ(tail->skipped, c.skipped);
  }
}

// A replace in a child that a signal ends half-way through writing (the file-size limit's SIGXFSZ, as a
// crash or a kill would): the child's exit status.
int replace_cut_short(const fs::path& path, const std::string& bytes, ReplaceOptions options) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)replace_file(path, bytes, options);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(ReplaceFile, AWriteCutShortLeavesTheOldFileAndNothingForGood) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    Folder dir;
    const fs::path path = dir / "x.toml";
    put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const int status = replace_cut_short(path, std::string(1 << 20, 'n'), {.unnamed = unnamed});
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(text_of(path), "old");
    // Only a named temporary can be left, as private as the file it was to replace; the next replace of
    // the file removes it.
    const std::vector<std::string> left = names_in(dir.path);
    if (unnamed) EXPECT_EQ(left, std::vector<std::string>{"x.toml"});
    if (!unnamed) {
      ASSERT_EQ(left.size(), 2u);
      struct stat st {};
      ASSERT_EQ(::stat((dir / left[1]).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << left[1];
    }
    ASSERT_TRUE(replace_file(path, "new", {.unnamed = unnamed}));
    EXPECT_EQ(text_of(path), "new");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"x.toml"});
  }
}

// Only what a crashed replace of the same file can have left goes: a regular file under exactly such a name.
TEST(ReplaceFile, OnlyTheTargetsOwnLeftoversAreRemoved) {
  Folder dir;
  const fs::path path = dir / "x.toml";
  put(path, "old");
  const std::vector<std::string> kept = {
      "x.toml.partial-abc",      // too short
      "x.toml.partial-ABC123",   // not the name's digits
      "x.toml.partial-abc1234",  // too long
      "y.toml.partial-abc123",   // another file's
      "x.toml.partial-dir000",   // a folder
      "x.toml.partial-link00",   // a link
      "x.toml.partial",
  };
  for (const std::string& name : kept) {
    if (name.ends_with("dir000")) {
      fs::create_directory(dir / name);
    } else if (name.ends_with("link00")) {
      fs::create_symlink(dir / "x.toml.partial", dir / name);
    } else {
      put(dir / name, "keep");
    }
  }
  put(dir / "x.toml.partial-abc123", "left by a crash");
  put(dir / "x.toml.partial-0v9a2b", "left by a crash");
  ASSERT_TRUE(replace_file(path, "new"));
  std::vector<std::string> want = kept;
  want.push_back("x.toml");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path), want);
}

// Replaces of one file at the same time never take each other's temporary for a leftover.
TEST(ReplaceFile, ConcurrentReplacesOfOneFileAllSucceed) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    Folder dir;
    const fs::path path = dir / "x.toml";
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const std::string bytes(256 * 1024, static_cast<char>('a' + t));
        for (int i = 0; i < 25; ++i)
          if (!replace_file(path, bytes, {.unnamed = unnamed})) ++failed;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    const std::string final_text = text_of(path);
    ASSERT_EQ(final_text.size(), 256u * 1024);
    EXPECT_EQ(std::count(final_text.begin(), final_text.end(), final_text[0]), 256 * 1024);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"x.toml"});
  }
}

TEST(ReplaceFile, ModesAndLinks) {
  const mode_t mask = ::umask(022);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    Folder dir;
    // A new file: 0666 less the mask; an old file's bits are kept; an exact mode is exact.
    ASSERT_TRUE(replace_file(dir / "new", "n", {.unnamed = unnamed}));
    put(dir / "private", "old");
    ASSERT_EQ(::chmod((dir / "private").c_str(), 0600), 0);
    ASSERT_TRUE(replace_file(dir / "private", "p", {.unnamed = unnamed}));
    // Bits the umask would take away are kept all the same.
    put(dir / "shared", "old");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 0664), 0);
    ASSERT_TRUE(replace_file(dir / "shared", "s", {.unnamed = unnamed}));
    put(dir / "wide", "old");
    ASSERT_EQ(::chmod((dir / "wide").c_str(), 0666), 0);
    ASSERT_TRUE(replace_file(dir / "wide", "w", {.mode = 0600, .unnamed = unnamed}));
    struct Case {
      const char* name;
      unsigned mode;
    };
    for (const Case& c :
         {Case{"new", 0644}, Case{"private", 0600}, Case{"shared", 0664}, Case{"wide", 0600}}) {
      struct stat st {};
      ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
    // A link in the target's place is replaced, never written through.
    put(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "link");
    ASSERT_TRUE(replace_file(dir / "link", "l", {.unnamed = unnamed}));
    EXPECT_EQ(text_of(dir / "victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(text_of(dir / "link"), "l");
    // A missing folder is the caller's to make.
    auto missing = replace_file(dir / "none" / "x", "x", {.unnamed = unnamed});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
  }
  ::umask(mask);
}

}  // namespace
}  // namespace korven::file_test
#endif
