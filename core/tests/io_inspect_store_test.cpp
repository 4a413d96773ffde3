// The inspection history on disk: appends, the CSV summary and reading back past damaged lines.
#include <gtest/gtest.h>

#ifdef KORVEN_HAVE_IO
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "fifo_deadline.hpp"
#include "inspect/record_json.hpp"
#include "inspect/store.hpp"

namespace korven::inspect {
namespace {

namespace fs = std::filesystem;
using korven::fifo_test::within_deadline;

class InspectStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korven-inspect-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    dir_ = default_dir(base_ / "data");
  }
  void TearDown() override { fs::remove_all(base_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(p, std::ios::binary | std::ios::out | mode);
    out << text;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  fs::path history() const { return dir_ / "inspections.jsonl"; }
  fs::path summary() const { return dir_ / "inspections.csv"; }

  fs::path base_;
  fs::path dir_;
};

InspectionRecord unit(const std::string& serial, const std::string& notes = "") {
  InspectionRecord r;
  r.serial = serial;
  r.model = "OSWK-0002";
  r.firmware = "1.4.0";
  r.transport = "usb";
  r.claimed_verdict = "pass";
  for (const char* id : kStepIds) r.steps.push_back(StepResult{id, true, false, 2, ""});
  r.notes = notes;
  return r;
}

std::string line_of(InspectionRecord r) {
  return record_line(r).value();
}

TEST_F(InspectStore, FirstAppendCreatesEverything) {
  EXPECT_EQ(dir_, base_ / "data" / "inspections");
  const auto before = std::chrono::system_clock::now();
  auto saved = append_record(dir_, unit("KT-1"));
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved.value(), (SavedRecord{history().string(), summary().string(), 1, "pass", false, 0}));

  const std::vector<std::string> json = lines(read(history()));
  ASSERT_EQ(json.size(), 1u);
  auto stored = read_inspection_record(json[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->verdict, "pass");  // settled on the way in
  EXPECT_TRUE(stored->pass);
  const auto ms = [](auto t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  };
  EXPECT_GE(stored->saved_at_ms, ms(before));
  EXPECT_LE(stored->saved_at_ms, ms(after));

  const std::vector<std::string> csv = lines(read(summary()));
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[0], kCsvHeader);
  EXPECT_EQ(csv[1], "KT-1,,0,pass,pass,,1.4.0,proto,usb,false,0,,,0,,0,,,,");
  const std::string text = read(summary());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // Created with the usual modes, narrowed only by the file-creation mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(history().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
}

TEST_F(InspectStore, AttemptsCountTheSerial) {
  ASSERT_TRUE(append_record(dir_, unit("KT-1")));
  ASSERT_TRUE(append_record(dir_, unit("KT-2")));
  auto again = append_record(dir_, unit("KT-1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempt, 2u);
  const std::vector<std::string> csv = lines(read(summary()));
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), std::string(kCsvHeader)), 1);

  // The header returns with a file that is empty or was deleted; the history keeps every line.
  write(summary(), "");
  ASSERT_TRUE(append_record(dir_, unit("KT-3")));
  EXPECT_EQ(lines(read(summary())).size(), 2u);
  fs::remove(summary());
  ASSERT_TRUE(append_record(dir_, unit("KT-3")));
  const std::vector<std::string> fresh = lines(read(summary()));
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0], kCsvHeader);
  EXPECT_EQ(fresh[1].substr(0, 5), "KT-3,");
  EXPECT_EQ(lines(read(history())).size(), 5u);

  auto all = read_records(dir_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);
  EXPECT_EQ((*all)[1].serial, "KT-2");
  auto mine = records_for(dir_, "KT-3");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 2u);
  for (const char* other : {"kt-3", "KT-3 ", "KT"}) {
    auto none = records_for(dir_, other);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << other;
  }
}

TEST_F(InspectStore, StoredAsGivenOnceSettled) {
  InspectionRecord settled = unit("KT-1");
  settled.verdict = "fail";
  settled.saved_at_ms = 1234;
  settled.pass = true;  // disagrees, and is kept as it is
  auto saved = append_record(dir_, settled);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->verdict, "fail");
  InspectionRecord odd = unit("KT-1");
  odd.verdict = "PASS";
  ASSERT_TRUE(append_record(dir_, odd));

  const std::vector<std::string> json = lines(read(history()));
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0], line_of(settled));
  EXPECT_NE(json[1].find(R"("verdict":"PASS")"), std::string::npos);
  const std::vector<std::string> csv = lines(read(summary()));
  EXPECT_EQ(csv[2].substr(0, 22), "KT-1,,0,incomplete,fai");
}

TEST_F(InspectStore, NotesAreQuotedForSpreadsheets) {
  ASSERT_TRUE(append_record(dir_, unit("KT-1", "scratched, left side")));
  ASSERT_TRUE(append_record(dir_, unit("KT-1", "label \"B\"")));
  ASSERT_TRUE(append_record(dir_, unit("KT-1", "two\nlines")));
  ASSERT_TRUE(append_record(dir_, unit("KT-1", "fine; ")));
  const std::string csv = read(summary());
  EXPECT_NE(csv.find(",,,,\"scratched, left side\"\n"), std::string::npos);
  EXPECT_NE(csv.find(",,,,\"label \"\"B\"\"\"\n"), std::string::npos);
  EXPECT_NE(csv.find(",,,,\"two\nlines\"\n"), std::string::npos);
  EXPECT_NE(csv.find(",,,,fine; \n"), std::string::npos);
  // The line feed stays escaped in the history, one record per line.
  EXPECT_EQ(lines(read(history())).size(), 4u);
}

TEST_F(InspectStore, DamagedLinesArePassedOver) {
  auto empty = read_records(dir_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  fs::create_directories(dir_);
  const std::string good1 = line_of(unit("KT-1")), good2 = line_of(unit("KT-2"));
  const std::string torn_in_char = good1.substr(0, good1.find("OSWK")) + "\xE2\x82";
  const std::string no_stamp = good1.substr(0, good1.find(R"(,"saved_at_ms")")) + "}";
  write(history(), good1 + "\n\n  \t\n" + torn_in_char + "\n" + good1.substr(0, 40) + "\r\n" + no_stamp +
                       "\n" + "{\"serial\":\"\xFF\"}\n" + good2 + "\r\n" +
                       good2);  // the last line has no line feed
  auto read_back = read_records(dir_);
  ASSERT_TRUE(read_back) << read_back.error().message();
  ASSERT_EQ(read_back->size(), 3u);
  EXPECT_EQ((*read_back)[0].serial, "KT-1");
  EXPECT_EQ((*read_back)[1].serial, "KT-2");

  // A line cut inside a character no longer makes the history unreadable, so saving reports its attempt;
  // and the new line starts on a line of its own after a last line left without its line feed.
  auto saved = append_record(dir_, unit("KT-2"));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->attempt, 3u);
  const std::vector<std::string> now = lines(read(history()));
  ASSERT_GE(now.size(), 2u);
  EXPECT_EQ(now[now.size() - 2], good2);
  EXPECT_TRUE(read_inspection_record(now.back()));
}

TEST_F(InspectStore, LongLinesCrossReadBuffers) {
  InspectionRecord big = unit("KT-9", std::string(20000, 'n'));
  ASSERT_TRUE(append_record(dir_, big));
  ASSERT_TRUE(append_record(dir_, unit("KT-9")));
  auto all = read_records(dir_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].notes.size(), 20000u);
}

TEST_F(InspectStore, Failures) {
  // The history path is a folder: reading it fails, and so does the append's read-back after writing.
  fs::create_directories(history());
  auto unreadable = read_records(dir_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), std::errc::is_a_directory);
  EXPECT_FALSE(records_for(dir_, "KT-1"));
  fs::remove(history());

  // The folder cannot be made: nothing is written.
  write(base_ / "file", "x");
  auto blocked = append_record(base_ / "file" / "inspections", unit("KT-1"));
  ASSERT_FALSE(blocked);

  // Text that is not UTF-8 would make an unreadable line: refused before any file is opened.
  InspectionRecord bad = unit("KT-1", "cut \xE2\x82");
  auto refused = append_record(dir_, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::illegal_byte_sequence);
  EXPECT_FALSE(fs::exists(history()));
  EXPECT_FALSE(fs::exists(summary()));

  // The CSV cannot be opened: the JSON line is written all the same.
  fs::create_directories(summary());
  auto half = append_record(dir_, unit("KT-1"));
  ASSERT_FALSE(half);
  EXPECT_EQ(lines(read(history())).size(), 1u);
}

// Neither a read nor an append waits on a FIFO or reads or writes a device in place of a file.
TEST_F(InspectStore, FilesThatAreNotRegularFilesAreRefusedAtOnce) {
  const std::string sentence =
      "inspections.jsonl is not a regular file, so the inspection history cannot be read";
  struct Case {
    const char* name;
    std::function<void(const fs::path& history, const fs::path& summary)> make;
    bool history_readable;
  };
  auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const Case cases[] = {
      {"the history a FIFO", [&](const fs::path& h, const fs::path&) { fifo(h); }, false},
      {"the history a link to /dev/zero",
       [](const fs::path& h, const fs::path&) { fs::create_symlink("/dev/zero", h); }, false},
      {"the summary a FIFO", [&](const fs::path&, const fs::path& c) { fifo(c); }, true},
      {"the summary a link to /dev/null",
       [](const fs::path&, const fs::path& c) { fs::create_symlink("/dev/null", c); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make(history(), summary());
    const fs::path special = c.history_readable ? summary() : history();

    auto read = within_deadline([&] { return read_records(dir_); }, special);
    EXPECT_EQ(bool(read), c.history_readable);
    if (!read) {
      EXPECT_EQ(read.error(), std::errc::invalid_argument);
      EXPECT_EQ(read.error().message(), sentence);
    }
    auto saved = within_deadline([&] { return append_record(dir_, unit("KT-1")); }, special);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::errc::invalid_argument);
  }
}

// Past the bound the history is its newest records: whole lines from the end of the file, the line the
// bound cuts left out.
TEST_F(InspectStore, ALargeHistoryKeepsItsNewestRecords) {
  const std::string old_line = line_of(unit("KT-OLD")) + "\n";
  const std::string edge_line = line_of(unit("KT-EDGE")) + "\n";
  const std::string new_line = line_of(unit("KT-NEW")) + "\n";
  struct Case {
    std::int64_t past_bound;  // the bytes from the edge record's start to the end, less the bound
    std::vector<std::string> serials;
  };
  const Case cases[] = {
      {-1, {"KT-EDGE", "KT-NEW"}},  // the bound falls inside the old record
      {0, {"KT-EDGE", "KT-NEW"}},   // exactly at the edge record's start
      {1, {"KT-NEW"}},              // one byte into it
  };
  fs::create_directories(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.past_bound);
    const std::int64_t from_edge = static_cast<std::int64_t>(kHistoryReadMax) + c.past_bound;
    const std::int64_t filler = from_edge - static_cast<std::int64_t>(edge_line.size() + new_line.size());
    write(history(),
          old_line + edge_line + std::string(static_cast<std::size_t>(filler) - 1, ' ') + "\n" + new_line);
    auto read_back = read_records(dir_);
    ASSERT_TRUE(read_back) << read_back.error().message();
    std::vector<std::string> serials;
    for (const InspectionRecord& r : *read_back) serials.push_back(r.serial);
    EXPECT_EQ(serials, c.serials);
  }
  // A history within the bound is read whole.
  write(history(), old_line + edge_line + new_line);
  auto whole = read_records(dir_);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 3u);
}

TEST(InspectDir, Choice) {
  EXPECT_EQ(inspect_dir_of(fs::path("/held"), fs::path("/data")), fs::path("/held"));
  EXPECT_EQ(inspect_dir_of(std::nullopt, fs::path("/data")), fs::path("/data/inspections"));
  EXPECT_EQ(inspect_dir_of(std::nullopt, std::nullopt), fs::path("inspections"));
}

}  // namespace
}  // namespace korven::inspect
#endif
