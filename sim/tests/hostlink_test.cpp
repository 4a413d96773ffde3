// The simulated unit's answers to host commands, driven by scenario lines; the log
// lines are the interface.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "kp_packet.h"
#include "sim_runner.hpp"

using namespace simtest;

namespace {

std::string replaced(const std::string& from, const std::string& to) {
  std::string t = factory();
  return t.replace(t.find(from), from.size(), to);
}

// The verb's own "config N bytes ..." line.
std::string config_line(const std::string& log) {
  for (auto& m : starting(log, "config "))
    if (m.size() > 7 && isdigit((unsigned char)m[7])) return m;
  return "";
}

// "hid cmd=XX status=YY ..." -> YY for each hid line.
std::vector<std::string> statuses(const std::string& log) {
  std::vector<std::string> v;
  for (auto& m : starting(log, "hid cmd=")) v.push_back(m.substr(8, 2) + ":" + m.substr(18, 2));
  return v;
}

TEST(SimHostLink, VersionCapabilitiesAndStatus) {
  TempDir dir;
  Result r = run_scenario(dir, "wait 10\nhid 01\nhid 02\nhid 03\n", {"--serial", "ABC"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 3u) << r.out;
  EXPECT_EQ(hid[0],
            "hid cmd=01 status=00 rsp 01 01 00 26 02 01 04 01 00 00 41 42 43 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 "
            "4F 53 57 4B 2D 30 30 30 32 00 00 00 00 00 00 00");
  // The converter runs, so ADC capture is offered (flags 0xFFBC).
  EXPECT_EQ(hid[1],
            "hid cmd=02 status=00 rsp 02 02 00 18 04 04 18 18 08 80 40 02 FF 0F FF FF BC FF 00 00 00 00 00 "
            "00 00 FF "
            "01 00");
  std::string f = factory();
  // Default USB power, as from a computer's port: the budget is capped at 300 mA.
  EXPECT_EQ(hid[2], "hid cmd=03 status=00 rsp 03 03 00 13 01 00 00 00 " + le32(kp_crc32(f.data(), f.size())) +
                        " " + le32((uint32_t)f.size()) + " 09 00 00 00 01 2C 01");
}

TEST(SimHostLink, RefusalsCarryTheRightStatus) {
  struct Case {
    const char* line;
    const char* want;  // command:status
  } cases[] = {
      {"hid 05", "05:01"},
      {"hid 70 00", "70:01"},
      {"hid 12 01 00 00", "12:02"},
      {"hid 12 00 00 00 00 00 00 00 00", "12:07"},
      {"hid 12 01 FF 01 00 00 00 00 00", "12:07"},
      {"hid 13 00 00 00 00 01 41", "13:03"},
      {"hid 14", "14:03"},
      {"hid 15 01 00 00 00 02 00 00 00", "15:03"},
      {"hid 11", "11:02"},
      {"hid 11 FF FF 00 00", "11:07"},
      {"hid 16 01 00 00 00", "16:02"},
      {"hid 18", "18:03"},
      {"hid 20 00", "20:02"},
      {"hid 20 02 01", "20:07"},
      {"hid 20 00 10", "20:07"},
      {"hid 21", "21:03"},
      {"hid 23 03", "23:07"},
      {"hid 24", "24:02"},
      {"hid 24 00 00 01", "24:09"},
      {"hid 25 00 00 00 10", "25:07"},
      {"hid 25 02 18 01 00", "25:07"},
      {"hid 26", "26:02"},
      {"hid 26 09", "26:07"},
      {"hid 26 00", "26:07"},
      {"hid 27 02", "27:07"},
      {"hid 30 0F", "30:02"},
      {"hid 30 01 18 00 00 00", "30:07"},
      {"hid 31 02 00", "31:07"},
      {"hid 33 00 17 01 02 03 04 05 06", "33:07"},
      {"hid 34 65", "34:07"},
      {"hid 40 00 00", "40:02"},
      {"hid 40 08 00 00 41", "40:07"},
      {"hid 41 02 41", "41:07"},
      {"hid 43 00 00 04 FF", "43:07"},
      {"hid 50 02", "50:07"},
      {"hid 51 02", "51:07"},
  };
  std::string scenario;
  std::vector<std::string> want;
  for (auto& c : cases) {
    scenario += std::string(c.line) + "\n";
    want.push_back(c.want);
  }
  TempDir dir;
  Result r = run_scenario(dir, scenario);
  EXPECT_EQ(statuses(r.out), want);
}

TEST(SimHostLink, AcceptedCommandsOfTheHostPanel) {
  TempDir dir;
  Result r = run_scenario(dir,
                          "hid 7F 45 56 03\n"
                          "hid 40 00 19 00 41\n"
                          "hid 43 00 00 04\n"
                          "hid 33 02 00 01 02 03\n"
                          "hid 33 00 00 01 02 03\n"
                          "hid 34 FF\n"
                          "hid 25 FF\n"
                          "hid 50\n"
                          "wait 1\n");
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 7u) << r.out;
  EXPECT_EQ(hid[0], "hid cmd=7F status=00 rsp 7F 01 00 03 45 56 03");
  EXPECT_EQ(hid[1].substr(0, 20), "hid cmd=40 status=00");
  EXPECT_EQ(hid[2].substr(0, 20), "hid cmd=43 status=00");
  // The LED frame chunk with flag 2 asks for no reply; the next one gets one.
  EXPECT_EQ(hid[3].substr(0, 20), "hid cmd=33 status=00");
  EXPECT_EQ(hid[4].substr(0, 20), "hid cmd=34 status=00");
  EXPECT_EQ(starting(r.out, "reboot requested:"), std::vector<std::string>{"reboot requested: normal"});
}

TEST(SimHostLink, GoodWriteThenConfigAndBackup) {
  TempDir dir;
  std::string f = factory(), good = replaced("name = \"KORVEN\"", "name = \"STAGE\"");
  write_file(dir / "good.toml", good);
  Result r = run_scenario(dir, "config-write good.toml\nconfig\nconfig-bak\nconfig-grep STAGE\n");
  char crc[9];
  snprintf(crc, sizeof crc, "%08X", kp_crc32(good.data(), good.size()));
  char fcrc[9];
  snprintf(fcrc, sizeof fcrc, "%08X", kp_crc32(f.data(), f.size()));
  std::vector<std::string> want = {
      "store config.toml " + std::to_string(good.size()) + " bytes ok",
      "config applied preset=1",
      "config-write " + std::to_string(good.size()) + " bytes: COMMIT status=00 payload 00",
      "config " + std::to_string(good.size()) + " bytes crc=" + crc + " preset=1 name=STAGE",
      "config.bak " + std::to_string(f.size()) + " bytes crc=" + fcrc,
      "config-grep name = \"STAGE\"",
  };
  auto lines = after_boot(r.out);
  std::vector<std::string> got;
  for (auto& l : lines) got.push_back(l.substr(l.find(' ') + 1));
  EXPECT_EQ(got, want);
}

TEST(SimHostLink, RefusedCommitCarriesLineAndRule) {
  TempDir dir;
  write_file(dir / "bad.toml", replaced("midi_channel = 1", "midi_channel = 99"));
  write_file(dir / "old.toml", replaced("schema_version = 1", "schema_version = 2"));
  Result r = run_scenario(dir, "config-write bad.toml\nconfig-write old.toml\nconfig\n");
  auto commits = starting(r.out, "config-write ");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_NE(commits[0].find("COMMIT status=06 payload 08 00 45 30 34 00"), std::string::npos) << commits[0];
  EXPECT_NE(commits[1].find("COMMIT status=06 payload 00 00 45 30 31 00"), std::string::npos) << commits[1];
  EXPECT_TRUE(starting(r.out, "store ").size() == 1);  // only the factory text at boot
  EXPECT_NE(config_line(r.out).find("name=KORVEN"), std::string::npos);
}

// 20 write-begins a second apart; the 21st within 60 s of the first is refused.
TEST(SimHostLink, RateLimitAndItsRecovery) {
  std::string f = factory();
  std::string scenario;
  for (int k = 0; k < 21; k++) {
    char line[64];
    snprintf(line, sizeof line, "hid 12 %02X 00 00 00 00 00 00 00\nwait 1000\n", k + 1);
    scenario += line;
  }
  scenario += "hid 12 " + le32((uint32_t)f.size()) + " " + le32(kp_crc32(f.data(), f.size())) + "\n";
  scenario += "at 59000\nhid 12 30 00 00 00 00 00 00 00\n";
  scenario += "at 60001\nhid 12 31 00 00 00 00 00 00 00\n";
  TempDir dir;
  Result r = run_scenario(dir, scenario);
  std::vector<std::string> want(20, "12:00");
  want.push_back("12:0B");  // the 21st within 60 s
  want.push_back("12:00");  // the stored text again: a no-op write is never limited
  want.push_back("12:0B");
  want.push_back("12:00");  // 60 s after the first
  EXPECT_EQ(statuses(r.out), want);
}

TEST(SimHostLink, KeyboardEnablingWriteWaitsForTheUnit) {
  TempDir dir;
  write_file(dir / "kb.toml", replaced("keyboard_enabled = false", "keyboard_enabled = true"));
  Result r = run_scenario(dir,
                          "config-write kb.toml\n"
                          "wait 1000\n"
                          "hid 51\n"
                          "hid 12 10 00 00 00 00 00 00 00\n"
                          "hid 50 01\n"
                          "at 30001\n"
                          "hid 51\n"
                          "config\n");
  auto commit = starting(r.out, "config-write ");
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_NE(commit[0].find("COMMIT status=0A payload 01 30 75"), std::string::npos) << commit[0];
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 4u);
  EXPECT_EQ(no_seq(hid[0]), "hid cmd=51 status=00 rsp 51 ?? 00 06 01 01 49 71 00 00");  // 29,001 ms left
  EXPECT_EQ(hid[1].substr(0, 20), "hid cmd=12 status=05");
  EXPECT_EQ(hid[2].substr(0, 20), "hid cmd=50 status=05");
  EXPECT_EQ(no_seq(hid[3]), "hid cmd=51 status=00 rsp 51 ?? 00 06 04 01 00 00 00 00");  // no answer in 30 s
  EXPECT_EQ(starting(r.out, "event "),
            (std::vector<std::string>{"event 60 FF 00 03 07 01 01", "event 60 FF 00 03 07 04 01"}));
  EXPECT_EQ(starting(r.out, "store ").size(), 1u);
}

TEST(SimHostLink, HostGoingAwayWithdrawsTheConfirmation) {
  TempDir dir;
  write_file(dir / "kb.toml", replaced("keyboard_enabled = false", "keyboard_enabled = true"));
  Result r = run_scenario(dir, "config-write kb.toml\nusb unmount\nwait 2\nhid 51\n");
  EXPECT_EQ(starting(r.out, "event "),
            (std::vector<std::string>{"event 60 FF 00 03 07 01 01", "event 60 FF 00 03 07 05 01"}));
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 1u);
  EXPECT_EQ(no_seq(hid[0]), "hid cmd=51 status=00 rsp 51 ?? 00 06 05 01 00 00 00 00");
}

TEST(SimHostLink, SelectedPresetIsStored) {
  TempDir dir;
  Result r = run_scenario(dir, "hid 26 03\nwait 1\nconfig\nconfig-grep active_preset\n");
  EXPECT_EQ(starting(r.out, "event "), std::vector<std::string>{"event 60 FF 00 02 02 03"});
  EXPECT_NE(config_line(r.out).find("preset=3"), std::string::npos);
  EXPECT_EQ(starting(r.out, "config-grep"), std::vector<std::string>{"config-grep active_preset = 3"});
  // The stored text carries it into the next run.
  r = run_scenario(dir, "config\n");
  EXPECT_NE(config_line(r.out).find("preset=3"), std::string::npos) << r.out;
}

std::string no_seq_tail(const std::string& f) {
  char b[16];
  hex_of(b, f.data() + f.size() - 3, 3);
  return b;
}

TEST(SimHostLink, ConfigReadReturnsTheStoredText) {
  TempDir dir;
  std::string f = factory();
  Result r =
      run_scenario(dir, "hid 10\nhid 11 00 00 00 00\nhid 03\nhid 11 " + le32((uint32_t)f.size() - 3) + "\n");
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 4u);
  EXPECT_EQ(no_seq(hid[0]), "hid cmd=10 status=00 rsp 10 ?? 00 08 " + le32((uint32_t)f.size()) + " " +
                                le32(kp_crc32(f.data(), f.size())));
  char first[3 * 55 + 1];
  hex_of(first, f.data(), 55);
  EXPECT_EQ(no_seq(hid[1]), std::string("hid cmd=11 status=00 rsp 11 ?? 00 3C 00 00 00 00 37 ") + first);
  // preset 1, a read session open, no lock
  EXPECT_EQ(no_seq(hid[2]).substr(0, 48), "hid cmd=03 status=00 rsp 03 ?? 00 13 01 01 00 00");
  EXPECT_EQ(no_seq(hid[3]),
            "hid cmd=11 status=00 rsp 11 ?? 00 08 " + le32((uint32_t)f.size() - 3) + " 03 " + no_seq_tail(f));
}

}  // namespace

namespace {

// A restarted unit goes on from the harness's clock: a write begun right after "reload" is still open a
// millisecond later, as without the restart.
TEST(SimHostLink, ReloadKeepsTheUnitClock) {
  for (const char* restart : {"", "reload\n"}) {
    TempDir dir;
    std::string scenario = std::string("at 6000\n") + restart +
                           "hid 12 02 00 00 00 00 00 00 00\nwait 1\nhid 13 00 00 00 00 02 41 42\n";
    Result r = run_scenario(dir, scenario);
    EXPECT_EQ(statuses(r.out), (std::vector<std::string>{"12:00", "13:00"})) << "with " << restart << r.out;
  }
}

}  // namespace
