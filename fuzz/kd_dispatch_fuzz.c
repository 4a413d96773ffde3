/* Feeds arbitrary host reports to the unit's host link, with time passing between
 * them: every 65-byte piece is [milliseconds to run][64-byte report]. Each input starts
 * from the same booted unit over the same flash. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kd_state.h"
#include "kp_packet.h"
#include "ks_slots.h"

/* The _start copies hold the state right after boot and are written back before each input. */
static uint8_t flash_mem[KS_FLASH_SIZE], flash_start[KS_FLASH_SIZE];
static ks_slots slots, slots_start;
static kd_state unit, unit_start;
static int booted;

static int erase(void* u, uint32_t off) {
  (void)u;
  /* Subtracting from the flash size keeps the bound right for offsets near the top of uint32_t,
     where a sum would wrap. */
  if (off % KS_SECTOR_SIZE || off > KS_FLASH_SIZE - KS_SECTOR_SIZE) __builtin_trap();
  memset(flash_mem + off, 0xFF, KS_SECTOR_SIZE);
  return 1;
}

static int program(void* u, uint32_t off, const uint8_t* page) {
  (void)u;
  if (off % KS_PAGE_SIZE || off > KS_FLASH_SIZE - KS_PAGE_SIZE) __builtin_trap();
  /* Programming can only clear bits, as in NOR flash: 0x3C over 0xF0 leaves 0x30, so a write
     without an erase shows up as damaged data. */
  for (uint32_t i = 0; i < KS_PAGE_SIZE; i++) flash_mem[off + i] &= page[i];
  return 1;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!booted) {
    memset(flash_mem, 0xFF, sizeof flash_mem);
    ks_flash f = {flash_mem, erase, program, NULL};
    ks_slots_init(&slots, &f);
    kd_init(&unit, NULL, NULL, &ks_slots_store, &slots, 0);
    kd_load(&unit);
    memcpy(flash_start, flash_mem, sizeof flash_mem);
    slots_start = slots;
    unit_start = unit;
    booted = 1;
  }
  /* Restoring into the same objects keeps pointers to them, taken at boot, valid. */
  memcpy(flash_mem, flash_start, sizeof flash_mem);
  slots = slots_start;
  unit = unit_start;

  uint32_t now = 1;
  uint16_t raw[8] = {0};
  for (size_t at = 0; at + 65 <= size; at += 65) {
    for (unsigned ms = 0; ms < data[at]; ms++, now++) {
      /* One of the eight inputs changes each millisecond; the shift leaves 12 bits, 0 to 4095. */
      raw[now % 8] = (uint16_t)(now * 2654435761u >> 20);
      kd_tick(&unit, now, raw, raw + 4);
      if (now % 5 == 0) kd_service(&unit, now);
    }
    /* Only a full 255 ms piece also answers a confirmation, yes or no by the low bit of the
       report's first byte. */
    if (data[at] == 0xFF) kd_confirm_answer(&unit, data[at + 1] & 1);
    kp_packet req, rsp;
    if (!kp_decode(data + at + 1, &req)) continue;
    kd_handle(&unit, &req, &rsp);
    uint8_t out[64];
    if (!kp_encode(&rsp, out)) __builtin_trap();
    kp_packet ev;
    /* Emptied after each handled request, so every event's length gets checked. */
    while (kd_pop_event(&unit, &ev))
      if (ev.len > KP_PAYLOAD_MAX) __builtin_trap();
  }
  return 0;
}
