/* Three-slot configuration journal over a flash backend. */
#ifndef KS_SLOTS_H
#define KS_SLOTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_SLOT_COUNT 3
#define KS_SLOT_SIZE 0x20000u
#define KS_FLASH_SIZE (KS_SLOT_COUNT * KS_SLOT_SIZE)
/* One slot spans 0x20000 / 4096 = 32 sectors, and one sector holds 16 pages. */
#define KS_SECTOR_SIZE 4096u
#define KS_PAGE_SIZE 256u
#define KS_HEADER_SIZE 256u
/* A slot less its header: 0x20000 - 0x100 = 0x1FF00. KP_CONFIG_MAX in the host protocol has the
   same value, so the two have to change together. */
#define KS_TEXT_MAX 0x1FF00u
#define KS_MAGIC 0x4746434Bu /* "KCFG" read little-endian */
#define KS_IDLE_PERIOD_MS 100u

typedef struct ks_flash {
  const uint8_t* base;
  int (*erase)(void* user, uint32_t offset);
  /* Takes one whole page of 256 bytes; a shorter rest of text has to be filled up to a page before
     it can be handed over. */
  int (*program)(void* user, uint32_t offset, const uint8_t page[KS_PAGE_SIZE]);
  void* user;
} ks_flash;

/* Five 32-bit words, 20 bytes, which fit well within the 256 bytes that KS_HEADER_SIZE sets aside
   at each slot. */
typedef struct ks_slot_header {
  uint32_t magic;
  uint32_t sequence;
  uint32_t length;
  uint32_t text_crc;
  uint32_t header_crc;
} ks_slot_header;

typedef struct ks_slots {
  ks_flash flash;
  int active;
  int backup;
  int demoted;
  uint32_t sequence[KS_SLOT_COUNT];
  uint64_t length[KS_SLOT_COUNT];
  uint32_t erased[KS_SLOT_COUNT];
  int write_slot;
  uint64_t written;
  uint8_t page[KS_PAGE_SIZE];
  uint32_t page_fill;
  uint8_t failed;
  uint8_t sealed;
  uint32_t last_idle_ms;
  uint32_t erase_count;
} ks_slots;

/* The store's operation table; every operation takes the store's context first. */
typedef struct ks_store {
  uint32_t (*capacity)(void* ctx);
  const uint8_t* (*active)(void* ctx, size_t* length);
  int (*use_backup)(void* ctx);
  int (*begin)(void* ctx);
  int (*append)(void* ctx, const void* data, size_t count);
  const uint8_t* (*written)(void* ctx, size_t* length);
  int (*commit)(void* ctx);
  int (*discard)(void* ctx);
  void (*idle)(void* ctx, uint32_t now_ms);
  int (*ready)(void* ctx, size_t count);
} ks_store;

/* The sl_ functions declared below match the table's members one for one in signature, so a change
   to a member's parameters has to be made in its sl_ function too. */
extern const ks_store ks_slots_store;

void ks_slots_init(ks_slots* s, const ks_flash* flash);
/* Reads and checks the header of one slot; false when the slot holds no valid text. */
int ks_slot_read_header(const ks_slots* s, int slot, ks_slot_header* out);

uint32_t sl_capacity(void* ctx);
const uint8_t* sl_active(void* ctx, size_t* length);
int sl_use_backup(void* ctx);
int sl_begin(void* ctx);
int sl_append(void* ctx, const void* data, size_t count);
const uint8_t* sl_written(void* ctx, size_t* length);
int sl_commit(void* ctx);
int sl_discard(void* ctx);
void sl_idle(void* ctx, uint32_t now_ms);
int sl_ready(void* ctx, size_t count);

#ifdef __cplusplus
}
#endif

#endif
