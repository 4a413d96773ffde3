/*
 * Wraps the firmware's app record, its flash slots and its store into one unit that the harness
 * can boot, tick and query. unit_init sets up the callbacks, unit_attach_flash supplies the flash,
 * and unit_boot may then run again and again, each time starting the record afresh over the same
 * flash. The callbacks report stores and adopted settings as lines of text; the other functions
 * mostly pass straight through to the record.
 */
#include "unit.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The firmware calls back with the context it was given: the journal for the store, the unit for the rest. */
static sim_unit* unit_of_slots(void* slots) {
  /* Steps back from the member to the record around it; right only for a pointer to the slots
     inside a sim_unit, which is what unit_boot hands to ka_init. */
  return (sim_unit*)((char*)slots - offsetof(sim_unit, slots));
}

static int logged_commit(void* ctx) {
  sim_unit* u = unit_of_slots(ctx);
  int ok = sl_commit(ctx);
  size_t len = 0;
  /* The length is asked for only after a successful commit; a failed one is reported as 0 bytes. */
  if (ok) sl_active(ctx, &len);
  char line[64];
  snprintf(line, sizeof line, "store config.toml %zu bytes %s", ok ? len : (size_t)0, ok ? "ok" : "FAILED");
  u->report(u->report_ctx, line);
  return ok;
}

static void config_applied(void* ctx) {
  sim_unit* u = (sim_unit*)ctx;
  char line[40];
  snprintf(line, sizeof line, "config applied preset=%u", u->app.link.live.active_preset);
  u->report(u->report_ctx, line);
}

static void diag(void* ctx, kd_diag* counters, uint8_t reset) {
  sim_unit* u = (sim_unit*)ctx;
  /* The slots' own count is not cleared here; a reset moves the mark instead. With a count of 7
     and a mark of 5 this gives 2, and after a reset 0 until the next erase. */
  counters->erase_n = u->slots.erase_count - u->erases_at_reset;
  if (reset) u->erases_at_reset = u->slots.erase_count;
}

void unit_init(sim_unit* u, unit_report report, void* report_ctx) {
  u->report = report;
  u->report_ctx = report_ctx;
  /* A copy of the stock store with only the commit replaced, so each commit is reported on its way
     through. */
  u->store = ks_slots_store;
  u->store.commit = logged_commit;
  memset(&u->ops, 0, sizeof u->ops);
  u->ops.config_applied = config_applied;
  u->ops.diag = diag;
}

void unit_attach_flash(sim_unit* u, const ks_flash* flash) {
  u->flash = *flash;
}

int unit_boot(sim_unit* u, const unit_start* start) {
  ka_app* app = &u->app;
  /* The slots come first because ka_init receives them and ka_load reads the settings through
     them. */
  ks_slots_init(&u->slots, &u->flash);
  ka_init(app, &u->ops, u, &u->store, &u->slots, 4095);
  /* A reload restarts the record, not the harness's clock: requests before the next tick see the time. */
  app->now = start->now;
  app->link.now = start->now;
  snprintf(app->link.serial, sizeof app->link.serial, "%s", start->serial);
  app->link.panel_answer = (uint8_t)(start->panel_answer != 0);
  /* The fresh record learns the bus state before it loads its settings. */
  if (!start->usb_mounted) ka_set_usb_mounted(app, 0);
  if (start->usb_suspended) ka_set_usb_suspended(app, 1);
  ka_set_usb_cc(app, (uint8_t)start->usb_cc);
  return ka_load(app);
}

void unit_set_panel_answer(sim_unit* u, int on) {
  u->app.link.panel_answer = (uint8_t)(on != 0);
}

void unit_tick_1khz(sim_unit* u, const uint16_t raw[KA_CONTROLS], uint32_t keys, uint32_t now) {
  ka_tick_1khz(&u->app, raw, keys, now);
}

void unit_tick_ui(sim_unit* u, const uint8_t buttons[2], uint32_t now) {
  ka_tick_ui(&u->app, buttons, now);
}

int unit_hid_request(sim_unit* u, const uint8_t request[64], uint8_t reply[64]) {
  return ka_hid_request(&u->app, request, reply);
}

int unit_hid_event(sim_unit* u, uint8_t report[64]) {
  return ka_hid_event(&u->app, report);
}

void unit_set_control_events(sim_unit* u, int on) {
  kd_event_queue* q = &u->app.link.queue;
  q->control_on = q->flagged_on = (uint8_t)(on != 0);
}

void unit_midi_in(sim_unit* u, const uint8_t packet[4]) {
  ka_midi_in(&u->app, packet);
}
int unit_midi_pop(sim_unit* u, uint8_t packet[4]) {
  return ka_midi_pop(&u->app, packet);
}
int unit_kbd_pop(sim_unit* u, uint8_t report[8]) {
  return ka_kbd_pop(&u->app, report);
}
int unit_take_reboot(sim_unit* u) {
  return (int)kd_take_reboot(&u->app.link);
}

/* This and unit_leds give the live picture, not a copy; to notice a change the caller keeps bytes
   of its own, as output_drain does. */
const uint8_t* unit_oled(const sim_unit* u) {
  return u->app.oled.px;
}
const uint8_t* unit_leds(const sim_unit* u) {
  return u->app.leds.rgb;
}
unsigned unit_oled_contrast(const sim_unit* u) {
  return ka_oled_contrast(&u->app);
}
unsigned unit_led_ma(const sim_unit* u) {
  return u->app.led_ma;
}

void unit_flush_pending(sim_unit* u) {
  kd_flush_pending(&u->app.link);
}
const uint8_t* unit_stored_text(sim_unit* u, size_t* length) {
  return kd_text(&u->app.link, length);
}
size_t unit_stored_length(const sim_unit* u) {
  return u->app.link.stored_len;
}
uint32_t unit_stored_crc(const sim_unit* u) {
  return u->app.link.stored_crc;
}
unsigned unit_active_preset(const sim_unit* u) {
  return u->app.link.live.active_preset;
}
const char* unit_device_name(const sim_unit* u) {
  return u->app.link.live.name;
}
int unit_keyboard_enabled(const sim_unit* u) {
  return u->app.link.keyboard_enabled;
}

const ks_slots* unit_journal(const sim_unit* u) {
  return &u->slots;
}
