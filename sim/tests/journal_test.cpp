// What the simulated unit stores survives restarts: texts written over the host
// protocol rotate through the three flash slots, and a broken slot falls back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kp_packet.h"
#include "sim_runner.hpp"

using namespace simtest;

namespace {

// Runs the simulator on a fresh folder, then judges it twice: by the lines it logged and by its
// flash image, decoded here independently of the program. Texts are made by swapping the name in
// the factory text, so each can be told apart by name, size and checksum. Runs that share a
// TempDir share its flash.bin, which is how a restart is played; some tests edit that image
// between runs. The first boot already stores the factory text as sequence 1, so a test's first
// written text gets sequence 2 in slot 1.
std::string named(const std::string& name) {
  std::string t = factory();
  auto at = t.find("name = \"KORVEN\"");
  return t.replace(at, 15, "name = \"" + name + "\"");
}

// A slot that fails a check keeps these defaults, so its sequence reads 0 and its text is empty.
struct Slot {
  bool valid = false;
  uint32_t sequence = 0;
  std::string text;
};

uint32_t rd32(const std::string& b, size_t at) {
  uint32_t v;
  // Copied rather than cast, since the offset need not be aligned for a 32-bit read. The result is
  // in the host's byte order, which the header checks rely on being little-endian.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Each slot is 0x20000 bytes: a 256-byte header, then the text. The header holds the mark at 0,
// the sequence at 4, the text length at 8, the text's checksum at 12 and, at 16, a checksum of the
// first 16 bytes. The image must span all three slots, because rd32 checks no bounds.
std::vector<Slot> slots_of(const std::string& image) {
  std::vector<Slot> v(3);
  for (int i = 0; i < 3; i++) {
    size_t base = (size_t)i * 0x20000;
    uint32_t len = rd32(image, base + 8);
    // 0x1FF00 is the slot size less the header, so a length that passes cannot reach into the next
    // slot.
    if (image.compare(base, 4, "KCFG") != 0 || len == 0 || len > 0x1FF00) continue;
    // The header is proven before its length is used to cut out the text.
    if (kp_crc32(image.data() + base, 16) != rd32(image, base + 16)) continue;
    std::string text = image.substr(base + 256, len);
    if (kp_crc32(text.data(), len) != rd32(image, base + 12)) continue;
    v[i] = {true, rd32(image, base + 4), text};
  }
  return v;
}

// The first log message that starts with the text ("config " takes the verb's own line).
std::string find_line(const std::string& log, const std::string& start) {
  for (auto& m : messages(log)) {
    if (m.rfind(start, 0) != 0) continue;
    // With "config " a digit must follow: "config 512 bytes" is taken, "config x" is passed over.
    // The size test comes first so that the index stays inside the message.
    if (start == "config " && (m.size() <= start.size() || !isdigit((unsigned char)m[start.size()])))
      continue;
    return m;
  }
  // An empty result makes a comparison fail with a readable difference instead of stopping the
  // test.
  return "";
}

std::string crc_hex(const std::string& t) {
  // Eight digits and the closing zero.
  char b[9];
  snprintf(b, sizeof b, "%08X", kp_crc32(t.data(), t.size()));
  return b;
}

TEST(SimJournal, BlankFlashGetsTheFactoryTextInSlotZero) {
  TempDir dir;
  Result r = run_scenario(dir, "config\nconfig-bak\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string f = factory();
  auto msgs = messages(r.out);
  EXPECT_EQ(find_line(r.out, "boot:"),
            "boot: config factory default installed (" + std::to_string(f.size()) + " bytes), keyboard=0");
  EXPECT_EQ(find_line(r.out, "store "), "store config.toml " + std::to_string(f.size()) + " bytes ok");
  EXPECT_EQ(find_line(r.out, "config "),
            "config " + std::to_string(f.size()) + " bytes crc=" + crc_hex(f) + " preset=1 name=KORVEN");
  EXPECT_EQ(find_line(r.out, "config.bak"), "config.bak absent");
  // The log alone could claim a store that never reached the flash, so the image is read as well.
  auto slots = slots_of(read_file(dir / "flash.bin"));
  EXPECT_TRUE(slots[0].valid);
  EXPECT_EQ(slots[0].sequence, 1u);
  EXPECT_TRUE(slots[0].text == f);
  EXPECT_FALSE(slots[1].valid);
  EXPECT_FALSE(slots[2].valid);
}

// Sequence n lands in slot (n - 1) % 3: factory 1 in slot 0, ALPHA 2 in slot 1, BRAVO 3 in slot 2,
// CHARLIE 4 in slot 0 again, DELTA 5 in slot 1.
TEST(SimJournal, WrittenTextsSurviveRestartsAndRotate) {
  TempDir dir;
  const std::vector<std::string> names = {"ALPHA", "BRAVO", "CHARLIE", "DELTA"};
  for (auto& n : names) write_file(dir / (n + ".toml"), named(n));

  Result r = run_scenario(dir, "config-write ALPHA.toml\nconfig-write BRAVO.toml\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("config-write " + std::to_string(named("ALPHA").size()) +
                       " bytes: COMMIT status=00 payload 00"),
            std::string::npos)
      << r.out;
  auto slots = slots_of(read_file(dir / "flash.bin"));
  EXPECT_EQ(slots[1].sequence, 2u);
  EXPECT_TRUE(slots[1].text == named("ALPHA"));
  EXPECT_EQ(slots[2].sequence, 3u);
  EXPECT_TRUE(slots[2].text == named("BRAVO"));

  // A new run starts from the newest text; the one before is the backup.
  r = run_scenario(dir, "config\nconfig-bak\nconfig-write CHARLIE.toml\nconfig-write DELTA.toml\n");
  ASSERT_EQ(r.code, 0);
  std::string bravo = named("BRAVO"), alpha = named("ALPHA");
  EXPECT_EQ(find_line(r.out, "boot:"),
            "boot: config loaded (" + std::to_string(bravo.size()) + " bytes), keyboard=0");
  EXPECT_EQ(find_line(r.out, "config "), "config " + std::to_string(bravo.size()) +
                                             " bytes crc=" + crc_hex(bravo) + " preset=1 name=BRAVO");
  EXPECT_EQ(find_line(r.out, "config.bak"),
            "config.bak " + std::to_string(alpha.size()) + " bytes crc=" + crc_hex(alpha));
  slots = slots_of(read_file(dir / "flash.bin"));
  EXPECT_EQ(slots[0].sequence, 4u);
  EXPECT_TRUE(slots[0].text == named("CHARLIE"));
  EXPECT_EQ(slots[1].sequence, 5u);
  EXPECT_TRUE(slots[1].text == named("DELTA"));
  // BRAVO was active when this run began and is untouched: the two writes replaced the older
  // texts, factory and ALPHA.
  EXPECT_EQ(slots[2].sequence, 3u);

  // The newest text now sits in slot 1 while slot 2 is also valid, so the sequence must decide,
  // not the slot's position.
  r = run_scenario(dir, "config\n");
  EXPECT_NE(find_line(r.out, "config ").find("name=DELTA"), std::string::npos) << r.out;
}

TEST(SimJournal, CorruptedActiveSlotFallsBackToThePreviousText) {
  TempDir dir;
  write_file(dir / "a.toml", named("ALPHA"));
  write_file(dir / "b.toml", named("BRAVO"));
  ASSERT_EQ(run_scenario(dir, "config-write a.toml\nconfig-write b.toml\n").code, 0);
  std::string img = read_file(dir / "flash.bin");
  // One bit of the text's byte 100 in slot 2 flips. The header and its own checksum stay intact,
  // so the slot still presents itself as the newest, with sequence 3.
  img[2 * 0x20000 + 256 + 100] ^= 0x01;  // BRAVO's text no longer matches its checksum
  write_file(dir / "flash.bin", img);
  Result r = run_scenario(dir, "config\n");
  EXPECT_EQ(find_line(r.out, "boot:"),
            "boot: config loaded (" + std::to_string(named("ALPHA").size()) + " bytes), keyboard=0");
  EXPECT_NE(find_line(r.out, "config ").find("name=ALPHA"), std::string::npos) << r.out;
}

TEST(SimJournal, ActiveTextTheReaderRefusesGivesWayToTheBackup) {
  TempDir dir;
  write_file(dir / "a.toml", named("ALPHA"));
  write_file(dir / "b.toml", named("BRAVO"));
  ASSERT_EQ(run_scenario(dir, "config-write a.toml\n").code, 0);
  // Slot 2 gets a well-formed entry, newest of all, whose text the reader refuses.
  std::string img = read_file(dir / "flash.bin");
  std::string bad = "schema_version = 7\n";
  // Header bytes that are not filled in stay 0xFF, as erased flash reads.
  std::string hdr(256, '\xFF');
  // The first number is "KCFG" when stored little-endian. Sequence 9 beats ALPHA's 2, and both
  // checksums are correct, so only the text's content can get this slot refused.
  uint32_t fields[4] = {0x4746434Bu, 9, (uint32_t)bad.size(), kp_crc32(bad.data(), bad.size())};
  std::memcpy(hdr.data(), fields, 16);
  // Taken after the four fields are in place, because it covers exactly those 16 bytes.
  uint32_t hcrc = kp_crc32(hdr.data(), 16);
  std::memcpy(hdr.data() + 16, &hcrc, 4);
  img.replace(2 * 0x20000, 256, hdr);
  img.replace(2 * 0x20000 + 256, bad.size(), bad);
  write_file(dir / "flash.bin", img);
  Result r = run_scenario(dir, "config\nconfig-write b.toml\n");
  EXPECT_EQ(find_line(r.out, "boot:"),
            "boot: config loaded (" + std::to_string(named("ALPHA").size()) + " bytes), keyboard=0");
  EXPECT_NE(find_line(r.out, "config ").find("name=ALPHA"), std::string::npos);
  // The refused slot is kept out of the way of the next write, which lands on slot 0.
  auto slots = slots_of(read_file(dir / "flash.bin"));
  // Numbering goes on from the refused slot's 9. A lower number would leave that slot looking
  // newer than BRAVO.
  EXPECT_EQ(slots[0].sequence, 10u);
  EXPECT_TRUE(slots[0].text == named("BRAVO"));
}

// config-grep shows the stored text's lines that hold the word (their first 127 characters, without
// a carriage return); config and config-grep write deferred settings first.
TEST(SimJournal, ConfigVerbsReadTheStoredText) {
  TempDir dir;
  // 7 + 119 characters is one short of the 127 limit, so this line must come back whole, while the
  // 207 of the next are cut.
  const std::string wide = "# wide " + std::string(119, 'x');  // 126 characters
  const std::string longer = "# long " + std::string(200, 'y');
  // The first two lines end in a carriage return and the last has no line break, which covers both
  // ways a line can end oddly.
  write_file(dir / "g.toml", "# head line\r\nschema_version = 1\r\n" + wide + "\n" + longer + "\n# tail end");
  Result r = run_scenario(dir,
                          "config-write g.toml\nconfig-grep head\nconfig-grep wide\nconfig-grep long\n"
                          "config-grep tail\nhid 26 02\nconfig\nwait 6000\nconfig\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto m = messages(r.out);
  auto write = std::find_if(m.begin(), m.end(), [](auto& l) { return l.rfind("config-write ", 0) == 0; });
  // The four grep answers must directly follow the write's own line.
  ASSERT_LE(write + 5, m.end()) << r.out;
  EXPECT_EQ(std::vector<std::string>(write + 1, write + 5),
            (std::vector<std::string>{"config-grep # head line", "config-grep " + wide,
                                      "config-grep " + longer.substr(0, 127), "config-grep # tail end"}));
  std::vector<std::string> config;
  for (auto& l : m)
    if (l.rfind("config ", 0) == 0 && isdigit((unsigned char)l[7])) config.push_back(l);
  // The preset chosen just before is in the text the first line reports.
  ASSERT_EQ(config.size(), 2u) << r.out;
  // Equal lines mean that the first config had already stored the preset: six more seconds changed
  // neither size nor checksum.
  EXPECT_EQ(config[0], config[1]);
  EXPECT_NE(config[0].find(" preset=2 "), std::string::npos) << config[0];
}

TEST(SimJournal, ReloadRestartsFromTheFlash) {
  TempDir dir;
  write_file(dir / "a.toml", named("ALPHA"));
  Result r = run_scenario(dir, "config-write a.toml\nreload\n");
  EXPECT_EQ(find_line(r.out, "reload:"), "reload: stored config valid, preset=1 name=ALPHA");
}

}  // namespace
