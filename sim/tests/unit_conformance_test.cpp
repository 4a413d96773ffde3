// What the simulated unit does at the edges of its engine and harness: ADC capture, the parked
// core, numbers that arrive in wider types than the unit keeps, restarts and USB state changes.
// Every case reads the real program's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../src/sim_path.h"
#include "kp_packet.h"
#include "sim_runner.hpp"

using namespace simtest;

namespace {

// The factory text with the first occurrence of each pair replaced.
std::string edited(std::vector<std::pair<std::string, std::string>> edits) {
  std::string t = factory();
  for (auto& [from, to] : edits) {
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
  }
  return t;
}

// fn:1 of preset 1, as the factory text writes it.
const std::string kFn1 = "id = \"fn:1\"\nmode = \"note\"\nchannel = 0\nnote = 52\n";

// Scenario lines that preview a text on the unit: begin, 55-byte chunks, apply.
std::string preview_lines(const std::string& text) {
  std::string s =
      "hid 16 " + le32((uint32_t)text.size()) + " " + le32(kp_crc32(text.data(), text.size())) + "\n";
  for (size_t off = 0; off < text.size(); off += 55) {
    size_t n = std::min<size_t>(55, text.size() - off);
    uint8_t count = (uint8_t)n;
    s += "hid 17 " + le32((uint32_t)off) + " " + hex(&count, 1) + " " + hex(text.data() + off, n) + "\n";
  }
  return s + "hid 18\n";
}

// A flash image whose slot (the first unless given) holds the text as the stored configuration,
// written over a blank image or the one given.
std::string flash_with(const std::string& text, size_t slot = 0, std::string image = std::string(0x60000, '\xFF'),
                       uint32_t sequence = 1) {
  const size_t base = slot * 0x20000;
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(image.data() + base + at, &v, 4); };
  std::memcpy(image.data() + base, "KCFG", 4);
  put32(4, sequence);
  put32(8, (uint32_t)text.size());
  put32(12, kp_crc32(text.data(), text.size()));
  put32(16, kp_crc32(image.data() + base, 16));
  image.replace(base + 256, text.size(), text);
  return image;
}

size_t count_starting(const std::string& log, const std::string& start) {
  return starting(log, start).size();
}

bool begins(const std::string& s, const std::string& start) {
  return s.rfind(start, 0) == 0;
}

TEST(SimUnitAdc, CaptureIsOfferedOnceConversionsArrive) {
  TempDir dir;
  Result r = run_scenario(dir, "hid 02\nwait 1\nhid 02\nhid 24 00 10 00\nwait 5\nhid 24 01 00 00\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 4u) << r.out;
  EXPECT_NE(hid[0].find(" BC F7 "), std::string::npos) << hid[0];  // nothing converted yet
  EXPECT_NE(hid[1].find(" BC FF "), std::string::npos) << hid[1];
  // 16 samples, 28,400 ns apart, 8 channels.
  EXPECT_EQ(no_seq(hid[2]), "hid cmd=24 status=00 rsp 24 ?? 00 08 10 00 F0 6E 00 00 08 04");
  // Complete, no gap, 16 wanted and captured, from offset 0: all 16 returned.
  EXPECT_TRUE(begins(no_seq(hid[3]), "hid cmd=24 status=00 rsp 24 ?? 00 29 02 00 10 00 10 00 00 00 10 "))
      << hid[3];
}

TEST(SimUnitAdc, SingleModeOffersNoCapture) {
  TempDir dir;
  Result r = run_scenario(dir, "adc single\nwait 5\nhid 02\nhid 24 00 10 00\n");
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 2u) << r.out;
  EXPECT_NE(hid[0].find(" BC F7 "), std::string::npos) << hid[0];
  EXPECT_EQ(hid[1].substr(0, 20), "hid cmd=24 status=09");
}

TEST(SimUnitPower, ParkedCoreRunsNoTick) {
  TempDir dir;
  // Suspended at 10, resumed at 66: the key tapped meanwhile is never seen, and the engine's
  // clock jumps from its last tick at 9 to 66.
  Result r = run_scenario(dir, "wait 10\nusb suspend\ntap fn:1\nwait 20\nusb resume\nwait 10\ndiag\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_starting(r.out, "midi "), 0u) << r.out;
  EXPECT_EQ(count_starting(r.out, "event "), 0u) << r.out;
  EXPECT_EQ(starting(r.out, "diag ").at(0).substr(0, 40), "diag now_jumps=1 now_jump_max_ms=57 fram");
}

TEST(SimUnitHostLink, StatusEndsWithTheCurrentClassAndBudget) {
  TempDir dir;
  Result r = run_scenario(dir, "hid 03\nusb cc 3a\nhid 03\nusb cc 1.5a\nreload\nhid 03\nusb cc none\nhid 03\n");
  auto hid = starting(r.out, "hid ");
  ASSERT_EQ(hid.size(), 4u) << r.out;
  auto tail = [](const std::string& s) { return s.substr(s.size() - 8); };
  EXPECT_EQ(tail(hid[0]), "01 2C 01");  // default USB power from the start, capped at 300 mA
  EXPECT_EQ(tail(hid[1]), "03 5E 01");  // 350 mA as configured
  EXPECT_EQ(tail(hid[2]), "02 5E 01");  // a restarted unit finds the port as it was
  EXPECT_EQ(tail(hid[3]), "00 2C 01");
}

TEST(SimUnitHostLink, DiagnosticsResetHolds) {
  TempDir dir;
  Result r = run_scenario(dir, "jitter 3\nwait 300\njitter 0\nwait 10\ndiag\nhid 27 01\nwait 100\ndiag\n");
  auto diag = starting(r.out, "diag ");
  ASSERT_EQ(diag.size(), 2u) << r.out;
  EXPECT_EQ(diag[0].find("diag now_jumps=0 "), std::string::npos) << diag[0];
  EXPECT_EQ(diag[1].substr(0, 50), "diag now_jumps=0 now_jump_max_ms=0 frame_gap_max_m");
}

// Every counter of the diagnostics reply in its place: a 301 ms jump while suspended, a 320 ms
// gap in a breathing ambient, one erase, one wait for rest; reading them resets nothing.
TEST(SimUnitHostLink, DiagnosticsLineCarriesEveryCounter) {
  TempDir dir;
  std::string doc = "schema_version = 1\n\n[[preset]]\nname = \"A\"\n\n[preset.ambient]\nkind = \"breathe\"\n"
                    "color = \"#FF0000\"\n";
  for (int i = 2; i <= 8; i++) doc += "\n[[preset]]\nname = \"P" + std::to_string(i) + "\"\n";
  write_file(dir / "amb.toml", doc);
  write_file(dir / "a.toml", "schema_version = 1\n[device]\nname = \"A\"\n");
  write_file(dir / "b.toml", "schema_version = 1\n");
  Result r = run_scenario(dir,
                          "config-write a.toml\nconfig-write b.toml\nconfig-write amb.toml\nwait 100\n"
                          "usb suspend\nwait 300\nusb resume\nwait 100\nhid 26 02\nwait 1000\nhid 7F\nwait 1010\n"
                          "diag\ndiag\n");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string want = "diag now_jumps=1 now_jump_max_ms=301 frame_gap_max_ms=320 erase_n=1 rest_waits=1";
  EXPECT_EQ(starting(r.out, "diag "), (std::vector<std::string>{want, want})) << r.out;
}

TEST(SimUnitKeys, InjectedPressSendsNoSysex) {
  TempDir dir;
  write_file(dir / "sx.toml", edited({{kFn1, "id = \"fn:1\"\nmode = \"sysex\"\nsysex = \"F0 7D 01 F7\"\n"}}));
  Result r = run_scenario(dir,
                          "events on\nconfig-write sx.toml\nwait 10\ntap fn:1\n"
                          "hid 25 02 10 01 00\nwait 30\nhid 25 02 10 00 00\nwait 30\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(starting(r.out, "config-write ").at(0).find("COMMIT status=00"), std::string::npos) << r.out;
  // The physical tap sends the message; the injected press only its key events.
  EXPECT_EQ(starting(r.out, "midi "), (std::vector<std::string>{"midi 04 F0 7D 01", "midi 05 F7 00 00"}));
  EXPECT_EQ(count_starting(r.out, "event 60 FF 00 09 03 02 10 01"), 2u) << r.out;
}

TEST(SimUnitKeys, PresetKeyForThePlayingPresetIsStillSelected) {
  TempDir dir;
  write_file(dir / "p1.toml", edited({{kFn1, "id = \"fn:1\"\nmode = \"preset\"\npreset = 1\n"}}));
  Result r = run_scenario(dir, "config-write p1.toml\nwait 10\ntap fn:1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_starting(r.out, "event 60 FF 00 02 02 01"), 1u) << r.out;
}

TEST(SimUnitKeys, KeyboardStaysAsEnumeratedWhenAPreviewTurnsItOn) {
  TempDir dir;
  std::string doc = edited({{"keyboard_enabled = false", "keyboard_enabled = true"},
                            {kFn1, "id = \"fn:1\"\nmode = \"keyboard\"\nkeystroke = \"a\"\n"}});
  Result r = run_scenario(dir, preview_lines(doc) + "wait 10\ntap fn:1\nwait 50\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto apply = starting(r.out, "hid cmd=18 ");
  ASSERT_EQ(apply.size(), 1u);
  EXPECT_EQ(apply[0].substr(0, 20), "hid cmd=18 status=00");
  EXPECT_EQ(count_starting(r.out, "kbd "), 0u) << r.out;
}

TEST(SimUnitBoot, StoredKeyboardDocumentGivesNoStrayReport) {
  TempDir dir;
  write_file(dir / "flash.bin",
             flash_with(edited({{"keyboard_enabled = false", "keyboard_enabled = true"},
                                {kFn1, "id = \"fn:1\"\nmode = \"keyboard\"\nkeystroke = \"a\"\n"}})));
  Result r = run_scenario(dir, "wait 20\ntap fn:1\nwait 30\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto boot = starting(r.out, "boot: ");
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_NE(boot[0].find("keyboard=1"), std::string::npos) << boot[0];
  // Only the tap's press and release: nothing at boot.
  auto kbd = lines_of(r.out);
  kbd.erase(
      std::remove_if(kbd.begin(), kbd.end(), [](auto& l) { return l.find(" kbd ") == std::string::npos; }),
      kbd.end());
  ASSERT_EQ(kbd.size(), 2u) << r.out;
  EXPECT_EQ(kbd[0].substr(0, 4), "t=24");
  EXPECT_EQ(messages(kbd[0] + "\n" + kbd[1]),
            (std::vector<std::string>{"kbd 00 00 04 00 00 00 00 00", "kbd 00 00 00 00 00 00 00 00"}));
}

// The text in the last slot alone is the active one, with no backup behind it.
TEST(SimUnitBoot, TextInTheLastSlotAloneHasNoBackup) {
  TempDir dir;
  write_file(dir / "flash.bin", flash_with(edited({{"name = \"KORVEN\"", "name = \"LAST\""}}), 2));
  Result r = run_scenario(dir, "config\nconfig-bak\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(" preset=1 name=LAST\n"), std::string::npos) << r.out;
  EXPECT_EQ(starting(r.out, "config.bak"), std::vector<std::string>{"config.bak absent"});

  // The shortest text there is, behind the active one, is still a backup.
  write_file(dir / "flash.bin", flash_with(factory(), 1, flash_with("\n", 0), 2));
  r = run_scenario(dir, "config-bak\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(starting(r.out, "config.bak"), std::vector<std::string>{"config.bak 1 bytes crc=32D70693"}) << r.out;
}

TEST(SimUnitBoot, ReloadKeepsThePowerModel) {
  TempDir dir;
  // Unplugged after the standalone grace time: the LED supply is off until the host returns.
  Result r = run_scenario(dir, "at 3500\nusb unmount\nreload\nusb mount\n");
  auto m = messages(r.out);
  auto at = std::find(m.begin(), m.end(), "usb mount");
  ASSERT_NE(at, m.end()) << r.out;
  ASSERT_NE(at + 1, m.end()) << r.out;
  EXPECT_EQ(*(at + 1), "power led_supply=on oled=on core1=run clk_sys=run");
}

TEST(SimUnitBoot, ReloadRestartsTheConverter) {
  TempDir dir;
  // The window filter starts afresh at the fader's place: a restarted unit reads the fader where
  // it stands, not a stale average catching up (which would look like a move and send values).
  Result r = run_scenario(dir, "fader 1 0\nwait 100\nfader 1 4095\nreload\nwait 30\n");
  auto m = messages(r.out);
  auto at = std::find_if(m.begin(), m.end(), [](auto& l) { return begins(l, "reload:"); });
  ASSERT_NE(at, m.end()) << r.out;
  EXPECT_EQ(std::count_if(at, m.end(), [](auto& l) { return begins(l, "midi "); }), 0) << r.out;
}

TEST(SimUnitUsb, UnmountWithdrawsTheConfirmationAtOnce) {
  TempDir dir;
  Result r = run_scenario(dir, "hid 50 01\nusb unmount\nhid 51\n");
  auto hid = starting(r.out, "hid cmd=51");
  ASSERT_EQ(hid.size(), 1u) << r.out;
  EXPECT_EQ(no_seq(hid[0]), "hid cmd=51 status=00 rsp 51 ?? 00 06 05 02 00 00 00 00");
}

TEST(SimUnitVerbs, LatencyRampAlsoInSingleMode) {
  TempDir dir;
  Result r = run_scenario(dir, "adc single\nlatency fader 1 0 4000 50\nfader 2 3000\nstats fader 2 50\n");
  auto lat = starting(r.out, "latency ");
  ASSERT_EQ(lat.size(), 1u) << r.out;
  EXPECT_TRUE(begins(lat[0], "latency fader 1 0->4000 ramp 50 ms (single): first value ")) << lat[0];
  // What the unit sends while measured stays out of the log.
  EXPECT_TRUE(begins(starting(r.out, "stats ").at(0), "stats fader 2 (single, 50 ms): ")) << r.out;
  EXPECT_EQ(count_starting(r.out, "midi "), 0u) << r.out;
}

TEST(SimUnitVerbs, StatsRunsAsLongAsAsked) {
  TempDir dir;
  Result r = run_scenario(dir, "stats fader 1 60001\necho done\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto stats = starting(r.out, "stats ");
  ASSERT_EQ(stats.size(), 1u) << r.out;
  EXPECT_EQ(stats[0].substr(0, 33), "stats fader 1 (window, 60001 ms):");
  EXPECT_NE(r.out.find("t=60001 echo done"), std::string::npos);
}

// What the harness's one generator gives: it decides the left-out ticks and draws the noise.
struct Lcg {
  uint32_t x = 12345;
  uint32_t next() { return x = x * 1103515245u + 12345u; }
};

TEST(SimUnitVerbs, JitterAndNoiseDrawFromOneGenerator) {
  TempDir dir;
  Result r = run_scenario(dir, "adc single\nfader 1 2000\nnoise 100\njitter 2\nstats fader 1 400\n");
  // Single mode converts the 8 channels in order every tick the jitter leaves in; a left-out
  // tick keeps the previous reading.
  Lcg g;
  unsigned skipped = 0;
  int raw = 0;
  long n = 0;
  double mean = 0, m2 = 0;
  int lo = 0, hi = 0;
  for (int ms = 0; ms < 400; ms++) {
    bool leave_out = skipped < 1 && (g.next() & 0x30000u) == 0;
    if (leave_out) {
      skipped++;
    } else {
      skipped = 0;
      for (int c = 0; c < 8; c++) {
        int v = (c == 0 ? 2000 : 0) + (int)((g.next() >> 16) % 201u) - 100;
        if (c == 0) raw = std::clamp(v, 0, 4095);
      }
    }
    if (n == 0 || raw < lo) lo = raw;
    if (n == 0 || raw > hi) hi = raw;
    n++;
    double d = raw - mean;
    mean += d / (double)n;
    m2 += d * (raw - mean);
  }
  char want[128];
  snprintf(want, sizeof want, "reading pp=%d sd=%.2f,", hi - lo, std::sqrt(m2 / (double)n));
  auto stats = starting(r.out, "stats ");
  ASSERT_EQ(stats.size(), 1u) << r.out;
  EXPECT_NE(stats[0].find(want), std::string::npos) << stats[0] << "\nwanted " << want;
}

TEST(SimUnitVerbs, NumbersAreKeptInTheUnitsWidths) {
  TempDir dir;
  // 65536 is 0 in sixteen bits: no noise at all.
  Result r = run_scenario(dir, "adc single\nfader 1 2000\nnoise 65536\nstats fader 1 100\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(starting(r.out, "stats ").at(0).find("reading pp=0 sd=0.00,"), std::string::npos) << r.out;

  r = run_scenario(dir,
                   "noise 2147483647\nwait 20\nnoise 0\nripple nan\nwait 5\nripple 1e300 1e300\nwait 5\n"
                   "ripple 0\nsweep fader 3 -1 -2147483648 10\nwait 20\n"
                   "latency fader 2 4095 -2147483648 13\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  auto lat = starting(r.out, "latency ");
  ASSERT_EQ(lat.size(), 1u) << r.out;
  EXPECT_TRUE(begins(lat[0], "latency fader 2 4095->0 ramp 13 ms (window): first value ")) << lat[0];
}

TEST(SimPath, NamesThatDoNotFitAreRefused) {
  char out[16];
  EXPECT_TRUE(sim_path_join(out, sizeof out, "dir", "name", ".pbm"));  // 12 bytes and the end
  EXPECT_STREQ(out, "dir/name.pbm");
  EXPECT_TRUE(sim_path_join(out, sizeof out, "dir", "abcdefg", ".pbm"));  // exactly 15
  EXPECT_FALSE(sim_path_join(out, sizeof out, "dir", "abcdefgh", ".pbm"));
}

}  // namespace
