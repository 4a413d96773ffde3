/* The unit's configuration in memory: one flat record without pointers, filled
 * from config.toml over the factory values, plus the helpers that define the
 * unit's vocabulary (key identifiers, colours, USB names, word lists). */
#ifndef KC_CONFIG_H
#define KC_CONFIG_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "klc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KC_PRESETS 8
#define KC_FADERS 4
#define KC_POTS 4
#define KC_KEYS 24
#define KC_SCENES 12
#define KC_PALETTE 128
#define KC_POOL 2048
/* This store is shared by the whole configuration. Eight presets of 32 controls with four extras
   each would need 1024 entries, so it can run out long before every record reaches its own limit. */
#define KC_EXTRAS 128
#define KC_EXTRAS_PER_RECORD 4

typedef struct kc_rgb {
  uint8_t r, g, b;
} kc_rgb;

/* Word lists; the stored value is the word's position. */
enum { KC_HELD_KEEP, KC_HELD_FOLLOW };
/* Because positions are stored, a value's place here must match its word list. Inserting a word in
   the middle renumbers the ones after it. */
enum { KC_LATCHED_KEEP, KC_LATCHED_OFF };
/* The extra first word shifts the rest by one against KC_PICKUP_*: pickup is 2 here and 1 there,
   so the two sets cannot be assigned to each other directly. */
enum { KC_SHIFT_PICKUP_CONTROL, KC_SHIFT_PICKUP_JUMP, KC_SHIFT_PICKUP_PICKUP, KC_SHIFT_PICKUP_SCALE };
enum { KC_LAYOUT_US, KC_LAYOUT_JIS };
enum { KC_LOCAL_FLASH, KC_LOCAL_HOLD, KC_LOCAL_OFF };
enum { KC_PALETTE_KORVEN, KC_PALETTE_APC, KC_PALETTE_LAUNCHPAD, KC_PALETTE_RGB };
enum { KC_EFFECT_NONE, KC_EFFECT_RIPPLE, KC_EFFECT_CROSS, KC_EFFECT_AFTERGLOW };
enum {
  KC_AMBIENT_NONE, KC_AMBIENT_BREATHE, KC_AMBIENT_CYCLE, KC_AMBIENT_RAINBOW, KC_AMBIENT_WAVE, KC_AMBIENT_SOLID,
  KC_AMBIENT_SCAN, KC_AMBIENT_SPARKLE, KC_AMBIENT_COMET, KC_AMBIENT_SHOWCASE, KC_AMBIENT_SEQUENCE, KC_AMBIENT_CODE
};
enum { KC_DIR_UP, KC_DIR_DOWN, KC_DIR_LEFT, KC_DIR_RIGHT, KC_DIR_OUT, KC_DIR_IN };
enum { KC_POT_ABSOLUTE, KC_POT_BIPOLAR, KC_POT_SPLIT };
enum { KC_RES_7BIT, KC_RES_14BIT };
enum { KC_EXTRA_FOLLOW, KC_EXTRA_ZONE };
/* kc_extra.direction stores these plus one, since 0 there means follow: KC_ZONE_UP is 1 here and 2
   in the record. */
enum { KC_ZONE_BOTH, KC_ZONE_UP, KC_ZONE_DOWN };
/* The first three values agree with the mode numbers of a key's kc_extra: note 0, cc 1, program 2.
   Reordering them would break that match. */
enum {
  KC_KEY_NOTE, KC_KEY_CC, KC_KEY_PROGRAM, KC_KEY_KEYBOARD, KC_KEY_PRESET, KC_KEY_OSC, KC_KEY_NONE, KC_KEY_SYSEX,
  KC_KEY_SHIFT
};
enum { KC_FB_AUTO, KC_FB_NOTE, KC_FB_CC, KC_FB_PROGRAM, KC_FB_NONE };
enum { KC_FBMAP_FIXED, KC_FBMAP_BRIGHTNESS, KC_FBMAP_PALETTE };
/* The leading preset word puts these one above KC_EFFECT_*: ripple is 2 here and 1 there, and none
   is 1 here and 0 there. */
enum { KC_PRESS_PRESET, KC_PRESS_NONE, KC_PRESS_RIPPLE, KC_PRESS_CROSS, KC_PRESS_AFTERGLOW };
enum { KC_PICKUP_JUMP, KC_PICKUP_PICKUP, KC_PICKUP_SCALE };
enum { KC_BEHAVIOR_MOMENTARY, KC_BEHAVIOR_TOGGLE };

typedef struct kc_words {
  const char* const* words;
  uint8_t count;
} kc_words;

/* Each list belongs to one of the enums above and has to keep its order, because kc_word_find
   returns the position that is stored. */
extern const kc_words kc_words_held_keys, kc_words_latched_toggles, kc_words_shift_pickup, kc_words_layout,
    kc_words_local_press, kc_words_palette_base, kc_words_effect, kc_words_ambient, kc_words_direction,
    kc_words_pot_mode, kc_words_resolution, kc_words_extra_kind, kc_words_zone_direction, kc_words_key_mode,
    kc_words_feedback_source, kc_words_feedback_map, kc_words_press_effect, kc_words_pickup, kc_words_behavior;

/* Position of word in list, or -1. */
int kc_word_find(const kc_words* list, const char* word);

typedef struct kc_fader_cal {
  uint8_t valid;
  uint16_t raw_min, raw_max;
  uint8_t deadband;
} kc_fader_cal;

/* The centre has its own flag beside valid, so a record can carry usable end points without a
   centre having been set. */
typedef struct kc_pot_cal {
  uint8_t valid;
  uint16_t raw_min, raw_max, raw_center, detent_width;
  uint8_t center_set;
} kc_pot_cal;

/* The extras of a control are a run in kc_config.extra: first_extra 10 with extra_count 3 means
   entries 10, 11 and 12. They must therefore be stored next to each other, and first_extra has no
   meaning when the count is 0. */
typedef struct kc_control {
  uint8_t enabled;
  uint8_t channel; /* 0: the device channel */
  uint8_t cc;
  uint32_t resolution;
  int8_t curve;
  uint8_t invert;
  uint32_t pickup;
  uint8_t dead_low, dead_high;
  uint16_t min, max;
  /* Tells a max written in the document from one left at its default, which the number alone
     cannot show. */
  uint8_t max_given;
  uint8_t first_extra, extra_count;
} kc_control;

/* Holds a whole kc_control as its first member, so code for the settings shared with faders can
   work on c alone. The fields ending in left describe the second side of the travel. */
typedef struct kc_pot {
  kc_control c;
  uint32_t mode;
  uint8_t detent_snap;
  uint8_t dead_center;
  uint8_t cc_left;
  uint8_t channel_left;
  int8_t curve_left;
  uint8_t curve_left_given;
} kc_pot;

/* One record has room for the settings of every mode, and mode says which of them apply. Text,
   macro and SysEx bytes are not stored here but as a position and length, which keeps the record
   at a fixed size. */
typedef struct kc_key {
  uint32_t mode;
  uint8_t channel;
  uint32_t behavior;
  uint8_t note, velocity, cc, cc_on, cc_off, program, preset, shift_preset;
  uint32_t shift_keys, shift_faders, shift_pots;
  uint8_t key_modifiers, key_usage;
  uint16_t text_at, text_len;
  uint16_t macro_at, macro_len;
  uint16_t sysex_at;
  uint8_t sysex_len;
  /* Separate flags are needed because 0 is a valid note, controller and program number and so
     cannot stand for a missing one. */
  uint8_t note_given, cc_given, program_given, preset_given, keystroke_given, sysex_given;
  uint8_t first_extra, extra_count;
  kc_rgb idle, pressed, host;
  uint8_t fb_source, fb_map, fb_channel, fb_omni;
  uint8_t fb_note, fb_cc, fb_program;
  uint8_t fb_note_given, fb_cc_given, fb_program_given, fb_color_given;
  uint8_t fb_threshold;
  kc_rgb fb_color;
  uint8_t press;
} kc_key;

/* One layout serves zones and follow or key extras, so direction and mode must be known before
   number, velocity, min and max can be read. In a zone, min and max are the borders of the zone
   and not output limits. */
typedef struct kc_extra {
  uint8_t channel;
  uint8_t mode;      /* zone: note 0, cc 1; key extra: note 0, cc 1, program 2 */
  uint8_t number;
  uint8_t velocity;  /* note velocity or cc_on */
  uint8_t cc_off;
  uint8_t resolution;
  uint8_t direction; /* 0 follow; zone: 1 both, 2 up, 3 down */
  /* -128 lies at the very end of the int8_t range and marks a missing curve, so 0 remains usable
     as a real setting. Test for it before doing arithmetic with the value. */
  int8_t curve;      /* -128: not given */
  uint16_t min, max; /* zone: from, to */
  uint8_t dead_low, dead_high;
} kc_extra;

typedef struct kc_effect {
  uint8_t kind;
  uint8_t color_given, color2_given;
  uint8_t width;
  kc_rgb color, color2;
  uint16_t speed;
  uint16_t decay_ms;
} kc_effect;

typedef struct kc_ambient {
  uint16_t period_ms;
  uint16_t length;
  kc_rgb color, color2;
  uint8_t kind;
  uint8_t direction;
  uint16_t period_beats; /* 0: not given */
} kc_ambient;

typedef struct kc_scene {
  kc_ambient a;
  uint16_t time_ms;
  uint16_t blend_ms;
} kc_scene;

/* A copy of a preset is not complete by itself: its extras and its text, macro and SysEx bytes
   stay in the kc_config it came from. Use the copy only together with that configuration, and
   refresh it when the configuration is replaced. */
typedef struct kc_preset {
  char name[13];
  kc_control fader[KC_FADERS];
  kc_pot pot[KC_POTS];
  kc_key key[KC_KEYS];
  kc_effect effect;
  kc_ambient ambient;
  kc_scene scene[KC_SCENES];
  /* Only the first scene_count entries of scene are in use, at most KC_SCENES. */
  uint8_t scene_count;
  klc_program code;
} kc_preset;

typedef struct kc_config {
  char name[17];
  uint8_t midi_channel;
  uint8_t active_preset;
  uint8_t held_keys;
  uint8_t latched_toggles;
  uint8_t shift_pickup;
  uint8_t keyboard_enabled;
  uint8_t msc_enabled;
  uint8_t keyboard_layout;
  /* Room for 24 characters and the terminator, which is the longest name the USB name rule
     accepts. */
  char usb_name[25];
  uint8_t usb_to_trs;
  uint8_t trs_to_usb;
  uint8_t trs_thru;
  uint8_t brightness;
  uint8_t idle_brightness;
  uint16_t current_budget_ma;
  uint8_t host_control;
  uint16_t host_timeout_ms;
  uint8_t midi_feedback;
  uint16_t feedback_timeout_ms;
  uint8_t local_press;
  uint16_t local_press_ms;
  uint8_t demo;
  uint8_t palette_base;
  uint8_t light_channel;
  kc_rgb palette[KC_PALETTE];
  /* One bit for each palette entry, 128 / 8 = 16 bytes. */
  uint8_t palette_marked[KC_PALETTE / 8];
  uint8_t contrast;
  uint16_t timeout_s;
  uint16_t dim_after_s;
  uint8_t show_midi_in;
  uint8_t midi_in_channel;
  uint8_t osc_enabled;
  char osc_host[64];
  uint16_t send_port;
  uint16_t recv_port;
  char prefix[33];
  uint8_t send_rate_hz;
  kc_fader_cal fader_cal[KC_FADERS];
  kc_pot_cal pot_cal[KC_POTS];
  kc_preset preset[KC_PRESETS];
  /* Shared by the keys of all presets. Records refer to it by 16-bit positions instead of
     pointers, so the whole configuration can be copied as one block and stays valid at its new
     address. */
  uint8_t pool[KC_POOL];
  uint16_t pool_used;
  kc_extra extra[KC_EXTRAS];
  uint8_t extra_count;
} kc_config;

void kc_defaults(kc_config* config);
void kc_preset_defaults(kc_preset* preset, unsigned n);
/* The key record a [[preset.key]] table starts from: channel 0 and no note. */
void kc_key_defaults(kc_key* key);

uint8_t kc_default_note(unsigned index);
bool kc_key_id_parse(const char* text, uint8_t* index);
/* The array size in the parameter is not enforced by the compiler, so the caller has to supply at
   least 12 bytes. */
void kc_key_id_format(unsigned index, char out[12]);
bool kc_color_parse(const char* text, kc_rgb* out);
bool kc_usb_name_ok(const char* text, size_t length);
/* Different texts can share a 32-bit hash, so a match has to be confirmed by comparing the texts. */
uint32_t kc_key_hash(const char* text);

/* Fills every palette entry whose bit in set (16 bytes) is clear, by palette_base. */
void kc_palette_fill(kc_config* config, const uint8_t set[KC_PALETTE / 8]);
bool kc_palette_is_marked(const kc_config* config, unsigned index);

/* Small formatter for paths and names: %d %ld %u %lu %s; always terminated. */
void kc_path_fmt(char* buf, size_t size, const char* format, ...);
/* The same, also knowing %lld and %llu; returns the length the whole result needs. */
size_t kc_vfmt(char* buf, size_t size, const char* format, va_list args);

/* Colours passed as one number: R in bits 0-7, G 8-15, B 16-23. */
static inline uint32_t kc_rgb_pack(kc_rgb c) { return (uint32_t)c.r | ((uint32_t)c.g << 8) | ((uint32_t)c.b << 16); }

#ifdef __cplusplus
}
#endif

#endif
