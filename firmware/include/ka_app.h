/* The unit record and its engine: a 1 kHz tick that turns fader, knob and key
 * input into MIDI, keyboard reports and host events, plus the USB state, MIDI
 * input and keyboard entry points. The caller passes the time into every call. */
#ifndef KA_APP_H
#define KA_APP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kadc.h"
#include "kc_config.h"
#include "kd_state.h"
#include "kf_fader.h"
#include "kk_keys.h"
#include "km_midi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KA_CONTROLS 8
#define KA_KBD_QUEUE 32
#define KA_EVENTS 64

enum { KA_EVENT_CONTROL = 0, KA_EVENT_PRESET = 1, KA_EVENT_PANIC = 2 };
enum { KA_KIND_FADER = 0, KA_KIND_KNOB = 1, KA_KIND_KEY = 2 };

/* A host event: control_moved (kind fader/knob/key, index, value, full scale,
 * channel, flags 1 final value after moving without sending, 2 split left half),
 * preset_changed (value = preset) or panic. */
typedef struct ka_event {
  uint8_t type;
  uint8_t kind;
  uint8_t index;
  uint8_t channel;
  uint8_t flags;
  uint16_t value;
  uint16_t full;
} ka_event;

/* What the engine reads of the host-link state. */
typedef struct ka_link {
  kc_config model;
  uint32_t generation; /* raised whenever the model is replaced */
  uint16_t adc_max;
  uint8_t keyboard_enumerated; /* without a host link: usb.keyboard_enabled at load */
  uint8_t calibrating;
  uint32_t last_activity;
  /* The host link the unit answers through (the platform attaches it); counters, overrides,
   * ADC capture and USB state reach it directly. A bare engine keeps its counters in diag. */
  kd_state* host;
  kd_diag diag;
  ka_event events[KA_EVENTS];
  uint8_t event_head, event_count;
  uint32_t events_dropped;
} ka_link;

typedef struct ka_zone_slot {
  uint8_t is_note, channel, number, off;
} ka_zone_slot;

typedef struct ka_typing {
  uint8_t active;
  uint16_t at;
  uint8_t length, position;
  uint8_t release_due;
  uint8_t macro;
  uint32_t wait_until;
  uint8_t key;
} ka_typing;

typedef struct ka_app {
  ka_link link;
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
  uint32_t generation_seen;
  km_queue midi;
  uint8_t midi_store[KM_QUEUE_LEN][4];
  uint8_t kbd[KA_KBD_QUEUE][8];
  uint16_t kbd_head, kbd_count;
  kmp_state trs;
  uint32_t last_trs;
  uint8_t engine_preset;
  uint32_t now;
  uint32_t last_tick;
  uint8_t tick_seen;
  uint8_t usb_not_mounted;
  uint8_t usb_suspended;
  uint8_t led_supply_off;
  ka_typing typing;
  uint8_t held_mods[KC_KEYS];
  uint8_t held_usage[KC_KEYS];
  uint8_t adc_filtered;
  uint8_t light_preset;
  uint32_t press_time[KC_KEYS];
  uint32_t last_input;
  uint16_t raw[KA_CONTROLS];
  uint8_t usb_cc;            /* USB-C current class: 0 none, 1 default, 2 1.5 A, 3 3 A */
  uint32_t pressed_injected; /* keys whose current press came through host input injection */
} ka_app;

void ka_init(ka_app* app, uint16_t adc_max);
/* Connects the engine to its host link; none detaches. */
void ka_attach_host(ka_app* app, kd_state* host);
/* Takes a model as the live one; the next tick adapts to it (a newly written document). */
void ka_set_model(ka_app* app, const kc_config* model);
/* Boot: takes the model as the one the engine already runs, so the first tick sees no change. */
void ka_load_model(ka_app* app, const kc_config* model);
/* Reads a document into the live model; the factory text stands in when it is refused. */
bool ka_load_text(ka_app* app, const char* text, size_t length);
/* The conversion words of one millisecond: the ADC is live, and a running capture collects them. */
void ka_adc_conversions(ka_app* app, const kadc_word* words, unsigned count, uint32_t total);
void ka_tick_1khz(ka_app* app, const uint16_t raw[KA_CONTROLS], uint32_t keys, uint32_t now_ms);
void ka_set_adc_filtered(ka_app* app, uint8_t on);
void ka_set_usb_mounted(ka_app* app, uint8_t mounted);
void ka_set_usb_suspended(ka_app* app, uint8_t suspended);
void ka_panic(ka_app* app);

void ka_midi_push(ka_app* app, const uint8_t packet[4]);
bool ka_midi_pop(ka_app* app, uint8_t packet[4]);
bool ka_kbd_pop(ka_app* app, uint8_t report[8]);
bool ka_pop_event(ka_app* app, ka_event* event);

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
