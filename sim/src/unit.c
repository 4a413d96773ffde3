/* The simulated unit: the host link (requests, events, the stored configuration) and
 * the control-surface engine, which still keep separate records; this file carries
 * the live model, events and overrides between them. */
#include "unit.h"

#include <string.h>

#include "engine_verbs.h"
#include "kd_state.h"
#include "kp_packet.h"
#include "sim.h"

static ks_slots slots;
static ks_flash flash_hw;
static ks_store sim_store;
static unsigned store_count;
static kd_state host;
static kd_host_ops ops;
static uint32_t erases_at_reset;
static int32_t generation_seen;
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

static void config_applied(void* ctx) {
  (void)ctx;
  logline("config applied preset=%u", host.live.active_preset);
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
  ks_slots_init(&slots, &flash_hw);
  sim_store = ks_slots_store;
  sim_store.commit = logged_commit;
  ops.config_applied = config_applied;
  ops.diag = diag;
  kd_init(&host, &ops, NULL, &sim_store, &slots, 4095);
  snprintf(host.serial, sizeof host.serial, "%s", serial);
  host.panel_answer = !shipping_image;
  int loaded = kd_load(&host);
  ka_app* app = engine_boot();
  ka_attach_host(app, &host);
  ka_load_model(app, &host.live);
  generation_seen = host.generation;
  return loaded;
}

void unit_set_panel_answer(int on) {
  host.panel_answer = (uint8_t)(on != 0);
}

/* Engine events become host-link events; a preset chosen on the unit is stored. */
static void take_engine_events(ka_app* app) {
  ka_event ev;
  while (ka_pop_event(app, &ev)) {
    if (ev.type == KA_EVENT_CONTROL)
      kd_note_control_flags(&host, ev.kind, ev.index, ev.value, ev.full, ev.channel, ev.flags);
    else if (ev.type == KA_EVENT_PRESET)
      kd_set_preset(&host, ev.value);
    else if (ev.type == KA_EVENT_PANIC)
      kd_note_panic(&host);
  }
}

void unit_tick_1khz(uint32_t now) {
  ka_app* app = engine_unit();
  uint16_t raw[KA_CONTROLS];
  uint32_t keys = 0;
  engine_inputs(now, raw, &keys, NULL);
  kd_inject_apply(&host, raw, &keys, now);
  if (host.generation != generation_seen) {
    ka_set_model(app, &host.live);
    generation_seen = host.generation;
  } else if (app->link.model.active_preset != host.live.active_preset) {
    app->link.model.active_preset = host.live.active_preset;
  }
  app->link.calibrating = host.calibrating;
  ka_tick_1khz(app, raw, keys, now);
  take_engine_events(app);
  kd_tick(&host, now, raw, raw + 4);
}

void unit_tick_ui(uint32_t now) {
  kd_service(&host, now);
}

int unit_hid_request(const uint8_t request[64], uint8_t reply[64]) {
  kp_packet req, rsp;
  if (!kp_decode(request, &req)) {
    req.cmd = request[0];
    req.seq = request[1];
    kp_begin_response(&rsp, &req, KP_BAD_LENGTH);
    kp_encode(&rsp, reply);
    return 1;
  }
  int send = kd_handle(&host, &req, &rsp);
  kp_encode(&rsp, reply);
  return send;
}

int unit_hid_event(uint8_t report[64]) {
  kp_packet ev;
  if (!kd_pop_event(&host, &ev)) return 0;
  return kp_encode(&ev, report);
}

void unit_set_control_events(int on) {
  host.queue.control_on = host.queue.flagged_on = (uint8_t)(on != 0);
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
  return (int)kd_take_reboot(&host);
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

void unit_flush_pending(void) {
  kd_flush_pending(&host);
}
const uint8_t* unit_stored_text(size_t* length) {
  return kd_text(&host, length);
}
size_t unit_stored_length(void) {
  return host.stored_len;
}
uint32_t unit_stored_crc(void) {
  return host.stored_crc;
}
unsigned unit_active_preset(void) {
  return host.live.active_preset;
}
const char* unit_device_name(void) {
  return host.live.name;
}
int unit_keyboard_enabled(void) {
  return host.keyboard_enabled;
}

ks_slots* unit_journal(void) {
  return &slots;
}
uint32_t unit_erase_count(void) {
  return slots.erase_count;
}
