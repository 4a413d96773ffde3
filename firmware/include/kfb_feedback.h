/* MIDI feedback to key colours: notes, controllers and programme changes from the
 * host that match what a key answers light that key, as on a clip launcher. */
#ifndef KFB_FEEDBACK_H
#define KFB_FEEDBACK_H

#include <stdbool.h>
#include <stdint.h>

#include "kc_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a key listens to; the values follow the `fb_source` words. */
enum { KFB_NOTE = 1, KFB_CC = 2, KFB_PROGRAM = 3 };

typedef struct kfb_state {
  uint32_t claimed; /* keys under feedback, on or off */
  uint32_t lit;     /* claimed keys whose feedback is on */
  uint8_t colors[KC_KEYS * 3];
  uint32_t pulse; /* lit keys that pulse */
  uint8_t level;  /* pulse level, 64..255 */
  uint32_t last_ms;
  uint8_t active;
} kfb_state;

void kfb_init(kfb_state* fb);
/* Every key returns to its own colours. */
void kfb_release(kfb_state* fb);
/* One USB-MIDI packet from the host; true when the visible feedback changed. */
bool kfb_packet(kfb_state* fb, const kc_config* config, const kc_preset* working, const uint8_t packet[4],
                uint32_t now_ms);
/* Pulse level and time-out, every millisecond; true when something visible changed. */
bool kfb_tick(kfb_state* fb, const kc_config* config, uint32_t now_ms);
/* The message a key listens to; channel 0 means any. False when the key takes no feedback. */
bool kfb_resolve(const kc_config* config, const kc_key* key, unsigned key_index, uint8_t* type,
                 uint8_t* channel, uint8_t* number);
/* The key's feedback colour for a value (packed R, G, B); false when that value turns it off. */
bool kfb_color(const kc_config* config, const kc_key* key, uint8_t value, uint32_t* colour);

#ifdef __cplusplus
}
#endif

#endif
