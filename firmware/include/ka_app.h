/* The unit record and its engine: a 1 kHz tick that turns fader, knob and key
 * input into MIDI, keyboard reports, host events and the LED frame, plus the USB
 * state, host report, MIDI input and keyboard entry points. The caller passes the
 * time into every call. */
#ifndef KA_APP_H
#define KA_APP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kadc.h"
#include "kc_config.h"
#include "kd_state.h"
#include "ke_clock.h"
#include "ke_effects.h"
#include "kf_fader.h"
#include "kfb_feedback.h"
#include "kk_keys.h"
#include "kl_render.h"
#include "km_midi.h"
#include "kmenu.h"
#include "ko_oled.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KA_CONTROLS 8
#define KA_KBD_QUEUE 32

enum { KA_KIND_FADER = 0, KA_KIND_KNOB = 1, KA_KIND_KEY = 2 };

typedef struct ka_zone_slot {
  uint8_t is_note, channel, number, off;
} ka_zone_slot;

/* A fader's or knob's mapper that its last reading left silent and unchanged, with what it ran on: the
 * reading, its record (a fader's in record.c) and calibration, the ADC range and filter setting, and the
 * state (window position left out). */
typedef struct ka_mapper_memo {
  uint8_t settled; /* 1, or 2 when the averaging window turns on every reading */
  uint8_t filtered;
  uint16_t settled_raw, adc_max;
  kc_pot record;
  union {
    kc_fader_cal fader;
    kc_pot_cal pot;
  } cal;
  kf_state settled_state;
} ka_mapper_memo;

/* A control's mapper parameters with what they were made from: its record, calibration, the ADC range
 * and the filter setting. */
typedef struct ka_params_memo {
  uint8_t valid;
  uint8_t filtered;
  uint16_t adc_max;
  kc_control record;
  union {
    kc_fader_cal fader;
    kc_pot_cal pot;
  } cal;
  kf_params params;
} ka_params_memo;

typedef struct ka_typing {
  uint8_t active;
  uint16_t at;
  uint8_t length, position;
  uint8_t release_due;
  uint8_t macro;
  uint32_t wait_until;
  uint8_t key;
} ka_typing;

/* The unit record: the host link first, then the engine. One per unit, owned by its caller for the
 * whole run. */
typedef struct ka_app {
  kd_state link;

  kf_state mappers[KA_CONTROLS];
  uint8_t zone_flags[KA_CONTROLS];
  int8_t zone_last[KA_CONTROLS];
  ka_zone_slot zones[KA_CONTROLS][KC_EXTRAS_PER_RECORD];
  kc_preset working;
  uint8_t control_source[KA_CONTROLS];
  int32_t last_knob[KC_PRESETS][KC_POTS];
  int32_t last_left[KC_PRESETS][KC_POTS];
  int32_t last_fader[KC_PRESETS][KC_FADERS];
  kk_state keys;
  kk_list outs;
  int32_t generation_seen;
  kmenu menu; /* the on-unit menu, its gauge, messages, button holds and games */
  ko_frame oled;
  km_queue midi;
  uint8_t midi_store[KM_QUEUE_LEN][4];
  uint8_t kbd[KA_KBD_QUEUE][8];
  uint16_t kbd_head, kbd_count;

  ka_led_frame leds; /* what the LEDs show */
  kfb_state feedback;
  kmp_state trs;
  uint32_t last_trs;
  ke_state press;
  ke_clock clock;
  uint8_t status_capture[40]; /* a status-line SysEx being received */
  uint8_t status_fill;        /* 255: overflowed */
  ka_led_frame effects_layer, ambient_layer;
  /* LED level screen: fader 1 sets a previewed brightness while the menu shows it. */
  int16_t level_preview;
  uint16_t level_anchor;
  uint8_t level_engaged, level_reanchor, level_screen;
  int8_t demo_override; /* -1 follows led.demo */
  /* MIDI channel screen: knob 1 picks the channel the menu shows. */
  uint16_t ch_anchor, ch_noted;
  uint8_t ch_channel, ch_engaged, ch_screen;
  uint8_t boot_running;
  uint32_t boot_start;
  uint8_t effects_busy;
  uint32_t press_time[KC_KEYS];
  uint32_t flash_mask;
  uint8_t leds_dirty;
  uint16_t led_ma;             /* estimated current of the last render */
  uint8_t usb_cc;              /* USB-C current class: 0 none, 1 default, 2 1.5 A, 3 3 A */
  int32_t brightness_override; /* -1 none; for the embedding */

  uint32_t now;
  uint32_t next_oled; /* time of the next OLED render */
  uint8_t engine_preset;
  uint8_t btn_stable[2], btn_raw[2];
  uint32_t btn_change[2];
  uint32_t last_input; /* last physical input: the OLED's dim and off timers */
  uint8_t demo_last;
  uint8_t light_preset; /* chosen by programme change on led.light_channel; 0 none */
  uint8_t screen_off;
  uint8_t splash_on;
  uint32_t splash_until;
  uint8_t led_supply_off;
  uint8_t usb_suspended;
  ka_typing typing;
  uint8_t held_mods[KC_KEYS];
  uint8_t held_usage[KC_KEYS];
  uint8_t usb_not_mounted;
  uint8_t in_game; /* the menu runs a game: the games light the keys */
  uint16_t game_raw[KA_CONTROLS]; /* the last values that counted as game input */
  uint32_t game_keys;
  char reject_shown[24];
  /* Calibration started from the menu. */
  uint8_t cal_fader_refused, cal_knob_refused, cal_save_failed, cal_running;
  uint8_t adc_filtered;
  uint32_t last_led_render;
  uint8_t led_animating;
  uint32_t last_tick;
  uint8_t tick_seen;
  uint32_t pressed_injected; /* keys whose current press came through host input injection */
  uint8_t swallow[2];        /* the next release of this button is not a menu input */
  uint8_t injected_press[2]; /* the last menu edge of this button came through host input injection */
  uint8_t confirm_seen, hold_active;
  uint32_t hold_start;
  uint8_t dimmed;
  uint16_t raw[KA_CONTROLS];
  ka_mapper_memo mapper_memo[KA_CONTROLS];
  ka_params_memo params_memo[KA_CONTROLS];
} ka_app;

/* Zeroes the record and sets up the host link over the platform's callbacks and store. */
void ka_init(ka_app* app, const kd_host_ops* ops, void* host_ctx, const ks_store* store, void* store_ctx,
             uint16_t adc_max);
/* Boot: reads the stored settings (the factory text when there are none) and adopts them; true
 * when stored settings were read. */
bool ka_load(ka_app* app);
/* Starts on the built-in defaults without reading the store. */
void ka_load_safe(ka_app* app);
/* The conversion words of one millisecond: the ADC is live, and a running capture collects them. */
void ka_adc_conversions(ka_app* app, const kadc_word* words, unsigned count, uint32_t total);
void ka_tick_1khz(ka_app* app, const uint16_t raw[KA_CONTROLS], uint32_t keys, uint32_t now_ms);
/* ka_tick_ui's period, and how long a button reads the same before it counts as pressed or released. */
#define KA_UI_TICK_MS 5u
#define KA_BUTTON_DEBOUNCE_MS 20u
/* The 5 ms step: the host link's timed services, the two buttons (non-zero pressed), the answer to
 * an open question, the menu and its actions, the OLED's idle states and its picture. */
void ka_tick_ui(ka_app* app, const uint8_t buttons[2], uint32_t now_ms);
/* The OLED contrast to apply now: oled.contrast, a quarter of it while dimmed. */
uint8_t ka_oled_contrast(const ka_app* app);
/* The logo for 1500 ms and the boot animation from 150 ms on. */
void ka_show_splash(ka_app* app, uint32_t now_ms);
/* Draws the firmware-update screen. */
void ka_show_update(ka_app* app);
void ka_set_adc_filtered(ka_app* app, uint8_t on);
void ka_set_usb_mounted(ka_app* app, uint8_t mounted);
void ka_set_usb_suspended(ka_app* app, uint8_t suspended);
void ka_panic(ka_app* app);

/* One 64-byte host report in, its reply out; false when no reply goes out. */
bool ka_hid_request(ka_app* app, const uint8_t request[64], uint8_t reply[64]);
/* The oldest queued host event as a report; false when none. */
bool ka_hid_event(ka_app* app, uint8_t report[64]);

void ka_midi_push(ka_app* app, const uint8_t packet[4]);
bool ka_midi_pop(ka_app* app, uint8_t packet[4]);
bool ka_kbd_pop(ka_app* app, uint8_t report[8]);

void ka_midi_in(ka_app* app, const uint8_t packet[4]);
bool ka_trs_rx(ka_app* app, uint16_t word, uint8_t packet[4]);
bool ka_trs_sysex_cut(ka_app* app);

/* Stores the USB-C current class (other values count as 0); the host link reports it with the budget. */
void ka_set_usb_cc(ka_app* app, uint8_t cc_class);
/* The LED current budget in mA: the configured one, capped at 800 with 1.5 A or 3 A, else at 300. */
uint16_t ka_led_budget_ma(const ka_app* app);
/* USB-C current class 0-3 of the two CC-pin voltages in mV. */
uint8_t ka_cc_classify(uint16_t cc1_mv, uint16_t cc2_mv);

#ifdef __cplusplus
}
#endif

#endif
