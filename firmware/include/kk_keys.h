/* The key engine: debounce, shift layers, the preset each key takes its action
 * from, and presses and releases turned into a list of outputs. */
#ifndef KK_KEYS_H
#define KK_KEYS_H

#include <stdint.h>

#include "kc_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KK_MAX_OUT 144
#define KK_DEBOUNCE 5

enum {
  KK_NOTE_ON = 0, KK_NOTE_OFF, KK_CC, KK_PROGRAM, KK_KEY_DOWN, KK_KEY_UP, KK_TYPE, KK_PRESET, KK_SYSEX,
  KK_PRESSED, KK_RELEASED
};

typedef struct kk_out {
  uint32_t kind;
  uint8_t key;
  uint8_t channel;
  uint8_t data[2];
  uint16_t pool_at;
  uint8_t length;
  uint8_t forced;
} kk_out;

typedef struct kk_list {
  kk_out out[KK_MAX_OUT];
  int count;
} kk_list;

typedef struct kk_state {
  kc_key snapshot[KC_KEYS];
  kc_extra extra_snapshot[KC_KEYS][KC_EXTRAS_PER_RECORD];
  uint32_t engaged;
  uint8_t source[KC_KEYS];
  uint32_t shift;
  uint8_t preset_seen;
  uint8_t debounce[KC_KEYS];
  uint32_t counting; /* keys whose debounce count is not 0 */
  uint32_t debounced;
  uint32_t toggles_on;
  uint32_t notes_held;
} kk_state;

void kk_init(kk_state* st);
/* Appends this millisecond's outputs to list; returns their number. */
int kk_tick(kk_state* st, uint32_t raw, const kc_config* model, const kc_preset* active, uint32_t now_ms,
            kk_list* list);
/* kind 0 key, 1 fader, 2 knob. */
uint8_t kk_source(const kk_state* st, const kc_config* model, int kind, unsigned index);
int kk_release_held(kk_state* st, const kc_config* model, kk_list* list);
int kk_release_toggles(kk_state* st, const kc_config* model, kk_list* list);

#ifdef __cplusplus
}
#endif

#endif
