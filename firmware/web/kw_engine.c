/* The firmware core as the page's virtual unit: the unit record booted over an in-memory journal of
 * the unit's three slots, driven only through the core's entry points as korven-sim drives it, and the
 * buffers the page reads and writes. One unit per module instance. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ka_app.h"
#include "ks_slots.h"

#define KW_EXPORT(name) __attribute__((export_name(#name)))

static ka_app app;
static ks_slots slots;
static ks_flash flash;
static ks_store store;
static kd_host_ops ops;
static uint8_t flash_bytes[KS_FLASH_SIZE];
static uint32_t stored_generation;
static uint16_t raw[KA_CONTROLS];
static uint8_t io64[64];
static uint8_t io8[8];

static int flash_erase(void* user, uint32_t offset) {
  (void)user;
  if (offset % KS_SECTOR_SIZE || offset >= KS_FLASH_SIZE) return 0;
  memset(flash_bytes + offset, 0xFF, KS_SECTOR_SIZE);
  return 1;
}

/* Programming only clears bits, as on the unit's flash. */
static int flash_program(void* user, uint32_t offset, const uint8_t page[KS_PAGE_SIZE]) {
  (void)user;
  if (offset % KS_PAGE_SIZE || offset >= KS_FLASH_SIZE) return 0;
  for (unsigned i = 0; i < KS_PAGE_SIZE; i++) flash_bytes[offset + i] &= page[i];
  return 1;
}

static int counted_commit(void* ctx) {
  int ok = sl_commit(ctx);
  if (ok) stored_generation++;
  return ok;
}

KW_EXPORT(kw_init) void kw_init(const char* serial) {
  memset(flash_bytes, 0xFF, sizeof flash_bytes);
  flash.base = flash_bytes;
  flash.erase = flash_erase;
  flash.program = flash_program;
  flash.user = NULL;
  ks_slots_init(&slots, &flash);
  store = ks_slots_store;
  store.commit = counted_commit;
  memset(&ops, 0, sizeof ops);
  memset(raw, 0, sizeof raw);
  ka_init(&app, &ops, NULL, &store, &slots, 4095);
  snprintf(app.link.serial, sizeof app.link.serial, "%s", serial ? serial : "");
}

/* The text becomes the journal's one entry, then the unit boots from the journal. */
KW_EXPORT(kw_load) int kw_load(const uint8_t* text, uint32_t length) {
  if (text && length) {
    if (!store.begin(&slots) || !store.append(&slots, text, length) || !store.commit(&slots))
      store.discard(&slots);
  }
  return ka_load(&app) ? 1 : 0;
}

KW_EXPORT(kw_raw_ptr) uint16_t* kw_raw_ptr(void) {
  return raw;
}
KW_EXPORT(kw_raw_count) uint32_t kw_raw_count(void) {
  return KA_CONTROLS;
}

KW_EXPORT(kw_tick) void kw_tick(uint32_t keys, uint32_t now) {
  ka_tick_1khz(&app, raw, keys, now);
}

KW_EXPORT(kw_tick_ui) void kw_tick_ui(uint32_t left, uint32_t right, uint32_t now) {
  const uint8_t buttons[2] = {left ? 1 : 0, right ? 1 : 0};
  ka_tick_ui(&app, buttons, now);
}

KW_EXPORT(kw_io64) uint8_t* kw_io64(void) {
  return io64;
}

/* The request in io64 is answered in place; without a reply the buffer is zeroed. */
KW_EXPORT(kw_hid_request) int kw_hid_request(void) {
  uint8_t reply[64];
  int answered = ka_hid_request(&app, io64, reply) ? 1 : 0;
  if (answered)
    memcpy(io64, reply, sizeof reply);
  else
    memset(io64, 0, sizeof io64);
  return answered;
}

KW_EXPORT(kw_hid_event) int kw_hid_event(void) {
  return ka_hid_event(&app, io64) ? 1 : 0;
}

KW_EXPORT(kw_io8) uint8_t* kw_io8(void) {
  return io8;
}

KW_EXPORT(kw_midi_pop) int kw_midi_pop(void) {
  memset(io8, 0, sizeof io8);
  return ka_midi_pop(&app, io8) ? 1 : 0;
}

KW_EXPORT(kw_midi_in) void kw_midi_in(void) {
  ka_midi_in(&app, io8);
}

KW_EXPORT(kw_kbd_pop) int kw_kbd_pop(void) {
  return ka_kbd_pop(&app, io8) ? 1 : 0;
}

/* The OLED picture: 8 pages of 128 columns, page-major, bit 0 the top row of a page. */
KW_EXPORT(kw_fb_ptr) uint8_t* kw_fb_ptr(void) {
  return app.oled.px;
}

KW_EXPORT(kw_led_ptr) uint8_t* kw_led_ptr(void) {
  return app.leds.rgb;
}
KW_EXPORT(kw_led_count) uint32_t kw_led_count(void) {
  return KL_LEDS;
}

KW_EXPORT(kw_led_host) uint32_t kw_led_host(void) {
  return app.link.leds.active;
}

KW_EXPORT(kw_led_ma) uint32_t kw_led_ma(void) {
  return app.led_ma;
}

/* The unit keeps its settings only as text: the text it stores is the one it runs. */
KW_EXPORT(kw_config_ptr) const uint8_t* kw_config_ptr(void) {
  return kd_text(&app.link, NULL);
}
KW_EXPORT(kw_config_len) uint32_t kw_config_len(void) {
  size_t length = 0;
  kd_text(&app.link, &length);
  return (uint32_t)length;
}

KW_EXPORT(kw_stored_ptr) const uint8_t* kw_stored_ptr(void) {
  return kd_text(&app.link, NULL);
}
KW_EXPORT(kw_stored_len) uint32_t kw_stored_len(void) {
  return kw_config_len();
}
KW_EXPORT(kw_stored_generation) uint32_t kw_stored_generation(void) {
  return stored_generation;
}

KW_EXPORT(kw_take_reboot) uint32_t kw_take_reboot(void) {
  return kd_take_reboot(&app.link);
}

KW_EXPORT(kw_last_reject) const char* kw_last_reject(void) {
  return app.link.reject;
}
