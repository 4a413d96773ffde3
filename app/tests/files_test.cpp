// Grants, text files, save names, kept lists and the preset and configuration file commands, called
// directly on an AppState.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app_process.hpp"
#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "config/preset_document.hpp"
#include "fifo_deadline.hpp"
#include "files/grant_commands.hpp"
#include "files/library_commands.hpp"
#include "files/preset_file_commands.hpp"
#include "files/text_file.hpp"
#include "osc/mapping.hpp"
#include "state/app_state.hpp"
#include "state/grants.hpp"
#include "units_support.hpp"

namespace korven::app {
namespace {

using namespace std::string_literals;
using apptest::TempDir;
using files::FileAccess;

std::string code_of(const AppError& e) {
  return e.view().code;
}

void put_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat does not follow links, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted: what a write left beside its target.
std::vector<std::string> names_in(const std::string& folder) {
  // A folder is listed in no particular order, hence the sort. Hidden names are included, so a
  // temporary file left behind shows up whatever it is called.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Grants, OnlyTomlAndJsonFiles) {
  struct Case {
    const char* path;
    bool ok;
  };
  // Case is ignored but the extension must match as a whole, so "tomlx" fails. A name that is only
  // ".toml" has no extension. The last path has a two-byte character inside its extension, which
  // must be refused like any other unknown one.
  for (const Case& c : {Case{"/u/a/Set.TOML", true},
                        {"/u/a/set.Json", true},
                        {"/u/a/set.tomlx", false},
                        {"/u/a/set.yaml", false},
                        {"/u/a/.toml", false},
                        {"/u/a/live", false},
                        {"/u/a/set.to\xC3\xA9l", false}}) {
    auto r = files::check_extension(c.path);
    EXPECT_EQ(bool(r), c.ok) << c.path;
    if (!r) {
      EXPECT_EQ(code_of(r.error()), "file_type");
    }
  }
}

TEST(Grants, ReadAndWriteAreGrantedApart) {
  files::Grants g;
  EXPECT_EQ(code_of(g.allowed("/a/b.toml", FileAccess::Read).error()), "file_not_chosen");
  ASSERT_TRUE(g.choose("/a/b.toml", FileAccess::Read));
  EXPECT_TRUE(g.allowed("/a/b.toml", FileAccess::Read));
  // Paths are brought to one form before they are compared, so a doubled slash neither loses a
  // grant nor needs another.
  EXPECT_TRUE(g.allowed("/a//b.toml", FileAccess::Read)) << "the same path written another way";
  EXPECT_EQ(code_of(g.allowed("/a/b.toml", FileAccess::Write).error()), "file_not_chosen");
  ASSERT_TRUE(g.choose("/a/b.toml", FileAccess::Write));
  EXPECT_TRUE(g.allowed("/a/b.toml", FileAccess::Write));

  // A save answer without an extension gains ".toml"; an open answer is never changed.
  EXPECT_EQ(g.choose("/u/a/live", FileAccess::Write).value(), "/u/a/live.toml");
  EXPECT_EQ(code_of(g.choose("/u/a/live", FileAccess::Read).error()), "file_type");
  EXPECT_EQ(code_of(g.choose("rel/x.toml", FileAccess::Read).error()), "file_not_chosen");

  // An image picked for flashing opens nothing else, and a text grant flashes nothing.
  g.choose_firmware_image("/a/fw.UF2");
  EXPECT_TRUE(g.firmware_image_allowed("/a/fw.UF2"));
  EXPECT_FALSE(g.firmware_image_allowed("/a/b.toml"));
  // The extension is checked before the grants, so the answer is about the file's type and not
  // about a missing pick.
  EXPECT_EQ(code_of(g.allowed("/a/fw.UF2", FileAccess::Read).error()), "file_type");
}

TEST(Grants, OnlyWrittenFilesAreRevealed) {
  TempDir dir;
  files::Grants g;
  const std::string path = dir / "x.toml";
  ASSERT_TRUE(g.choose(path, FileAccess::Write));
  EXPECT_EQ(code_of(g.revealable(path).error()), "reveal_refused");
  // Marks the path as written without touching the disk. The next check therefore gets past the
  // refusal and fails on the absent file instead.
  g.keep_writing(path);
  EXPECT_EQ(code_of(g.revealable(path).error()), "file_missing");
  put_file(path, "x");
  EXPECT_TRUE(g.revealable(path));
}

TEST(TextFiles, Decoding) {
  struct Case {
    // A std::string and not a char pointer, because the UTF-16 cases contain zero bytes; the s
    // suffix on those literals keeps them.
    std::string bytes;
    std::optional<std::string> text;
  };
  // A byte order mark picks the encoding and is dropped; without one the bytes must be valid
  // UTF-8. FF FE 3D D8 00 DE is little-endian D83D DE00, which is U+1F600 and in UTF-8 F0 9F 98
  // 80. C3 opens a two-byte character that 28 cannot finish. Some literals are split so that the
  // letter A is not read as part of the hex escape before it.
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF"
       "A",
       "A"},
      {"\xFF\xFE"
       "A\0"s,
       "A"},
      {"\xFE\xFF\0A"s, "A"},
      {"\xFF\xFE"
       "A",
       std::nullopt},                                     // odd length
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xFF\xFE\x3D\xD8"
       "A\0"s,
       std::nullopt},  // a lone high surrogate
      {"\xC3\x28", std::nullopt},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::decode_text(as_bytes(c.bytes)), c.text) << ::testing::PrintToString(c.bytes);
  }
}

TEST(TextFiles, ReadErrorsNameTheirCause) {
  TempDir dir;
  put_file(dir / "bad.toml", "\xC3\x28");
  auto not_text = files::read_text(dir / "bad.toml");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(code_of(not_text.error()), "file_not_text");
  // The parameter holds the bare file name, without its folder.
  EXPECT_EQ(not_text.error().view().params.at("name"), "bad.toml");
  EXPECT_EQ(code_of(files::read_text(dir / "none.toml").error()), "file_missing");
  EXPECT_EQ(code_of(files::read_text(dir.path()).error()), "file_is_folder");
}

TEST(TextFiles, WritingCreatesFoldersAndLeavesNoPartialFile) {
  TempDir dir;
  const std::string path = dir / "new/dir/x.toml";
  // Neither "new" nor "dir" exists yet; the write makes both. The listing below shows that the
  // file ends up alone in its folder.
  ASSERT_TRUE(files::write_text(path, "a = 1\n"));
  EXPECT_EQ(file_text(path), "a = 1\n");
  EXPECT_EQ(names_in(dir / "new/dir"), std::vector<std::string>{"x.toml"});
}

// Only regular files are read, and only up to the cap; nothing blocks and nothing grows without end.
TEST(TextFiles, OnlyRegularFilesUnderTheCapAreRead) {
  TempDir dir;
  const std::string fifo = dir / "pipe.toml";
  // Opening a pipe for reading normally waits until something opens it for writing, and nothing
  // here does.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir / "zero.toml";
  // Reading this device never reaches an end. It sits behind a link with an allowed name, so the
  // check has to look at what the path leads to.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string big = dir / "big.toml";
  // The comma makes put_file create the empty file before truncate stretches it to one byte over
  // the cap. No data has to be written for that.
  ASSERT_EQ(::truncate((put_file(big, ""), big).c_str(), files::kMaxTextFile + 1), 0);
  const std::string fits = dir / "fits.toml";
  put_file(fits, std::string(1000, 'a'));
  struct Case {
    std::string path;
    int os_error;
  };
  for (const Case& c : {Case{fifo, EINVAL}, Case{zero, EINVAL}, Case{big, EFBIG}}) {
    SCOPED_TRACE(c.path);
    // The read runs under a deadline, so a regression shows as a failure of this case and not as a
    // test run that hangs.
    auto read = korven::fifo_test::within_deadline([&] { return files::read_text(c.path); }, c.path);
    ASSERT_FALSE(read);
    // All three share one code; only the system's error text in the detail tells a wrong kind of
    // file from one that is too large.
    EXPECT_EQ(code_of(read.error()), "file_unreadable");
    EXPECT_NE(read.error().view().detail.value_or("").find(std::strerror(c.os_error)), std::string::npos)
        << read.error().view().detail.value_or("");
  }
  EXPECT_TRUE(files::read_text(fits));
}

// The temporary file is a fresh one: a link planted where a save used to write is neither followed nor
// touched, and the saved file keeps its permissions.
TEST(TextFiles, WritingFollowsNoPlantedLinkAndKeepsTheMode) {
  TempDir dir;
  const std::string victim = dir / "victim.txt";
  put_file(victim, "keep me");
  const std::string path = dir / "x.toml";
  put_file(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // The link sits under a name that can be guessed from the target. Writing through it would
  // overwrite victim.txt.
  std::filesystem::create_symlink(victim, path + ".partial");
  ASSERT_TRUE(files::write_text(path, "new"));
  EXPECT_EQ(file_text(path), "new");
  EXPECT_EQ(file_text(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // The mode set on the old file must be carried over to the new content, or a private file would
  // become readable to others after a save.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The planted link itself stays where it was, and nothing else was left in the folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"victim.txt", "x.toml", "x.toml.partial"}));
}

// Runs write_text in a child whose limits the test sets (root ignores folder permissions, so the child
// gives up root first); the code of its answer, or "ok".
template <typename Limit>
std::string write_in_child(const std::string& path, std::string_view text, Limit limit) {
  int fds[2];
  // These answers equal neither "ok" nor an error code, so a failed setup cannot be taken for the
  // expected result where an exact code is compared.
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  // The child leaves through _exit, which skips the exit handlers and stream buffers it inherited
  // from the test process. Whatever limit() changes ends with the child and never reaches the
  // other tests.
  if (child == 0) {
    ::close(fds[0]);
    limit();
    // Exit happens before anything is written to the pipe when root cannot be given up, so the
    // parent then sees an empty answer.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    auto written = files::write_text(path, text);
    const std::string code = written ? "ok" : written.error().view().code;
    (void)!::write(fds[1], code.data(), code.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[64] = {};
  // The parent has closed its own write end, so a child that dies without answering gives end of
  // file here; with that end still open the read would wait for ever. A code is short enough to
  // arrive in one read.
  const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Both an error and end of file become an empty string, which is how a killed child is
  // recognised.
  return std::string(buf, n > 0 ? std::size_t(n) : 0);
}

TEST(TextFiles, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the child must reach the folder inside
  const std::string folder = dir / "locked";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const std::string path = folder + "/x.toml";
  put_file(path, "old");

  // With 0555 no entry can be added to or replaced in the folder, so a write that works through a
  // new file beside the old one fails before the old one is touched.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  EXPECT_EQ(write_in_child(path, "new", [] {}), "file_write_denied");
  EXPECT_EQ(file_text(path), "old");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"x.toml"});

  // A disk that fills halfway: the partial file was begun and must go again.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // The signal for passing the size limit is ignored, so the write call returns an error instead
  // of ending the process, and write_text can clean up and report it.
  const std::string answer = write_in_child(path, std::string(4096, 'n'), [] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Only 16 of the 4096 bytes fit. The limit counts for regular files and not for pipes, so the
    // child can still send its answer.
    const rlimit small{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
  });
  EXPECT_NE(answer, "ok");
  EXPECT_EQ(file_text(path), "old");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"x.toml"});

  // A write killed half-way (the same limit's signal, as a crash would) leaves nothing beside the old file.
  const std::string killed = write_in_child(path, std::string(1 << 20, 'k'), [] {
    ::signal(SIGXFSZ, SIG_DFL);
    // This signal's default action may also dump core, which could leave a file behind and slow
    // the test.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The text is 1 MiB long, so the first 4096 bytes still go out and the next attempt to write
    // raises the signal.
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
  });
  EXPECT_EQ(killed, "") << "the child was to die in the write";
  EXPECT_EQ(file_text(path), "old");
  // After the signal the child can run no clean-up of its own, so unfinished data must not have a
  // name in the folder while it is being written.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"x.toml"});
}

TEST(TextFiles, BrokenNamesCountUp) {
  TempDir dir;
  const std::string list = dir / "presets.json";
  // The first free name has no number and the second starts at 2. Each file created below takes
  // one name, which moves the answer on by one.
  EXPECT_EQ(files::broken_name(list), list + ".broken");
  put_file(list + ".broken", "");
  EXPECT_EQ(files::broken_name(list), list + ".broken-2");
  put_file(list + ".broken-2", "");
  EXPECT_EQ(files::broken_name(list), list + ".broken-3");
}

TEST(SaveNames, AreSafeToPropose) {
  // Spaces, hyphens and dots at the start go, and doubled dots become one. C2 85 is a single
  // control character and gives one hyphen, not two. "con" is reserved but "COM0" is not.
  // "notes.mk2" keeps its own extension, while the dot in "v1.2 beta" is not taken to start one,
  // so ".toml" is added there.
  const std::pair<std::string, std::string> cases[] = {
      {"", "preset.toml"},
      {"My Set", "My Set.toml"},
      {"a/b:c", "a-b-c.toml"},
      {" -Live- ", "Live.toml"},
      {"con", "con-preset.toml"},
      {"Lpt9.json", "Lpt9-preset.json"},
      {".hidden", "hidden.toml"},
      {"x..toml", "x.toml"},
      {"notes.mk2", "notes.mk2"},
      {"a\tb\xC2\x85"
       "c",
       "a-b-c.toml"},
      {"COM0", "COM0.toml"},
      {"v1.2 beta", "v1.2 beta.toml"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(files::safe_file_name(name), expected) << name;
}

// --- Kept lists -------------------------------------------------------------------------------------------

struct ListFixture : ::testing::Test {
  TempDir dir;
  AppState state = AppState::make_default();
  std::string list_path() const { return dir / "library/presets.json"; }
  // Points the state at the test's folder, so the lists are kept there and not in the data folder
  // of whoever runs the tests.
  void SetUp() override { state.lock()->data_dir = dir.path(); }
};

TEST_F(ListFixture, KeysAndTheDataFolder) {
  EXPECT_EQ(files::user_data_path(state, "presets").value(), std::filesystem::path(list_path()));
  EXPECT_TRUE(files::user_data_path(state, "my-list-2"));
  // A key becomes part of a file name, so a slash could lead out of the library folder. The others
  // fail for being empty, for an upper-case letter and for being 33 characters long.
  for (const std::string& key : {""s, "Presets"s, "a/b"s, std::string(33, 'a')}) {
    auto r = files::user_data_path(state, key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().view().message, "`" + key + "` is not a list Tobrin keeps");
  }
  state.lock()->data_dir.reset();
  EXPECT_EQ(files::user_data_path(state, "presets").error().view().message,
            "Tobrin has no folder for its own files");
}

TEST_F(ListFixture, AListReadsBackAsWritten) {
  // A list that was never saved is an empty result and not an error; the page can start with
  // nothing.
  EXPECT_EQ(commands::user_data_get(state, "presets").value(), std::nullopt);
  const std::string text = R"([{"id":"x1","name":"Live"}])";
  ASSERT_TRUE(commands::user_data_set(state, "presets", text));
  EXPECT_EQ(commands::user_data_get(state, "presets").value(), text);

  // These bytes are "[]" in little-endian UTF-16 behind its mark. A list goes through the same
  // decoding as the other text files and comes back as UTF-8.
  put_file(list_path(), "\xFF\xFE[\0]\0"s);
  EXPECT_EQ(commands::user_data_get(state, "presets").value(), "[]");
  // White space alone counts as no list at all, not as a broken one, so it gives no error and is
  // not renamed.
  put_file(list_path(), " \n\t\r\n");
  EXPECT_EQ(commands::user_data_get(state, "presets").value(), std::nullopt);
  EXPECT_TRUE(exists(list_path())) << "a blank list is left in place";
}

TEST_F(ListFixture, AnUnusableListIsSetAside) {
  ASSERT_EQ(::mkdir((dir / "library").c_str(), 0777), 0);
  struct Case {
    std::string content;
    std::string set_aside_as;
  };
  // The first two are valid JSON but no array, the third is no text and the fourth stops in the
  // middle. Files set aside earlier remain, so each round gets the next free name.
  for (const Case& c : {Case{"{}", "presets.json.broken"}, Case{"7", "presets.json.broken-2"},
                        Case{"\xC3\x28", "presets.json.broken-3"}, Case{"[1,", "presets.json.broken-4"}}) {
    put_file(list_path(), c.content);
    auto r = commands::user_data_get(state, "presets");
    ASSERT_FALSE(r) << c.content;
    const ErrorView v = r.error().view();
    EXPECT_EQ(v.code, "library_broken");
    EXPECT_EQ(v.message,
              "This list could not be read and was kept as " + c.set_aside_as + ". It starts empty.");
    EXPECT_EQ(v.params.at("list"), "presets");
    EXPECT_EQ(v.params.at("file"), c.set_aside_as);
    EXPECT_EQ(file_text(dir / ("library/" + c.set_aside_as)), c.content);
    // The broken file was moved away by the first read, so the same call now finds no list. The
    // error is reported once and the list can be used again.
    EXPECT_EQ(commands::user_data_get(state, "presets").value(), std::nullopt);
  }
}

TEST_F(ListFixture, AListThatCannotBeReadIsLeftAlone) {
  ASSERT_EQ(::mkdir((dir / "library").c_str(), 0777), 0);
  // A folder cannot be read as a file, but that says nothing about the content. Such a failure has
  // its own code and moves nothing, unlike a list that was read and found broken.
  ASSERT_EQ(::mkdir(list_path().c_str(), 0777), 0);  // a folder where the file should be
  auto r = commands::user_data_get(state, "presets");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().view().code, "library_unreadable");
  EXPECT_EQ(r.error().view().params.at("list"), "presets");
  EXPECT_TRUE(exists(list_path()));
}

// --- Preset and configuration files ---------------------------------------------------------------------

struct PresetFiles : ::testing::Test {
  TempDir dir;
  AppState state = AppState::make_default();

  void SetUp() override {
    auto inner = state.lock();
    config::Config c = config::factory_default();
    // Distinct names let a test tell which slot a preset came from. Draft and stored start out
    // equal, so a list of changed presets names only what the test itself changed.
    for (std::size_t i = 0; i < c.preset.size(); ++i) c.preset[i].name = "Slot " + std::to_string(i + 1);
    inner->draft = c;
    inner->stored = c;
  }
  // Only the permission is given; no file is created. That lets a test reach the errors for files
  // that are missing.
  std::string granted(std::string name, FileAccess access) {
    const std::string path = dir / name;
    EXPECT_TRUE(state.lock()->grants.choose(path, access));
    return path;
  }
  std::string both(std::string name) {
    granted(name, FileAccess::Write);
    return granted(name, FileAccess::Read);
  }
  // Counts from 1 as the commands do, and returns a copy, so the state is no longer locked when
  // the caller compares it.
  config::Preset slot(std::size_t n) { return state.lock()->draft->preset.at(n - 1); }
};

TEST_F(PresetFiles, APresetMovesBetweenSlotsThroughAFile) {
  const std::string path = both("one.toml");
  ASSERT_TRUE(commands::preset_save_file(state, 2, path, false));
  // Saving records the path as written, which is what later allows it to be shown in its folder.
  EXPECT_TRUE(state.lock()->grants.written.contains(path));
  auto loaded = commands::preset_load_file(state, 5, path);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(slot(5), slot(2));
  EXPECT_EQ(loaded->changed_presets, std::vector<std::uint8_t>{5});
  EXPECT_EQ(slot(4).name, "Slot 4");
}

TEST_F(PresetFiles, APresetFileCarriesThatPresetsOscMessagesWhenAsked) {
  osc::MappingSet mapping;
  // One binding belongs to preset 2, one to preset 3 and one to no preset. The last applies
  // whatever preset is active, so it goes into the file together with the binding of preset 2.
  for (std::optional<std::uint8_t> preset :
       {std::optional<std::uint8_t>(2), std::optional<std::uint8_t>(3), std::optional<std::uint8_t>()}) {
    osc::Binding b;
    b.address = "/p" + (preset ? std::to_string(*preset) : std::string("any"));
    b.preset = preset;
    mapping.binding.push_back(b);
  }
  state.lock()->engine.emplace(mapping);
  const std::string with = commands::preset_save_text(state, 2, true).value();
  EXPECT_NE(with.find("/p2"), std::string::npos);
  EXPECT_NE(with.find("/pany"), std::string::npos);
  EXPECT_EQ(with.find("/p3"), std::string::npos);
  EXPECT_EQ(commands::preset_save_text(state, 2, false).value().find("binding"), std::string::npos);
  // The messages are read and checked with the preset.
  ASSERT_TRUE(commands::preset_load_text(state, 6, with, "with.toml"));
  EXPECT_EQ(slot(6), slot(2));
}

TEST_F(PresetFiles, SlotNumbersAreClamped) {
  const std::string text = commands::preset_save_text(state, 3, false).value();
  // Slot 0 becomes 1 and slot 12 becomes 8, so a number out of range loads into the nearest slot
  // and is not refused.
  ASSERT_TRUE(commands::preset_load_text(state, 0, text, "x.toml"));
  EXPECT_EQ(slot(1).name, "Slot 3");
  ASSERT_TRUE(commands::preset_load_text(state, 12, text, "x.toml"));
  EXPECT_EQ(slot(8).name, "Slot 3");
}

TEST_F(PresetFiles, FilesOfTheWrongKindAreRefusedWithWhereToLoadThem) {
  state.lock()->draft->device.name = "Stage left";  // an all-default configuration is only presets
  const std::string whole = both("whole.toml");
  ASSERT_TRUE(commands::config_save_file(state, whole));
  // A copy from before the refused loads. The last check compares the whole draft with it, so none
  // of them may have changed even a part.
  const config::Config before = *state.lock()->draft;

  auto r = commands::preset_load_file(state, 1, whole);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().view().code, "preset_file_whole");
  EXPECT_EQ(r.error().view().message,
            "This is a file of the whole configuration. Load it under Whole configuration.");
  EXPECT_EQ(r.error().view().detail, whole);

  const std::string three =
      "schema_version = 1\n[[preset]]\nname = \"a\"\n[[preset]]\nname = \"b\"\n"
      "[[preset]]\nname = \"c\"\n";
  auto many = commands::preset_load_text(state, 1, three, "live.toml");
  ASSERT_FALSE(many);
  const ErrorView v = many.error().view();
  EXPECT_EQ(v.code, "preset_file_many");
  EXPECT_EQ(v.message, "This file holds 3 presets; load it with All presets.");
  EXPECT_EQ(v.params.at("count"), "3");
  EXPECT_EQ(v.detail, "live.toml holds 3 presets; a preset file holds one");
  // No preset at all gets the same refusal as too many, since anything but exactly one is wrong
  // here.
  EXPECT_EQ(commands::preset_load_text(state, 1, "schema_version = 1\n", "e.toml")
                .error()
                .view()
                .params.at("count"),
            "0");

  // The opposite mix-up: a file of one preset offered as a whole configuration has its own code.
  const std::string one = commands::preset_save_text(state, 1, false).value();
  EXPECT_EQ(commands::config_load_text(state, one).error().view().code, "settings_is_preset");
  EXPECT_EQ(*state.lock()->draft, before);
}

TEST_F(PresetFiles, AllPresetsLoadOneToEight) {
  const std::string path = both("all.toml");
  std::string nine = "schema_version = 1\n";
  for (int i = 1; i <= 9; ++i) nine += "[[preset]]\nname = \"p" + std::to_string(i) + "\"\n";
  put_file(path, nine);
  auto r = commands::presets_load_file(state, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().view().code, "presets_file_count");
  EXPECT_EQ(r.error().view().message, "This file holds 9 presets; Tobrin loads 1 to 8.");
  EXPECT_EQ(r.error().view().params.at("max"), "8");

  put_file(
      path,
      "schema_version = 1\n[[preset]]\nname = \"a\"\n[[preset]]\nname = \"b\"\n[[preset]]\nname = \"c\"\n");
  // Three presets fill slots 1 to 3 and the slots after them keep what they had, so a shorter file
  // does not shorten the list.
  ASSERT_TRUE(commands::presets_load_file(state, path));
  EXPECT_EQ(slot(3).name, "c");
  EXPECT_EQ(slot(4).name, "Slot 4");

  // The path is granted but nothing was ever written there, so the check of the grant passes and
  // the read reports the missing file.
  EXPECT_EQ(code_of(commands::presets_load_file(state, both("junk.toml")).error()), "file_missing");
  put_file(path, "this is = = not toml");
  EXPECT_EQ(code_of(commands::presets_load_file(state, path).error()), "toml_syntax");
}

TEST_F(PresetFiles, AllPresetsFromAConfigurationFileTakeOnlyItsPresets) {
  config::Config other = config::factory_default();
  // With two presets in the file, slot 3 shows that the others are left alone. The device name
  // shows that nothing besides presets is taken over.
  other.preset.resize(2);
  other.preset[0].name = "Other";
  other.device.name = "Elsewhere";
  const std::string path = both("conf.toml");
  put_file(path, config::to_toml(other).value());
  ASSERT_TRUE(commands::presets_load_file(state, path));
  EXPECT_EQ(slot(1).name, "Other");
  EXPECT_EQ(slot(3).name, "Slot 3");
  EXPECT_NE(state.lock()->draft->device.name, "Elsewhere");
}

TEST_F(PresetFiles, SavingAllPresetsWithTheDeviceWritesTheConfiguration) {
  const std::string all = granted("all.toml", FileAccess::Write);
  const std::string conf = granted("conf.toml", FileAccess::Write);
  ASSERT_TRUE(commands::presets_save_file(state, all, true, true));
  ASSERT_TRUE(commands::config_save_file(state, conf));
  // With the device included the two commands must write the same bytes, so either file can be
  // loaded as a whole configuration.
  EXPECT_EQ(file_text(all), file_text(conf));

  ASSERT_TRUE(commands::presets_save_file(state, all, false, false));
  EXPECT_EQ(file_text(all).find("binding"), std::string::npos);
  EXPECT_EQ(config::preset_document(file_text(all)), std::nullopt) << "eight presets and no binding key";
}

TEST_F(PresetFiles, LoadingAConfigurationKeepsTheUnitsCalibration) {
  config::Config file = config::factory_default();
  file.device.name = "From file";
  // A value that the unit's own calibration must not take on. Calibration describes one unit's
  // hardware, so the draft gets it from what that unit has stored and not from a file that may
  // come from another.
  file.calibration.fader.push_back(config::FaderCalibration{.index = 1, .raw_min = 123});
  auto stored_cal = state.lock()->stored->calibration;
  const std::string path = both("conf.toml");
  put_file(path, config::to_toml(file).value());
  ASSERT_TRUE(commands::config_load_file(state, path));
  auto inner = state.lock();
  EXPECT_EQ(inner->draft->device.name, "From file");
  EXPECT_EQ(inner->draft->calibration, stored_cal);
}

TEST_F(PresetFiles, PresetLoadsNeedAGrantAndASelectedWindow) {
  EXPECT_EQ(code_of(commands::preset_load_file(state, 1, dir / "never.toml").error()), "file_not_chosen");
  const std::string w = granted("w.toml", FileAccess::Write);
  // The grant is for writing only. The file does not exist either, but the grant is checked first
  // and decides the error.
  EXPECT_EQ(code_of(commands::preset_load_file(state, 1, w).error()), "file_not_chosen");
  const std::string r = granted("r.toml", FileAccess::Read);
  EXPECT_EQ(code_of(commands::preset_save_file(state, 1, r, false).error()), "file_not_chosen");

  // The window now stands for a unit that is not the selected one. Saving as text still works, but
  // a load would change the wrong unit's draft, so it is refused.
  state.lock()->window_unit = "sim:9";
  const std::string text = commands::preset_save_text(state, 1, false).value();
  EXPECT_EQ(code_of(commands::preset_load_text(state, 2, text, "x").error()), "selection_moved");
  EXPECT_EQ(slot(2).name, "Slot 2");
}

TEST_F(PresetFiles, NoticesMoveWithThePreset) {
  {
    // The block ends the lock before the load command, which needs the state itself.
    auto inner = state.lock();
    inner->notices = {config::Issue::make("H01", "preset[3].key[1].mode", "old"),
                      config::Issue::make("H01", "preset[4].key[1].mode", "kept")};
  }
  // A retired SHIFT key in the file's preset becomes a notice of the slot it lands in.
  const std::string text =
      "schema_version = 1\n[[preset]]\nname = \"Old\"\n[[preset.key]]\nid = \"pad:1:1\"\n"
      "mode = \"note\"\n[[preset.key]]\nid = \"pad:1:2\"\nmode = \"shift\"\n";
  auto r = commands::preset_load_text(state, 4, text, "old.toml");
  ASSERT_TRUE(r) << r.error().display();
  auto inner = state.lock();
  // Paths count from 0, so slot 4 is preset[3]. Its old notice goes with the replaced preset and
  // the one for preset[4] stays. The retired key is the second in the file's only preset, so its
  // notice moves from preset[0].key[1] to preset[3].key[1] and is added at the end.
  ASSERT_EQ(inner->notices.size(), 2u);
  EXPECT_EQ(inner->notices[0].message, "kept");
  EXPECT_TRUE(inner->notices[1].path.starts_with("preset[3].key[1]")) << inner->notices[1].path;
}

TEST_F(PresetFiles, AShortPresetListIsFilledFromTheFactory) {
  state.lock()->draft->preset.resize(2);
  ASSERT_TRUE(commands::preset_library_load(state, 5, "learn"));
  auto inner = state.lock();
  // Loading into slot 5 of a list of two fills slots 3 and 4 from the factory presets and stops at
  // 5; the list is not brought up to eight.
  ASSERT_EQ(inner->draft->preset.size(), 5u);
  EXPECT_EQ(inner->draft->preset[2], config::factory_default().preset[2]);
  EXPECT_EQ(inner->draft->preset[4].name, "Numbered CCs");
}

TEST_F(PresetFiles, AnEmptyPresetListBecomesTheFactoryEight) {
  state.lock()->draft->preset.clear();
  // Even with no presets in the draft there is something to save: slot 1 is then the factory's
  // first preset, which is what arrives in slot 5 below.
  const std::string text = commands::preset_save_text(state, 1, false).value();
  ASSERT_TRUE(commands::preset_load_text(state, 5, text, "x"));
  auto inner = state.lock();
  ASSERT_EQ(inner->draft->preset.size(), 8u);
  EXPECT_EQ(inner->draft->preset[4], config::factory_default().preset[0]);
  EXPECT_EQ(inner->draft->preset[6], config::factory_default().preset[6]);
}

TEST_F(PresetFiles, ApplyingToAllCountsTheOtherUnits) {
  EXPECT_EQ(commands::preset_apply_all(state, 3).value(), 0u);
  {
    auto inner = state.lock();
    // Two more units, parked behind the one being edited.
    const config::Config edited = *inner->draft;
    for (int i = 0; i < 3; ++i) testing::open_sim(*inner);
    const std::string first = inner->parked.front().id;  // a copy: selecting reshapes the list
    (void)inner->select_device(first);
    // Selecting another unit brings in that unit's draft, so the one with the "Slot" names is put
    // back for the copy to start from.
    inner->draft = edited;
    for (ParkedDevice& p : inner->parked) p.draft = config::factory_default();
    inner->parked[1].draft.preset.clear();
  }
  // Three units are open and one of them is being edited, so two are counted. The one with the
  // emptied list gets the factory presets around the copied one.
  EXPECT_EQ(commands::preset_apply_all(state, 3).value(), 2u);
  auto inner = state.lock();
  EXPECT_EQ(inner->parked[0].draft.preset[2].name, "Slot 3");
  EXPECT_EQ(inner->parked[1].draft.preset[2].name, "Slot 3");
  EXPECT_EQ(inner->parked[1].draft.preset[3], config::factory_default().preset[3]);
}

TEST_F(PresetFiles, TheLibraryLoadsAStartingPoint) {
  state.lock()->notices = {config::Issue::make("H01", "preset[0].key[2].mode", "gone")};
  // Slot 0 is moved up to 1, which is why the notice for preset[0] is dropped and slot 1 holds the
  // result.
  auto r = commands::preset_library_load(state, 0, "sequencer");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(state.lock()->notices.empty());
  const config::Preset p = slot(1);
  // Finds a key by its id, since its place in the list is not part of what is tested. An unknown
  // id fails the test by name and returns a default key.
  auto key = [&](std::string_view id) {
    for (const auto& k : p.key)
      if (k.id == id) return k;
    ADD_FAILURE() << id;
    return config::KeyMap{};
  };
  // The notes run on without a gap: sixteen pads take 36 to 51, the next key starts at 52 and fn:4
  // ends at 59.
  EXPECT_EQ(key("pad:1:1").note, 36);
  EXPECT_EQ(key("pad:4:4").note, 51);
  EXPECT_EQ(key("ch:1").note, 52);
  EXPECT_EQ(key("fn:4").note, 59);
  EXPECT_EQ(key("fn:4").led->idle, "#000000");
  EXPECT_EQ(key("fn:4").feedback->map, config::FeedbackMap::Palette);
  EXPECT_TRUE(r->report.errors.empty());

  // Ids are compared with their case, so "Banks" does not find the starting point "banks".
  auto unknown = commands::preset_library_load(state, 1, "Banks");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().view().code, "failed");
  EXPECT_EQ(unknown.error().view().message, "no starting point called `Banks`");
}

}  // namespace
}  // namespace korven::app
