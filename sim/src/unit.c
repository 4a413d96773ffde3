#include "unit.h"

#include <string.h>

#include "kp_packet.h"
#include "sim.h"

static ks_slots slots;
static ks_flash flash_hw;
static ks_store sim_store;
static unsigned store_count;
static char unit_serial[17];
static uint8_t oled[SIM_OLED_BYTES];
static uint8_t leds[SIM_LED_BYTES];

static int logged_commit(void* ctx) {
  int ok = sl_commit(ctx);
  size_t len = 0;
  if (ok) sl_active(ctx, &len);
  logline("store config.toml %zu bytes %s", ok ? len : (size_t)0, ok ? "ok" : "FAILED");
  store_count++;
  return ok;
}

void unit_attach_flash(const ks_flash* flash) {
  flash_hw = *flash;
}

int unit_boot(const char* serial) {
  ks_slots_init(&slots, &flash_hw);
  sim_store = ks_slots_store;
  sim_store.commit = logged_commit;
  strncpy(unit_serial, serial, 16);
  unit_serial[16] = 0;
  size_t len = 0;
  return sl_active(&slots, &len) != NULL;
}

void unit_set_panel_answer(int on) {
  (void)on;
}
void unit_tick_1khz(uint32_t now) {
  sl_idle(&slots, now);
}
void unit_tick_ui(uint32_t now) {
  (void)now;
}

int unit_hid_request(const uint8_t request[64], uint8_t reply[64]) {
  kp_packet req, rsp;
  if (!kp_decode(request, &req)) {
    req.cmd = request[0];
    req.seq = request[1];
    kp_begin_response(&rsp, &req, KP_BAD_LENGTH);
  } else {
    kp_begin_response(&rsp, &req, KP_UNKNOWN_CMD);
  }
  kp_encode(&rsp, reply);
  return 1;
}

int unit_hid_event(uint8_t report[64]) {
  (void)report;
  return 0;
}
void unit_set_control_events(int on) {
  (void)on;
}
int unit_midi_in(const uint8_t packet[4]) {
  (void)packet;
  return 0;
}
int unit_midi_pop(uint8_t packet[4]) {
  (void)packet;
  return 0;
}
int unit_kbd_pop(uint8_t report[8]) {
  (void)report;
  return 0;
}
int unit_take_reboot(void) {
  return 0;
}

const uint8_t* unit_oled(void) {
  return oled;
}
const uint8_t* unit_leds(void) {
  return leds;
}
unsigned unit_oled_contrast(void) {
  return 0;
}
unsigned unit_led_ma(void) {
  return 0;
}
int unit_oled_on(void) {
  return 1;
}
int unit_led_supply_on(void) {
  return 1;
}

void unit_flush_pending(void) {}
const uint8_t* unit_stored_text(size_t* length) {
  return sl_active(&slots, length);
}
size_t unit_stored_length(void) {
  size_t len = 0;
  sl_active(&slots, &len);
  return len;
}
uint32_t unit_stored_crc(void) {
  size_t len = 0;
  const uint8_t* t = sl_active(&slots, &len);
  return t ? kp_crc32(t, len) : 0;
}
unsigned unit_active_preset(void) {
  return 1;
}
const char* unit_device_name(void) {
  return "KORVEN";
}
int unit_keyboard_enabled(void) {
  return 0;
}

ks_slots* unit_journal(void) {
  return &slots;
}
uint32_t unit_erase_count(void) {
  return slots.erase_count;
}
