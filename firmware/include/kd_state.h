/* The host link: what the unit knows about its stored configuration and its host,
 * the host command dispatcher, events, input overrides, the on-unit confirmation and
 * calibration sessions. */
#ifndef KD_STATE_H
#define KD_STATE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kadc.h"
#include "kc_config.h"
#include "kc_parse.h"
#include "kl_host.h"
#include "kp_packet.h"
#include "ks_slots.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds in one kd_state what the unit and its host share, and declares the functions that work on
   it, each taking that state first. kd_init ties it to the platform callbacks and the store, and
   the load functions deal with the configuration. Host requests enter through kd_handle as
   packets, while events wait in a small queue until a pop call takes them out. Time comes in as a
   millisecond argument to calls such as kd_tick and kd_service, and time-outs are kept as 32-bit
   millisecond values. Settings changed on the unit collect in a short list that is written later. */
#define KD_TEXT_MAX 0x1FF00u
/* 96 KiB, less than the text limit: a text of 100000 bytes is within KD_TEXT_MAX (130816) but does
   not fit the preview buffer. */
#define KD_PREVIEW_MAX 98304u
#define KD_DEFERRED_MAX 8
#define KD_EVENTS 8
#define KD_RATE_WINDOW 20
#define KD_RATE_PERIOD_MS 60000u
#define KD_TRANSFER_TIMEOUT_MS 5000u
#define KD_PREVIEW_TIMEOUT_MS 3000u
#define KD_CAL_TIMEOUT_MS 15000u
#define KD_CONFIRM_MS 30000u
#define KD_INJECT_MS 30000u
#define KD_DEFER_MS 2000u

enum { KD_IDLE = 0, KD_CONFIG_READ = 1, KD_CONFIG_WRITE = 2, KD_CALIBRATING = 3 };

enum {
  KD_EV_CONFIG_CHANGED = 1,
  KD_EV_PRESET_CHANGED = 2,
  KD_EV_CONTROL_MOVED = 3,
  KD_EV_PANIC = 4,
  KD_EV_REENUMERATING = 5,
  KD_EV_PREVIEW_ENDED = 6,
  KD_EV_CONFIRM = 7
};

enum { KD_CONFIRM_KEYBOARD = 1, KD_CONFIRM_BOOTLOADER = 2 };
enum {
  KD_CONFIRM_NONE = 0,
  KD_CONFIRM_WAITING = 1,
  KD_CONFIRM_CONFIRMED = 2,
  KD_CONFIRM_CANCELLED = 3,
  KD_CONFIRM_NO_ANSWER = 4,
  KD_CONFIRM_WITHDRAWN = 5
};

typedef struct kd_diag {
  uint16_t reserved0, reserved1;
  uint32_t now_jumps;
  uint16_t now_jump_max_ms;
  uint16_t frame_gap_max_ms;
  uint32_t erase_n;
  uint32_t reserved2, reserved3, reserved4;
  uint32_t rest_waits;
  uint32_t kept;
} kd_diag;

/* Platform callbacks; every entry may be absent. */
typedef struct kd_host_ops {
  void (*config_applied)(void* ctx);
  uint32_t (*timestamp)(void* ctx);
  void (*long_work)(void* ctx, uint8_t on);
  void (*diag)(void* ctx, kd_diag* counters, uint8_t reset);
} kd_host_ops;

/* The names are held as pointers, not copied, so the strings must stay valid until the entry has
   been written; string literals do. */
typedef struct kd_deferred_write {
  const char* table;
  const char* key;
  int64_t value;
  uint8_t kind; /* 0 integer, 1 boolean */
} kd_deferred_write;

/* All-zero bytes are not neutral here: a raw value of 0 is a real reading and a button value of 0
   means up. No override takes 0xFFFF and -1, so 0xFFFF itself cannot be injected as a reading. */
typedef struct kd_inject {
  uint8_t active;
  uint16_t raw[8]; /* 0xFFFF: none */
  uint32_t key_clear;
  uint32_t key_set;
  int8_t button[2]; /* -1 none, 0 up, 1 down */
  /* Millisecond time wraps at 32 bits: 30000 ms after 0xFFFFF000 is 0x6530, which a plain
     comparison takes for long past. Only the signed difference orders the two correctly. */
  uint32_t deadline;
} kd_inject;

typedef struct kd_transfer {
  uint32_t last_chunk_ms;
  uint32_t length;
  uint32_t crc;
  uint32_t received;
  uint8_t noop;
  uint32_t running_crc;
  /* Start times of the last 20 transfers. Once the ring is full its oldest entry gives the rate:
     if that one is 45000 ms old, all 20 began within KD_RATE_PERIOD_MS. */
  uint32_t begin_ms[KD_RATE_WINDOW];
  uint8_t ring_pos;
  uint8_t ring_count;
} kd_transfer;

typedef struct kd_confirm {
  uint8_t action;
  uint8_t state;
  uint8_t result;
  uint8_t reenumerates;
  uint32_t deadline;
} kd_confirm;

typedef struct kd_cal {
  uint8_t active;
  uint8_t kind; /* 0 faders, 1 knobs */
  uint8_t mask;
  uint16_t current[4];
  uint16_t minimum[4]; /* 0xFFFF: unset */
  uint16_t maximum[4];
  /* The last 16 readings of each control; with the matching sum, an average needs one subtraction
     and one addition per reading instead of 16 additions. Full-scale readings sum to 16 x 65535 =
     1048560, well inside 32 bits. */
  uint16_t ring[4][16];
  int32_t sum[4];
  uint8_t pos;
  uint16_t low_hold[4];
  uint16_t high_hold[4];
  uint16_t point[3][4];
  uint8_t marked;
  uint8_t host_started;
} kd_cal;

typedef struct kd_preview {
  uint8_t running;
  uint8_t open;
  uint32_t length;
  uint32_t crc;
  uint32_t filled;
  uint32_t applied_length;
  uint32_t send_limit;
} kd_preview;

typedef struct kd_panel {
  uint8_t active;
  /* The extra column leaves room for the terminating NUL of a full line. */
  char lines[KP_OLED_LINES][KP_OLED_COLUMNS + 1];
  uint8_t inverted;
  char softkey[KP_OLED_SOFTKEYS][KP_OLED_SOFTKEY_TEXT + 1];
  uint8_t softkey_set[KP_OLED_SOFTKEYS];
  uint8_t bitmap_shown;
  /* Kept apart from the shown bitmap, so that an image arriving in pieces need not appear half
     drawn. */
  uint8_t staging[KP_OLED_BITMAP_BYTES];
  uint8_t bitmap[KP_OLED_BITMAP_BYTES];
} kd_panel;

typedef struct kd_event_queue {
  kp_packet events[KD_EVENTS];
  uint8_t head;
  /* Tells a full ring from an empty one, which two equal positions could not. */
  uint8_t count;
  uint8_t control_on;
  uint8_t flagged_on;
} kd_event_queue;

/* Contains the 96 KiB preview buffer and two whole configurations, so it belongs in static
   storage, not on a stack. */
typedef struct kd_state {
  const kd_host_ops* ops;
  void* host_ctx;
  uint16_t adc_max;
  char serial[17];
  uint8_t hw_revision;
  int32_t generation;

  const ks_store* store;
  void* store_ctx;
  uint32_t stored_len;
  uint32_t stored_crc;

  kc_config live;
  uint8_t keyboard_enabled; /* the USB identity presented: taken at boot and factory reset */
  char usb_name[25];
  /* A second whole configuration, so a text can be read and checked without disturbing the live
     one. */
  kc_config scratch;
  kc_report check_rep;
  kc_reader reader; /* the configuration reader's working state */

  kd_deferred_write deferred[KD_DEFERRED_MAX];
  uint8_t deferred_count;
  uint8_t flushing;
  /* As long as the deferred list, so a full list of 8 fits in one go. */
  kd_deferred_write patch[KD_DEFERRED_MAX];
  uint8_t patch_count;

  uint32_t last_activity_ms;
  int16_t saved_idle_brightness;

  kd_inject inject;
  uint8_t transfer_state;
  uint8_t lock_owner;
  kd_transfer xfer;

  uint8_t rest;
  kd_confirm confirm;
  uint8_t panel_answer;
  uint8_t safe_start;
  kd_diag diag;
  uint32_t reboot_not_before;
  kd_cal cal;

  kadc_capture capture;
  uint8_t adc_capture_available; /* set once raw conversion words arrive */
  kl_host leds;

  kd_preview preview;
  uint32_t last_request_ms;
  uint8_t deferred_end;
  uint8_t deferred_preset;
  uint8_t preview_buf[KD_PREVIEW_MAX];

  kd_panel panel;
  kd_event_queue queue;

  uint32_t reboot;
  int32_t deferred_due;
  uint32_t now;
  uint8_t calibrating;
  char reject[24];
  uint8_t usb_cc;
  uint16_t led_budget_ma;
} kd_state;

/* The state has only pointers to ops and store, so both tables and their contexts must outlive it. */
void kd_init(kd_state* s, const kd_host_ops* ops, void* host_ctx, const ks_store* store, void* store_ctx,
             uint16_t adc_max);
bool kd_load(kd_state* s);
void kd_load_safe(kd_state* s);
/* Take the size from length; the declaration promises no terminating NUL. */
const uint8_t* kd_text(kd_state* s, size_t* length);
uint32_t kd_capability_flags(const kd_state* s);

/* Settings changed on the unit itself, written to the stored text later. */
bool kd_set_preset(kd_state* s, unsigned preset);
bool kd_set_brightness(kd_state* s, unsigned value);
bool kd_set_midi_channel(kd_state* s, unsigned channel);
bool kd_set_demo(kd_state* s, bool on);
bool kd_factory_reset(kd_state* s);
bool kd_flush_pending(kd_state* s);

/* One host request in, one reply out; false when no reply goes out. */
bool kd_handle(kd_state* s, const kp_packet* request, kp_packet* reply);

bool kd_cal_start(kd_state* s, uint8_t kind, uint8_t mask);
bool kd_cal_mark(kd_state* s, uint8_t point);
unsigned kd_cal_stop(kd_state* s, bool save);

void kd_note_control(kd_state* s, uint8_t kind, uint8_t index, uint16_t value);
void kd_note_control_scaled(kd_state* s, uint8_t kind, uint8_t index, uint16_t value, uint16_t full_scale);
void kd_note_control_channel(kd_state* s, uint8_t kind, uint8_t index, uint16_t value, uint16_t full_scale,
                             uint8_t channel);
/* The widest of four forms, each adding one argument to the one before: full scale, then channel,
   then flags. */
void kd_note_control_flags(kd_state* s, uint8_t kind, uint8_t index, uint16_t value, uint16_t full_scale,
                           uint8_t channel, uint8_t flags);
void kd_note_panic(kd_state* s);
bool kd_pop_event(kd_state* s, kp_packet* out);
/* The same, encoded straight into a report as kp_encode does. */
bool kd_pop_event_report(kd_state* s, uint8_t report[KP_REPORT_SIZE]);

/* Raw conversion words arrived: ADC capture becomes available and a running capture collects them. */
void kd_adc_conversions(kd_state* s, const kadc_word* words, unsigned count, uint32_t total);

/* Changes the readings and key bits in place, so it has to run before anything that should see the
   injected input. */
void kd_inject_apply(kd_state* s, uint16_t raw[8], uint32_t* key_bits, uint32_t now);
/* Whether host input injection holds this key up or down now. */
bool kd_inject_overrides_key(const kd_state* s, unsigned key);
/* Takes the physical level and returns the one to use; which must be 0 or 1, the size of the
   button array. */
uint8_t kd_inject_button(const kd_state* s, unsigned which, uint8_t physical);
void kd_inject_release(kd_state* s);

void kd_confirm_answer(kd_state* s, bool yes);

void kd_tick(kd_state* s, uint32_t now, const uint16_t faders[4], const uint16_t knobs[4]);
void kd_service(kd_state* s, uint32_t now);
void kd_host_gone(kd_state* s);
void kd_request_reboot(kd_state* s, uint32_t kind);
uint32_t kd_take_reboot(kd_state* s);

#ifdef __cplusplus
}
#endif

#endif
