/* The harness's one view of the simulated unit: everything it asks of the firmware
 * core goes through here, so the core's entry points can grow behind it. */
#ifndef KORVEN_SIM_UNIT_H
#define KORVEN_SIM_UNIT_H

#include <stddef.h>
#include <stdint.h>

#include "ks_slots.h"

void unit_attach_flash(const ks_flash* flash);
/* (Re)boots the unit from the journal; true when stored settings were loaded. */
int unit_boot(const char* serial);
void unit_set_panel_answer(int on);

void unit_tick_1khz(uint32_t now);
void unit_tick_ui(uint32_t now);

/* A 64-byte host report in; true when a reply is to be sent. */
int unit_hid_request(const uint8_t request[64], uint8_t reply[64]);
int unit_hid_event(uint8_t report[64]);
void unit_set_control_events(int on);
int unit_midi_in(const uint8_t packet[4]);
int unit_midi_pop(uint8_t packet[4]);
int unit_kbd_pop(uint8_t report[8]);
/* 0 none, 1 normal restart, 2 restart into the bootloader. */
int unit_take_reboot(void);

const uint8_t* unit_oled(void);
const uint8_t* unit_leds(void);
unsigned unit_oled_contrast(void);
unsigned unit_led_ma(void);
int unit_oled_on(void);
int unit_led_supply_on(void);

/* The stored configuration as the host link sees it. */
void unit_flush_pending(void);
const uint8_t* unit_stored_text(size_t* length);
size_t unit_stored_length(void);
uint32_t unit_stored_crc(void);
unsigned unit_active_preset(void);
const char* unit_device_name(void);
int unit_keyboard_enabled(void);

ks_slots* unit_journal(void);
uint32_t unit_erase_count(void);

#endif
