/* The MIDI clock follower: tempo and song position from the real-time messages of
 * USB or TRS MIDI, for ambient lights that keep to the beat. */
#ifndef KE_CLOCK_H
#define KE_CLOCK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KE_CLOCK_HISTORY 24
/* Song position units: 1/256 of a clock tick, 24 ticks to the quarter note. */
#define KE_BEAT_UNITS 6144u

enum { KE_SOURCE_USB = 1, KE_SOURCE_TRS = 2 };

typedef struct ke_clock {
  uint64_t position; /* 1/256 tick */
  uint32_t last_ms;  /* the time `position` belongs to */
  uint32_t last_tick_ms;
  uint32_t interval; /* 1/16 ms between ticks; 0 = no tempo */
  uint32_t tick_times[KE_CLOCK_HISTORY];
  uint8_t tick_count, tick_index;
  int32_t tick_counter; /* ticks since Start, -1 right after it */
  uint8_t source;       /* 0 none yet */
  uint8_t running, playing;
} ke_clock;

void ke_clock_init(ke_clock* clock);
/* One real-time status byte (F8 clock, FA start, FB continue, FC stop) from a source. */
void ke_clock_midi(ke_clock* clock, uint8_t source, uint8_t status, uint32_t now_ms);
/* The position extrapolated to now; false while no tempo is known. */
bool ke_clock_pos(const ke_clock* clock, uint32_t now_ms, uint64_t* position);
/* Keeps the extrapolated span short enough for 32-bit differences. */
void ke_clock_refresh(ke_clock* clock, uint32_t now_ms);

#ifdef __cplusplus
}
#endif

#endif
