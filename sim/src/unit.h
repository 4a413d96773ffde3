/* The simulated unit: the one unit record, booted over the flash journal, and the harness's view of
 * it. What the unit has to tell (a stored text, settings it adopted) goes to the report callback it
 * was given. The engine above drives the record's inputs itself (`app`). */
#ifndef KORVEN_SIM_UNIT_H
#define KORVEN_SIM_UNIT_H

#include <stddef.h>
#include <stdint.h>

#include "ka_app.h"
#include "ks_slots.h"

/* The OLED picture (8 pages of 128 columns) and the 24 key LEDs' colours. */
#define SIM_OLED_BYTES 1024
#define SIM_LED_BYTES 72

/* One line of what the unit did, such as "config applied preset=1". */
typedef void (*unit_report)(void* ctx, const char* line);

/* What a (re)booting unit finds around it. */
typedef struct unit_start {
  const char* serial;
  uint32_t now;
  /* INPUT_INJECT answers the panel's questions (not on a shipped image). */
  int panel_answer;
  /* The bus as it stands: a restarted unit finds it so. */
  int usb_mounted, usb_suspended, usb_cc;
} unit_start;

typedef struct sim_unit {
  ks_slots slots;
  ks_flash flash;
  ks_store store;
  kd_host_ops ops;
  uint32_t erases_at_reset;
  unit_report report;
  void* report_ctx;
  /* With its host link some hundreds of kilobytes. */
  ka_app app;
} sim_unit;

void unit_init(sim_unit* u, unit_report report, void* report_ctx);
void unit_attach_flash(sim_unit* u, const ks_flash* flash);
/* (Re)boots the unit from the journal; true when stored settings were loaded. */
int unit_boot(sim_unit* u, const unit_start* start);
void unit_set_panel_answer(sim_unit* u, int on);

void unit_tick_1khz(sim_unit* u, const uint16_t raw[KA_CONTROLS], uint32_t keys, uint32_t now);
void unit_tick_ui(sim_unit* u, const uint8_t buttons[2], uint32_t now);

/* A 64-byte host report in; true when a reply is to be sent. */
int unit_hid_request(sim_unit* u, const uint8_t request[64], uint8_t reply[64]);
int unit_hid_event(sim_unit* u, uint8_t report[64]);
void unit_set_control_events(sim_unit* u, int on);
void unit_midi_in(sim_unit* u, const uint8_t packet[4]);
int unit_midi_pop(sim_unit* u, uint8_t packet[4]);
int unit_kbd_pop(sim_unit* u, uint8_t report[8]);
/* 0 none, 1 normal restart, 2 restart into the bootloader. */
int unit_take_reboot(sim_unit* u);

const uint8_t* unit_oled(const sim_unit* u);
const uint8_t* unit_leds(const sim_unit* u);
unsigned unit_oled_contrast(const sim_unit* u);
unsigned unit_led_ma(const sim_unit* u);

/* The stored configuration as the host link sees it. */
void unit_flush_pending(sim_unit* u);
const uint8_t* unit_stored_text(sim_unit* u, size_t* length);
size_t unit_stored_length(const sim_unit* u);
uint32_t unit_stored_crc(const sim_unit* u);
unsigned unit_active_preset(const sim_unit* u);
const char* unit_device_name(const sim_unit* u);
int unit_keyboard_enabled(const sim_unit* u);

const ks_slots* unit_journal(const sim_unit* u);

#endif
