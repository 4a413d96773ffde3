/* The unit's reader of config.toml: fills a kc_config over the factory values
 * and reports rule-coded findings (E: refuse the document, W: warnings). */
#ifndef KC_PARSE_H
#define KC_PARSE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kc_config.h"
#include "kt_toml.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KC_REPORT_MAX 8
#define KC_FINDING_PATH 48

typedef struct kc_finding {
  char code[4];    /* "E04" */
  uint16_t line;   /* 0: about the whole document */
  char path[KC_FINDING_PATH];
} kc_finding;

typedef struct kc_report {
  kc_finding errors[KC_REPORT_MAX];
  kc_finding warnings[KC_REPORT_MAX];
  uint8_t error_count;
  uint8_t warning_count;
  uint16_t error_total; /* every error, also those past the eighth */
} kc_report;

#define KC_SEEN_KEYS 64
#define KC_CC_USES 164

typedef enum kc_table_kind {
  T_ROOT, T_DEVICE, T_USB, T_MIDI, T_LED, T_OLED, T_OSC, T_CALIBRATION, T_CAL_FADER, T_CAL_POT, T_PRESET,
  T_FADER, T_POT, T_KEY, T_KEY_LED, T_CONTROL_EXTRA, T_KEY_EXTRA, T_PALETTE, T_KEY_FEEDBACK, T_EFFECT,
  T_AMBIENT, T_SCENE
} kc_table_kind;

typedef struct kc_pending_extra {
  kc_extra e;
  uint8_t kind;
  int8_t mode; /* -1: not given */
  uint8_t cc, note, program;
  uint16_t from, to, min, max;
  uint8_t cc_given, note_given, program_given, max_given, from_given, to_given, velocity_given;
  uint8_t zone_direction;
  uint16_t line;
} kc_pending_extra;

typedef struct kc_open_control {
  kc_pot pot; /* a fader uses pot.c only */
  bool is_pot;
  int64_t index;
  bool index_given, cc_given, cc_left_given;
  uint16_t line;
} kc_open_control;

typedef struct kc_open_key {
  kc_key key;
  char id[13];
  bool id_given;
  uint16_t line;
} kc_open_key;

/* Everything one reading needs: the caller owns it, and nothing of it outlives the call. */
typedef struct kc_reader {
  kc_config* model;
  kc_report* report;
  uint16_t adc_max;
  kc_table_kind kind;
  char header[KT_PATH_MAX + 1];
  bool schema_seen;
  int64_t schema_version; /* -1 when not an integer */
  unsigned tables_seen;
  int preset_count;
  int preset; /* -1 before the first [[preset]] */
  unsigned subs_seen;
  bool abort;

  int open;
  kc_open_control control;
  kc_open_key key;
  kc_pending_extra extras[KC_EXTRAS_PER_RECORD + 1];
  int extra_count;       /* committed-to-be extras of the open record, at most 4 */
  kc_pending_extra* extra;  /* the extra whose keys are being read (may be the spare) */

  struct {
    int64_t index;
    bool index_given, color_given;
    kc_rgb color;
    uint16_t line;
  } palette;
  struct {
    bool pot;
    int64_t index;
    bool index_given, center_given;
    uint32_t raw_min, raw_max, raw_center, detent_width, deadband;
    uint16_t line;
  } cal;

  uint8_t faders_taken[KC_PRESETS], pots_taken[KC_PRESETS];
  uint32_t keys_taken[KC_PRESETS];
  int keys_committed[KC_PRESETS];
  uint8_t palette_set[KC_PALETTE / 8];
  int palette_count;
  uint8_t cal_taken[2];
  bool midi_thru_given, midi_thru, usb_to_trs_given, idle_given, keyboard_used;

  /* Keys of the current table: hashes to find a repeat quickly, names to be sure of it. */
  uint32_t seen_hash[KC_SEEN_KEYS];
  char seen_name[KC_SEEN_KEYS][KT_PATH_MAX + 1];
  int n_seen_key;
  struct {
    uint8_t channel, cc, wide;
  } cc_uses[KC_CC_USES];
} kc_reader;

/* True when the document has no error. config always ends up complete;
 * adc_max 0 means 4095. The reader record is the call's working state. */
bool kc_parse(kc_reader* reader, const char* text, size_t length, kc_config* config, kc_report* report,
              uint16_t adc_max);

/* Called after every eighth table header, counted across parses. */
void kc_set_parse_yield(void (*hook)(void* user), void* user);

#ifdef __cplusplus
}
#endif

#endif
