/* The simulated unit: the one unit record, booted over the flash journal with the
 * harness's callbacks, and the harness's view of it. */
#include "unit.h"

#include <string.h>

#include "engine_verbs.h"
#include "ka_app.h"
#include "sim.h"

static ks_slots slots;
static ks_flash flash_hw;
static ks_store sim_store;
static unsigned store_count;
static kd_host_ops ops;
static uint32_t erases_at_reset;

static int logged_commit(void* ctx) {
  int ok = sl_commit(ctx);
  size_t len = 0;
  if (ok) sl_active(ctx, &len);
  logline("store config.toml %zu bytes %s", ok ? len : (size_t)0, ok ? "ok" : "FAILED");
  store_count++;
  return ok;
}

static void config_applied(void* ctx) {
  (void)ctx;
  logline("config applied preset=%u", engine_unit()->link.live.active_preset);
}

static void diag(void* ctx, kd_diag* counters, uint8_t reset) {
  (void)ctx;
  counters->erase_n = slots.erase_count - erases_at_reset;
  if (reset) erases_at_reset = slots.erase_count;
}

void unit_attach_flash(const ks_flash* flash) {
  flash_hw = *flash;
}

int unit_boot(const char* serial) {
  ka_app* app = engine_unit();
  ks_slots_init(&slots, &flash_hw);
  sim_store = ks_slots_store;
  sim_store.commit = logged_commit;
  ops.config_applied = config_applied;
  ops.diag = diag;
  ka_init(app, &ops, NULL, &sim_store, &slots, 4095);
  /* A reload restarts the record, not the harness's clock: requests before the next tick see the time. */
  app->now = vnow;
  app->link.now = vnow;
  snprintf(app->link.serial, sizeof app->link.serial, "%s", serial);
  app->link.panel_answer = !shipping_image;
  engine_boot();
  int loaded = ka_load(app);
  sim_note_contrast(ka_oled_contrast(app));
  return loaded;
}

void unit_set_panel_answer(int on) {
  engine_unit()->link.panel_answer = (uint8_t)(on != 0);
}

void unit_tick_1khz(uint32_t now) {
  uint16_t raw[KA_CONTROLS];
  uint32_t keys = 0;
  engine_inputs(now, raw, &keys, NULL);
  ka_tick_1khz(engine_unit(), raw, keys, now);
}

void unit_tick_ui(uint32_t now) {
  uint8_t buttons[2];
  engine_buttons(buttons);
  ka_tick_ui(engine_unit(), buttons, now);
}

int unit_hid_request(const uint8_t request[64], uint8_t reply[64]) {
  return ka_hid_request(engine_unit(), request, reply);
}

int unit_hid_event(uint8_t report[64]) {
  return ka_hid_event(engine_unit(), report);
}

void unit_set_control_events(int on) {
  kd_event_queue* q = &engine_unit()->link.queue;
  q->control_on = q->flagged_on = (uint8_t)(on != 0);
}

int unit_midi_in(const uint8_t packet[4]) {
  ka_midi_in(engine_unit(), packet);
  return 1;
}
int unit_midi_pop(uint8_t packet[4]) {
  return ka_midi_pop(engine_unit(), packet);
}
int unit_kbd_pop(uint8_t report[8]) {
  return ka_kbd_pop(engine_unit(), report);
}
int unit_take_reboot(void) {
  return (int)kd_take_reboot(&engine_unit()->link);
}

const uint8_t* unit_oled(void) {
  return engine_unit()->oled.px;
}
const uint8_t* unit_leds(void) {
  return engine_unit()->leds.rgb;
}
unsigned unit_oled_contrast(void) {
  return ka_oled_contrast(engine_unit());
}
unsigned unit_led_ma(void) {
  return engine_unit()->led_ma;
}
int unit_oled_on(void) {
  return engine_oled_on();
}
int unit_led_supply_on(void) {
  return engine_led_supply_on();
}

void unit_flush_pending(void) {
  kd_flush_pending(&engine_unit()->link);
}
const uint8_t* unit_stored_text(size_t* length) {
  return kd_text(&engine_unit()->link, length);
}
size_t unit_stored_length(void) {
  return engine_unit()->link.stored_len;
}
uint32_t unit_stored_crc(void) {
  return engine_unit()->link.stored_crc;
}
unsigned unit_active_preset(void) {
  return engine_unit()->link.live.active_preset;
}
const char* unit_device_name(void) {
  return engine_unit()->link.live.name;
}
int unit_keyboard_enabled(void) {
  return engine_unit()->link.keyboard_enabled;
}

ks_slots* unit_journal(void) {
  return &slots;
}
uint32_t unit_erase_count(void) {
  return slots.erase_count;
}
