#include "ke_clock.h"

#include <string.h>

#define TAKEOVER_MS 1000u
#define TICK_GAP_MS 501u
#define MIN_INTERVAL 32u /* 2 ms */
#define FOLD_MS 0x100000u

void ke_clock_init(ke_clock* clock) {
  memset(clock, 0, sizeof *clock);
  clock->tick_counter = -1;
}

static uint64_t advance(const ke_clock* clock, uint32_t now_ms) {
  uint32_t dt = now_ms - clock->last_ms;
  if (!clock->interval || !dt) return clock->position;
  return clock->position + (uint64_t)dt * 4096u / clock->interval;
}

static void take_tick(ke_clock* clock, uint32_t now_ms) {
  if (!clock->running || now_ms - clock->last_tick_ms >= TICK_GAP_MS) {
    clock->tick_times[0] = now_ms;
    clock->tick_index = 1;
    clock->tick_count = 1;
  } else {
    clock->tick_times[clock->tick_index] = now_ms;
    clock->tick_index = (uint8_t)((clock->tick_index + 1) % KE_CLOCK_HISTORY);
    if (clock->tick_count < KE_CLOCK_HISTORY) clock->tick_count++;
    unsigned n = clock->tick_count;
    if (n >= 2) {
      uint32_t oldest = clock->tick_times[(clock->tick_index + KE_CLOCK_HISTORY - n) % KE_CLOCK_HISTORY];
      uint32_t interval = (uint32_t)((uint64_t)(now_ms - oldest) * 16u / (n - 1));
      if (interval >= MIN_INTERVAL) clock->interval = interval;
    }
  }
  clock->running = 1;
  clock->last_tick_ms = now_ms;
  if (clock->playing) {
    clock->tick_counter++;
    clock->position = (uint64_t)(int64_t)clock->tick_counter * 256u;
  }
}

void ke_clock_midi(ke_clock* clock, uint8_t source, uint8_t status, uint32_t now_ms) {
  if (status != 0xF8 && status != 0xFA && status != 0xFB && status != 0xFC) return;
  if (source != clock->source) {
    /* The source that keeps ticking keeps the clock; a silent one hands it over after 1 s. */
    if (clock->source && clock->running && now_ms - clock->last_tick_ms < TAKEOVER_MS) return;
    clock->position = advance(clock, now_ms);
    clock->playing = 0;
    clock->tick_count = 0;
    clock->last_ms = now_ms;
    clock->source = source;
  }
  clock->position = advance(clock, now_ms);
  switch (status) {
    case 0xFA:
      clock->playing = 1;
      clock->tick_counter = -1;
      clock->position = 0;
      break;
    case 0xFB:
      clock->playing = 1;
      break;
    case 0xFC:
      clock->playing = 0;
      break;
    default:
      take_tick(clock, now_ms);
      break;
  }
  clock->last_ms = now_ms;
}

bool ke_clock_pos(const ke_clock* clock, uint32_t now_ms, uint64_t* position) {
  if (!clock->interval) return false;
  *position = advance(clock, now_ms);
  return true;
}

void ke_clock_refresh(ke_clock* clock, uint32_t now_ms) {
  if (now_ms - clock->last_ms <= FOLD_MS) return;
  clock->position = advance(clock, now_ms);
  clock->last_ms = now_ms;
}
