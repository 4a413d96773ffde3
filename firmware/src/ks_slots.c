/*
 * Keeps a text in one of several flash slots, each with a header holding a sequence number and
 * checksums. A write goes through sl_begin, sl_append and sl_commit, with sl_written as an
 * optional look at the text before the commit. It uses a slot other than the active and backup
 * ones where one is free, and the header is programmed last, so an interrupted write leaves no
 * valid header behind. The per-slot erased marks are shared by writing and by sl_idle, which
 * blanks sectors ahead of time.
 */
#include "ks_slots.h"

#include <string.h>

#include "kp_packet.h"

/* The entries are matched by position, so their order must follow the members of ks_store. */
const ks_store ks_slots_store = {
    sl_capacity, sl_active, sl_use_backup, sl_begin, sl_append,
    sl_written,  sl_commit, sl_discard,    sl_idle,  sl_ready,
};

static uint32_t rd32(const uint8_t* b) {
  return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

static void wr32(uint8_t* b, uint32_t v) {
  b[0] = (uint8_t)v;
  b[1] = (uint8_t)(v >> 8);
  b[2] = (uint8_t)(v >> 16);
  b[3] = (uint8_t)(v >> 24);
}

static const uint8_t* slot_base(const ks_slots* s, int slot) {
  return s->flash.base + (size_t)slot * KS_SLOT_SIZE;
}

int ks_slot_read_header(const ks_slots* s, int slot, ks_slot_header* out) {
  const uint8_t* b = slot_base(s, slot);
  ks_slot_header h;
  h.magic = rd32(b);
  h.sequence = rd32(b + 4);
  h.length = rd32(b + 8);
  h.text_crc = rd32(b + 12);
  h.header_crc = rd32(b + 16);
  /* The length is checked before the text CRC uses it, so a damaged header can't make the CRC run
     past the slot's text. */
  if (h.magic != KS_MAGIC || h.length < 1 || h.length > KS_TEXT_MAX) return 0;
  if (kp_crc32(b, 16) != h.header_crc) return 0;
  if (kp_crc32(b + KS_HEADER_SIZE, h.length) != h.text_crc) return 0;
  if (out) *out = h;
  return 1;
}

/* Highest sequence first; the lower slot number wins a tie. */
static void choose(ks_slots* s) {
  int best = -1, second = -1;
  for (int i = 0; i < KS_SLOT_COUNT; i++) {
    if (s->sequence[i] == 0 || i == s->demoted) continue;
    if (best < 0 || s->sequence[i] > s->sequence[best]) {
      second = best;
      best = i;
    } else if (second < 0 || s->sequence[i] > s->sequence[second]) {
      second = i;
    }
  }
  s->active = best;
  s->backup = second;
  /* The slot given up stays out of the next write's way but is never read. */
  if (s->demoted >= 0) s->backup = s->demoted;
}

static int next_write_slot(const ks_slots* s) {
  for (int i = 0; i < KS_SLOT_COUNT; i++)
    if (i != s->active && i != s->backup) return i;
  return 0;
}

static int sector_blank(const ks_slots* s, uint32_t offset) {
  const uint8_t* b = s->flash.base + offset;
  for (uint32_t i = 0; i < KS_SECTOR_SIZE; i++)
    if (b[i] != 0xFF) return 0;
  return 1;
}

/* Makes sure the sector at the slot's `erased` mark is blank and moves the mark on. */
static int erase_next_sector(ks_slots* s, int slot) {
  uint32_t offset = (uint32_t)slot * KS_SLOT_SIZE + s->erased[slot];
  if (!sector_blank(s, offset)) {
    if (!s->flash.erase || !s->flash.erase(s->flash.user, offset)) return 0;
    s->erase_count++;
  }
  s->erased[slot] += KS_SECTOR_SIZE;
  return 1;
}

/* Rebuilds the state from the headers in flash. The erased marks start at 0, so every sector is
   checked again before use. The slot fields start at -1 because 0 is a real slot. */
void ks_slots_init(ks_slots* s, const ks_flash* flash) {
  memset(s, 0, sizeof *s);
  s->flash = *flash;
  s->demoted = -1;
  s->write_slot = -1;
  for (int i = 0; i < KS_SLOT_COUNT; i++) {
    ks_slot_header h;
    if (ks_slot_read_header(s, i, &h) && h.sequence != 0) {
      s->sequence[i] = h.sequence;
      s->length[i] = h.length;
    }
  }
  choose(s);
}

uint32_t sl_capacity(void* ctx) {
  (void)ctx;
  return KS_TEXT_MAX;
}

/* The pointer leads straight into flash, not to a copy, and the text carries no added terminator,
   so use the length. */
const uint8_t* sl_active(void* ctx, size_t* length) {
  ks_slots* s = ctx;
  if (s->active < 0) {
    if (length) *length = 0;
    return NULL;
  }
  if (length) *length = (size_t)s->length[s->active];
  return slot_base(s, s->active) + KS_HEADER_SIZE;
}

/* Steps back once; another step is refused until a commit clears the demotion. Nothing is written
   to flash, so after a restart the demoted slot is active again if its header is still valid. */
int sl_use_backup(void* ctx) {
  ks_slots* s = ctx;
  if (s->active < 0 || s->backup < 0 || s->demoted >= 0) return 0;
  s->demoted = s->active;
  choose(s);
  return 1;
}

int sl_begin(void* ctx) {
  ks_slots* s = ctx;
  /* A write left open may have programmed some pages, so its slot no longer counts as erased. */
  if (s->write_slot >= 0) s->erased[s->write_slot] = 0;
  int slot = next_write_slot(s);
  s->write_slot = slot;
  s->written = 0;
  s->page_fill = 0;
  s->failed = 0;
  s->sealed = 0;
  if (s->erased[slot] != 0) return 1;
  if (!erase_next_sector(s, slot)) {
    s->failed = 1;
    return 0;
  }
  return 1;
}

static int put_page(ks_slots* s) {
  int slot = s->write_slot;
  /* The written count already includes the bytes waiting in the page buffer, so they are
     subtracted to find where this page starts. */
  uint32_t in_slot = KS_HEADER_SIZE + (uint32_t)(s->written - s->page_fill);
  uint32_t page_end = in_slot + KS_PAGE_SIZE;
  while (s->erased[slot] < page_end)
    if (!erase_next_sector(s, slot)) return 0;
  /* A partial page is filled with 0xFF, the value of erased flash. */
  if (s->page_fill < KS_PAGE_SIZE) memset(s->page + s->page_fill, 0xFF, KS_PAGE_SIZE - s->page_fill);
  if (!s->flash.program || !s->flash.program(s->flash.user, (uint32_t)slot * KS_SLOT_SIZE + in_slot, s->page))
    return 0;
  s->page_fill = 0;
  return 1;
}

int sl_append(void* ctx, const void* data, size_t count) {
  ks_slots* s = ctx;
  if (s->write_slot < 0 || s->failed || s->sealed) return 0;
  /* Testing count alone first keeps the sum from wrapping. Text that is too long fails the whole
     write, and only a new sl_begin clears that. */
  if (count > KS_TEXT_MAX || s->written + count > KS_TEXT_MAX) {
    s->failed = 1;
    return 0;
  }
  const uint8_t* b = data;
  while (count > 0) {
    size_t n = KS_PAGE_SIZE - s->page_fill;
    if (n > count) n = count;
    memcpy(s->page + s->page_fill, b, n);
    s->page_fill += (uint32_t)n;
    s->written += n;
    b += n;
    count -= n;
    if (s->page_fill == KS_PAGE_SIZE && !put_page(s)) {
      s->failed = 1;
      return 0;
    }
  }
  return 1;
}

/* Programs the last partial page and seals the text so it can be read back from flash before the
   commit. Once sealed, sl_append refuses more data, because that page is already used up. */
const uint8_t* sl_written(void* ctx, size_t* length) {
  ks_slots* s = ctx;
  if (length) *length = 0;
  if (s->write_slot < 0 || s->failed) return NULL;
  if (!s->sealed && s->page_fill > 0 && !put_page(s)) {
    s->failed = 1;
    return NULL;
  }
  s->sealed = 1;
  if (length) *length = (size_t)s->written;
  return slot_base(s, s->write_slot) + KS_HEADER_SIZE;
}

int sl_commit(void* ctx) {
  ks_slots* s = ctx;
  if (s->write_slot < 0 || s->failed) return 0;
  if (!s->sealed && s->page_fill > 0 && !put_page(s)) {
    s->failed = 1;
    return 0;
  }
  s->sealed = 1;
  if (s->written == 0) return 0;

  int slot = s->write_slot;
  uint32_t seq = 0;
  /* A demoted slot still counts here. With 7 demoted and 6 active the new text gets 8, so it also
     wins after a restart. */
  for (int i = 0; i < KS_SLOT_COUNT; i++)
    if (s->sequence[i] > seq) seq = s->sequence[i];
  seq++;
  uint8_t hdr[KS_PAGE_SIZE];
  memset(hdr, 0xFF, sizeof hdr);
  wr32(hdr, KS_MAGIC);
  wr32(hdr + 4, seq);
  wr32(hdr + 8, (uint32_t)s->written);
  wr32(hdr + 12, kp_crc32(slot_base(s, slot) + KS_HEADER_SIZE, (size_t)s->written));
  /* Covers the first 16 bytes, so it must come after all the other fields are filled in. */
  wr32(hdr + 16, kp_crc32(hdr, 16));

  /* The write ends here whatever follows; after a failure the text has to be sent again from
     sl_begin. */
  s->write_slot = -1;
  if (!s->flash.program || !s->flash.program(s->flash.user, (uint32_t)slot * KS_SLOT_SIZE, hdr)) {
    s->erased[slot] = 0;
    return 0;
  }
  ks_slot_header h;
  /* The slot is accepted only after its header and text have been read back and checked. */
  if (!ks_slot_read_header(s, slot, &h) || h.sequence != seq) {
    s->erased[slot] = 0;
    return 0;
  }
  s->sequence[slot] = seq;
  s->length[slot] = h.length;
  s->erased[slot] = 0;
  if (s->demoted >= 0) {
    s->sequence[s->demoted] = 0;
    s->demoted = -1;
  }
  choose(s);
  s->erased[next_write_slot(s)] = 0;
  return 1;
}

int sl_discard(void* ctx) {
  ks_slots* s = ctx;
  int old = s->write_slot;
  if (old >= 0) s->erased[old] = 0;
  s->write_slot = -1;
  return old;
}

/* Prepares the next write slot by at most one sector per period, so a later write waits less for
   erasing. It does nothing while a write is open. The unsigned time difference stays right when
   the clock wraps, and a failed erase is tried again after another period. */
void sl_idle(void* ctx, uint32_t now_ms) {
  ks_slots* s = ctx;
  if (s->write_slot >= 0) return;
  int slot = next_write_slot(s);
  if (s->erased[slot] >= KS_SLOT_SIZE) return;
  if ((uint32_t)(now_ms - s->last_idle_ms) < KS_IDLE_PERIOD_MS) return;
  s->last_idle_ms = now_ms;
  uint32_t offset = (uint32_t)slot * KS_SLOT_SIZE + s->erased[slot];
  if (sector_blank(s, offset)) {
    s->erased[slot] += KS_SECTOR_SIZE;
    return;
  }
  if (s->flash.erase && s->flash.erase(s->flash.user, offset)) {
    s->erase_count++;
    s->erased[slot] += KS_SECTOR_SIZE;
  }
}

/* Tells whether a text of count bytes and its header fit in the part already erased, so that
   writing it needs no further erase. */
int sl_ready(void* ctx, size_t count) {
  ks_slots* s = ctx;
  int slot = next_write_slot(s);
  return (uint64_t)s->erased[slot] >= (uint64_t)count + KS_HEADER_SIZE;
}
