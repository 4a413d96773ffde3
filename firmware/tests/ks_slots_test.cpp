#include "ks_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kp_packet.h"

namespace {

// Flash in memory. A byte budget models a power cut: the operation that runs out of
// budget changes only the bytes it got to, and every later one fails.
struct MemFlash {
  std::vector<uint8_t> mem = std::vector<uint8_t>(KS_FLASH_SIZE, 0xFF);
  long budget = -1;
  int erases = 0;
  int erases_left = -1;  // erases that still work; -1: all
  bool fail_program = false;
  bool flip_program = false;  // programs report success but leave a bit of each page wrong

  static int erase(void* user, uint32_t offset) {
    auto* f = static_cast<MemFlash*>(user);
    if (offset % KS_SECTOR_SIZE || offset + KS_SECTOR_SIZE > KS_FLASH_SIZE) return 0;
    if (f->erases_left == 0) return 0;
    if (f->erases_left > 0) f->erases_left--;
    for (uint32_t i = 0; i < KS_SECTOR_SIZE; i++) {
      if (!f->spend()) return 0;
      f->mem[offset + i] = 0xFF;
    }
    f->erases++;
    return 1;
  }
  static int program(void* user, uint32_t offset, const uint8_t* page) {
    auto* f = static_cast<MemFlash*>(user);
    if (f->fail_program || offset % KS_PAGE_SIZE || offset + KS_PAGE_SIZE > KS_FLASH_SIZE) return 0;
    for (uint32_t i = 0; i < KS_PAGE_SIZE; i++) {
      if (!f->spend()) return 0;
      f->mem[offset + i] &= page[i];
    }
    if (f->flip_program) f->mem[offset] &= 0xFE;
    return 1;
  }
  bool spend() {
    if (budget < 0) return true;
    if (budget == 0) return false;
    budget--;
    return true;
  }
  ks_flash backend() { return ks_flash{mem.data(), erase, program, this}; }
};

std::string text_of(int n, size_t len) {
  std::string s;
  while (s.size() < len) s += "# text " + std::to_string(n) + " line " + std::to_string(s.size()) + "\n";
  s.resize(len);
  return s;
}

bool write_text(ks_slots& s, const std::string& t) {
  if (!sl_begin(&s)) return false;
  // Uneven pieces, as chunks of a transfer arrive.
  for (size_t off = 0; off < t.size(); off += 55)
    if (!sl_append(&s, t.data() + off, std::min<size_t>(55, t.size() - off))) return false;
  return sl_commit(&s);
}

std::string active_text(ks_slots& s) {
  size_t len = 0;
  const uint8_t* p = sl_active(&s, &len);
  return p ? std::string((const char*)p, len) : std::string();
}

enum SlotState { BLANK, GOOD, BAD_TEXT, BAD_HEADER_CRC, ZERO_LENGTH };

// Lays a slot on flash by hand: a header over `text`, spoilt as the state says.
void put_slot(MemFlash& f, int slot, uint32_t seq, SlotState state, const std::string& text) {
  if (state == BLANK) return;
  uint8_t* b = &f.mem[(size_t)slot * KS_SLOT_SIZE];
  uint32_t length = state == ZERO_LENGTH ? 0 : (uint32_t)text.size();
  uint32_t h[5] = {KS_MAGIC, seq, length, kp_crc32(text.data(), length), 0};
  std::memcpy(b, h, 16);
  h[4] = kp_crc32(b, 16) ^ (state == BAD_HEADER_CRC ? 1u : 0u);
  std::memcpy(b + 16, &h[4], 4);
  std::memcpy(b + KS_HEADER_SIZE, text.data(), text.size());
  if (state == BAD_TEXT) b[KS_HEADER_SIZE] ^= 0x20;
}

TEST(KsSlots, WritesRotateThroughTheSlotsWithRisingSequences) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  EXPECT_EQ(s.active, -1);
  EXPECT_EQ(s.backup, -1);
  size_t len = 5;
  EXPECT_EQ(sl_active(&s, &len), nullptr);
  EXPECT_EQ(len, 0u);

  int expect_slot[] = {0, 1, 2, 0, 1};
  for (int i = 0; i < 5; i++) {
    std::string t = text_of(i, 300 + i * 1000);
    ASSERT_TRUE(write_text(s, t)) << i;
    EXPECT_EQ(s.active, expect_slot[i]);
    EXPECT_EQ(s.sequence[s.active], (uint32_t)i + 1);
    EXPECT_EQ(s.backup, i == 0 ? -1 : expect_slot[i - 1]);
    EXPECT_EQ(active_text(s), t);
  }
  // A fresh start over the same flash finds the same state.
  ks_slots again;
  ks_slots_init(&again, &b);
  EXPECT_EQ(again.active, 1);
  EXPECT_EQ(again.backup, 0);
  EXPECT_EQ(active_text(again), text_of(4, 4300));
  // Only the first sector of slots 0 and 1 held text when they were written again.
  EXPECT_EQ(f.erases, 2);
  EXPECT_EQ(s.erase_count, 2u);
}

TEST(KsSlots, StartChoosesTheNewestReadableSlotAndTheNextAsBackup) {
  struct Case {
    uint32_t seq[3];
    SlotState state[3];
    int active, backup;
  } cases[] = {
      {{1, 2, 3}, {GOOD, GOOD, GOOD}, 2, 1},
      {{3, 1, 1}, {GOOD, GOOD, GOOD}, 0, 1},
      {{2, 2, 1}, {GOOD, GOOD, GOOD}, 0, 1},
      {{0, 5, 0}, {BLANK, GOOD, BLANK}, 1, -1},
      {{1, 2, 3}, {GOOD, GOOD, BAD_TEXT}, 1, 0},
      {{1, 2, 3}, {GOOD, GOOD, BAD_HEADER_CRC}, 1, 0},
      {{1, 2, 3}, {GOOD, GOOD, ZERO_LENGTH}, 1, 0},
      {{3, 2, 1}, {BAD_TEXT, GOOD, GOOD}, 1, 2},
  };
  for (const auto& c : cases) {
    MemFlash f;
    for (int i = 0; i < 3; i++) put_slot(f, i, c.seq[i], c.state[i], text_of(i, 100 + i));
    ks_flash b = f.backend();
    ks_slots s;
    ks_slots_init(&s, &b);
    const std::string what = std::to_string(c.seq[0]) + "/" + std::to_string(c.seq[1]) + "/" + std::to_string(c.seq[2]);
    EXPECT_EQ(s.active, c.active) << what;
    EXPECT_EQ(s.backup, c.backup) << what;
    EXPECT_EQ(active_text(s), text_of(c.active, 100 + c.active)) << what;
  }
}

TEST(KsSlots, HeaderLayoutOnFlash) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  ASSERT_TRUE(write_text(s, "schema_version = 1\n"));
  const uint8_t* h = f.mem.data();
  EXPECT_EQ(std::string((const char*)h, 4), "KCFG");
  EXPECT_EQ(h[4], 1);
  EXPECT_EQ(h[8], 19);
  uint32_t crc = kp_crc32("schema_version = 1\n", 19);
  EXPECT_EQ(0, std::memcmp(h + 12, &crc, 4));
  uint32_t hcrc = kp_crc32(h, 16);
  EXPECT_EQ(0, std::memcmp(h + 16, &hcrc, 4));
  for (int i = 20; i < 256; i++) EXPECT_EQ(h[i], 0xFF) << i;
  EXPECT_EQ(h[256 + 19], 0xFF);  // the last page is padded
}

TEST(KsSlots, EqualSequencesPreferTheLowerSlotAndBadCrcsAreSkipped) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  ASSERT_TRUE(write_text(s, "a = 1\n"));
  ASSERT_TRUE(write_text(s, "b = 2\n"));
  // Copy slot 1 over slot 2 and give slot 0 the same sequence as slot 1.
  std::memcpy(&f.mem[2 * KS_SLOT_SIZE], &f.mem[KS_SLOT_SIZE], KS_SLOT_SIZE);
  ks_slots t;
  ks_slots_init(&t, &b);
  EXPECT_EQ(t.active, 1);
  EXPECT_EQ(t.backup, 2);

  // Corrupt the text of slot 1: slot 2 (same sequence) takes over, slot 0 is backup.
  f.mem[KS_SLOT_SIZE + 256] ^= 0x20;
  ks_slots_init(&t, &b);
  EXPECT_EQ(t.active, 2);
  EXPECT_EQ(t.backup, 0);
  EXPECT_EQ(active_text(t), "b = 2\n");
}

TEST(KsSlots, UseBackupDemotesTheActiveSlotUntilTheNextCommit) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  ASSERT_TRUE(write_text(s, "three\n"));  // slot 0, seq 1
  ASSERT_FALSE(sl_use_backup(&s));        // only one valid slot
  EXPECT_EQ(s.active, 0);
  ASSERT_TRUE(write_text(s, "four\n"));  // slot 1, seq 2
  ASSERT_TRUE(write_text(s, "five\n"));  // slot 2, seq 3
  ASSERT_TRUE(sl_use_backup(&s));
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.backup, 2);
  EXPECT_EQ(active_text(s), "four\n");
  EXPECT_FALSE(sl_use_backup(&s));      // once only
  ASSERT_TRUE(write_text(s, "six\n"));  // lands on slot 0
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.sequence[0], 4u);
  EXPECT_EQ(s.sequence[2], 0u);  // the demoted slot is forgotten
  EXPECT_EQ(s.backup, 1);
}

TEST(KsSlots, SlotZeroCanBeActiveBackupOrDemoted) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  ASSERT_TRUE(write_text(s, "one\n"));  // slot 0
  ASSERT_TRUE(write_text(s, "two\n"));  // slot 1
  ASSERT_TRUE(sl_use_backup(&s));        // slot 0 as backup
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.backup, 1);
  EXPECT_EQ(active_text(s), "one\n");
  ASSERT_TRUE(write_text(s, "three\n"));  // slot 2; slot 1 is forgotten
  ASSERT_TRUE(write_text(s, "four\n"));   // slot 1
  ASSERT_TRUE(write_text(s, "five\n"));   // slot 0
  ASSERT_EQ(s.active, 0);
  ASSERT_TRUE(sl_use_backup(&s));  // slot 0 demoted
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.backup, 0);
  EXPECT_EQ(active_text(s), "four\n");
  EXPECT_FALSE(sl_use_backup(&s));
  ASSERT_TRUE(write_text(s, "six\n"));  // slot 2, neither the active nor the demoted one
  EXPECT_EQ(s.active, 2);
  EXPECT_EQ(s.sequence[0], 0u);
  EXPECT_EQ(s.backup, 1);
  EXPECT_EQ(sl_discard(&s), -1);
}

// A write given up (by a new begin or a discard) leaves its slot to be erased again.
TEST(KsSlots, AbandonedWriteIsErasedBeforeTheNextOne) {
  for (bool discard : {false, true}) {
    MemFlash f;
    ks_flash b = f.backend();
    ks_slots s;
    ks_slots_init(&s, &b);
    EXPECT_EQ(sl_discard(&s), -1);
    ASSERT_TRUE(sl_begin(&s));
    ASSERT_EQ(s.write_slot, 0);
    const std::string junk = text_of(7, 600);
    ASSERT_TRUE(sl_append(&s, junk.data(), junk.size()));
    if (discard) EXPECT_EQ(sl_discard(&s), 0);
    const std::string t = text_of(8, 700);
    EXPECT_TRUE(write_text(s, t)) << discard;
    EXPECT_EQ(active_text(s), t) << discard;
    EXPECT_EQ(s.erase_count, (uint32_t)f.erases);
  }
}

// Once a step of a write failed, the write stays refused even when the flash works again, and the
// active text is untouched.
TEST(KsSlots, FailedWriteStaysRefused) {
  enum Stage { BEGIN, APPEND, WRITTEN, COMMIT_PAGE, COMMIT_HEADER };
  for (Stage stage : {BEGIN, APPEND, WRITTEN, COMMIT_PAGE, COMMIT_HEADER}) {
    MemFlash f;
    ks_flash b = f.backend();
    ks_slots s;
    ks_slots_init(&s, &b);
    ASSERT_TRUE(write_text(s, "kept\n"));
    ASSERT_TRUE(write_text(s, "kept too\n"));
    // The next slot (2) holds old data, so the write erases it.
    std::memset(&f.mem[2 * KS_SLOT_SIZE], 0, KS_SLOT_SIZE);
    const std::string t = text_of(3, stage == COMMIT_HEADER ? 512 : 300);
    bool failed = false;
    if (stage == BEGIN) {
      // The first sector is erased at once, so the host hears of a broken flash before it sends.
      f.erases_left = 0;
      EXPECT_FALSE(sl_begin(&s));
      f.erases_left = -1;
      failed = true;
    } else {
      ASSERT_TRUE(sl_begin(&s)) << stage;
    }
    if (stage == APPEND) f.fail_program = true;
    EXPECT_EQ(sl_append(&s, t.data(), t.size()), stage == BEGIN || stage == APPEND ? 0 : 1) << stage;
    failed = failed || stage == APPEND;
    if (stage == WRITTEN) {
      f.fail_program = true;
      size_t len = 9;
      EXPECT_EQ(sl_written(&s, &len), nullptr);
      EXPECT_EQ(len, 0u);
      failed = true;
    }
    if (stage == COMMIT_PAGE || stage == COMMIT_HEADER) {
      f.fail_program = true;
      EXPECT_FALSE(sl_commit(&s)) << stage;
      failed = true;
    }
    EXPECT_TRUE(failed) << stage;
    f.erases_left = -1;
    f.fail_program = false;
    EXPECT_FALSE(sl_append(&s, "x", 1)) << stage;
    EXPECT_EQ(sl_written(&s, nullptr), nullptr) << stage;
    EXPECT_FALSE(sl_commit(&s)) << stage;
    sl_discard(&s);
    EXPECT_EQ(active_text(s), "kept too\n") << stage;
    // The next write goes to the same slot and starts afresh: its sectors are erased again.
    const std::string u = text_of(4, t.size());
    EXPECT_TRUE(write_text(s, u)) << stage;
    EXPECT_EQ(active_text(s), u) << stage;
  }
}

TEST(KsSlots, WriteThatReadsBackWrongIsNotCommitted) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  ASSERT_TRUE(write_text(s, "kept\n"));
  f.flip_program = true;
  EXPECT_FALSE(write_text(s, text_of(1, 400)));
  EXPECT_EQ(active_text(s), "kept\n");
  EXPECT_EQ(s.active, 0);
  f.flip_program = false;
  EXPECT_TRUE(write_text(s, text_of(2, 400)));
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(active_text(s), text_of(2, 400));
}

// The pages a write needs, and no more: a text that ends on a sector's end erases only that sector,
// and a last page of a single byte is still written.
TEST(KsSlots, WritesEraseOnlyTheSectorsTheyFill) {
  struct Case {
    size_t length;
    int erases;
  } cases[] = {{1, 1}, {257, 1}, {KS_SECTOR_SIZE - KS_HEADER_SIZE, 1}, {KS_SECTOR_SIZE - KS_HEADER_SIZE + 1, 2}};
  for (const auto& c : cases) {
    MemFlash f;
    std::memset(f.mem.data(), 0, KS_SLOT_SIZE);  // slot 0 holds old data
    ks_flash b = f.backend();
    ks_slots s;
    ks_slots_init(&s, &b);
    const std::string t = text_of(1, c.length);
    EXPECT_TRUE(write_text(s, t)) << c.length;
    EXPECT_EQ(active_text(s), t) << c.length;
    EXPECT_EQ(f.erases, c.erases) << c.length;
    EXPECT_EQ(s.erase_count, (uint32_t)c.erases) << c.length;
  }
  // A second sector that fails to erase fails the write.
  MemFlash f;
  std::memset(f.mem.data(), 0, KS_SLOT_SIZE);
  f.erases_left = 1;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  const std::string t = text_of(1, KS_SECTOR_SIZE);
  ASSERT_TRUE(sl_begin(&s));
  EXPECT_FALSE(sl_append(&s, t.data(), t.size()));
}

TEST(KsSlots, LengthLimitAndEmptyCommit) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  std::string big(KS_TEXT_MAX, 'x');
  ASSERT_TRUE(sl_begin(&s));
  ASSERT_TRUE(sl_append(&s, big.data(), big.size()));
  EXPECT_FALSE(sl_append(&s, "y", 1));
  EXPECT_FALSE(sl_commit(&s));  // failed writes stay refused
  sl_discard(&s);

  ASSERT_TRUE(write_text(s, big));
  EXPECT_EQ(active_text(s).size(), (size_t)KS_TEXT_MAX);

  ASSERT_TRUE(sl_begin(&s));
  EXPECT_FALSE(sl_commit(&s));  // nothing written
  EXPECT_EQ(s.write_slot, 1);   // still open for discard
  EXPECT_FALSE(sl_append(&s, "x", 1));
  EXPECT_EQ(sl_discard(&s), 1);
  EXPECT_EQ(sl_discard(&s), -1);

  // A full text in the last slot: its last page ends the flash.
  ASSERT_TRUE(write_text(s, "b\n"));
  ASSERT_EQ(s.active, 1);
  ASSERT_TRUE(sl_begin(&s));
  ASSERT_EQ(s.write_slot, 2);
  ASSERT_TRUE(sl_append(&s, big.data(), big.size()));
  size_t len = 0;
  ASSERT_NE(sl_written(&s, &len), nullptr);
  EXPECT_EQ(len, (size_t)KS_TEXT_MAX);
  ASSERT_TRUE(sl_commit(&s));
  EXPECT_EQ(sl_discard(&s), -1);
  EXPECT_EQ(active_text(s), big);
  ASSERT_TRUE(write_text(s, big));  // slot 0, through commit alone
  ASSERT_TRUE(write_text(s, big));  // slot 1
  ASSERT_TRUE(write_text(s, big));  // slot 2
  EXPECT_EQ(s.active, 2);
  EXPECT_EQ(s.backup, 1);
  ks_slots again;
  ks_slots_init(&again, &b);
  EXPECT_EQ(again.active, 2);
  EXPECT_EQ(again.backup, 1);
}

TEST(KsSlots, WrittenSealsAndShowsTheStagedText) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  // A page and one byte: the last page holds a single byte.
  const std::string t = text_of(1, KS_PAGE_SIZE + 1);
  ASSERT_TRUE(sl_begin(&s));
  ASSERT_TRUE(sl_append(&s, t.data(), t.size()));
  size_t len = 0;
  const uint8_t* p = sl_written(&s, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string((const char*)p, len), t);
  EXPECT_FALSE(sl_append(&s, "d", 1));
  EXPECT_TRUE(sl_commit(&s));
  EXPECT_EQ(active_text(s), t);
}

TEST(KsSlots, FlashFailuresLeaveTheActiveTextAlone) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  ASSERT_TRUE(write_text(s, "kept\n"));
  f.fail_program = true;
  EXPECT_FALSE(write_text(s, text_of(1, 1000)));
  sl_discard(&s);
  EXPECT_EQ(active_text(s), "kept\n");
  f.fail_program = false;
  EXPECT_TRUE(write_text(s, "next\n"));
  EXPECT_EQ(active_text(s), "next\n");
}

TEST(KsSlots, IdlePreErasesOneSectorPer100Ms) {
  MemFlash f;
  ks_flash b = f.backend();
  ks_slots s;
  ks_slots_init(&s, &b);
  ASSERT_TRUE(write_text(s, "one\n"));
  ASSERT_TRUE(write_text(s, "two\n"));
  ASSERT_TRUE(write_text(s, "three\n"));
  // Slot 0 (next write) holds old data in every sector but the first; the first byte of each is
  // dirty, so a look past a blank sector's end would see it.
  std::memset(f.mem.data(), 0xFF, KS_SECTOR_SIZE);
  for (uint32_t off = KS_SECTOR_SIZE; off < KS_SLOT_SIZE; off += KS_SECTOR_SIZE) f.mem[off] = 0;
  EXPECT_FALSE(sl_ready(&s, 1));
  uint32_t before = s.erase_count;
  for (uint32_t ms = 0; ms < 1000; ms++) sl_idle(&s, 100 + ms);
  EXPECT_EQ(s.erased[0], 10 * KS_SECTOR_SIZE);
  EXPECT_EQ(s.erase_count - before, 9u);  // the first sector was blank
  sl_idle(&s, 1000 + 99);  // within 100 ms of the last step
  EXPECT_EQ(s.erase_count - before, 9u);
  // Nothing is erased while a write is open.
  ASSERT_TRUE(sl_begin(&s));
  sl_idle(&s, 1500);
  EXPECT_EQ(s.erase_count - before, 9u);
  sl_discard(&s);
  for (uint32_t k = 0; k < 40; k++) sl_idle(&s, 2000 + k * 100);
  EXPECT_EQ(s.erased[0], KS_SLOT_SIZE);
  EXPECT_EQ(s.erase_count - before, (uint32_t)(KS_SLOT_SIZE / KS_SECTOR_SIZE - 1));
  EXPECT_TRUE(sl_ready(&s, KS_TEXT_MAX));
  before = s.erase_count;
  ASSERT_TRUE(write_text(s, text_of(9, 20000)));
  EXPECT_EQ(s.erase_count, before);  // no erase while the host waits
}

// Cuts one slot write after every byte the flash receives: the previous text stays the
// active one, or, once the header is wholly written, the new one is.
TEST(KsSlots, PowerCutAtAnyByteOfAWriteKeepsAReadableText) {
  const std::string old_text = text_of(1, 700);
  const std::string new_text = text_of(2, 900);
  MemFlash base;
  ks_flash b0 = base.backend();
  ks_slots s0;
  ks_slots_init(&s0, &b0);
  ASSERT_TRUE(write_text(s0, text_of(0, 500)));
  ASSERT_TRUE(write_text(s0, old_text));
  // Make the next write slot dirty so the write also erases.
  base.mem[2 * KS_SLOT_SIZE] = 0;
  const std::vector<uint8_t> start = base.mem;

  // Count the bytes one whole write touches.
  MemFlash probe;
  probe.mem = start;
  probe.budget = 1L << 30;
  ks_flash bp = probe.backend();
  ks_slots sp;
  ks_slots_init(&sp, &bp);
  ASSERT_TRUE(write_text(sp, new_text));
  const long total = (1L << 30) - probe.budget;
  ASSERT_GT(total, 4096 + 4 * 256);

  MemFlash f;
  for (long cut = 0; cut <= total; cut++) {
    std::memcpy(f.mem.data(), start.data(), start.size());
    f.budget = cut;
    ks_flash b = f.backend();
    ks_slots s;
    ks_slots_init(&s, &b);
    bool ok = write_text(s, new_text);
    ks_slots after;
    ks_slots_init(&after, &b);
    std::string seen = active_text(after);
    if (ok) {
      ASSERT_EQ(cut, total);
      ASSERT_EQ(seen, new_text);
    } else {
      ASSERT_TRUE(seen == old_text || seen == new_text) << "cut at " << cut;
      if (cut < total - 256) {
        ASSERT_EQ(seen, old_text) << "cut at " << cut;
      }
    }
  }
}

}  // namespace
