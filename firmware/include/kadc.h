/* The ADC conversion ring (8 channels round-robin), its snapshot, block mean,
 * windowed filter and the raw capture for the host's ADC analysis. */
#ifndef KADC_H
#define KADC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 128 words hold 16 full rounds of the eight channels. */
#define KADC_RING 128
#define KADC_CHANNELS 8
#define KADC_EMPTY 0xFFFFFFFFu
#define KADC_CAPTURE_MAX 4096

/* value << 3 | channel; words of 0x8000 and above are empty. */
typedef uint32_t kadc_word;

/* The largest word kadc_make can build is 0xFFF << 3 | 7 = 0x7FFF, so real conversions stay below
   the limit tested here. */
static inline bool kadc_is_empty(kadc_word w) { return w >= 0x8000u; }
/* Channel 2 with value 100 gives 800 | 2 = 802. Values above 12 bits are cut, not clamped: 4096
   becomes 0. */
static inline kadc_word kadc_make(unsigned channel, unsigned value) { return (kadc_word)((value & 0xFFF) << 3 | (channel & 7)); }

/* A 30-bit counter that runs down wraps from 0 to 0x3FFFFFFF, so the distance between two
   positions is the older minus the newer, masked to 30 bits. */
typedef struct kadc_ring_state {
  uint32_t position; /* 30-bit down-counter at the last snapshot */
  uint32_t total;    /* conversions seen */
} kadc_ring_state;

/* Four 12-bit values add up to at most 16380 and fit box_sum, but thirty 16-bit entries can pass
   65535, so window_sum needs 32 bits. */
typedef struct kadc_channel {
  uint8_t box_index, window_index;
  uint16_t box[4];
  uint16_t box_sum;
  uint16_t window[30];
  uint32_t window_sum;
} kadc_channel;

typedef struct kadc_filter {
  uint8_t started;
  uint32_t next;
  uint8_t primed;
  kadc_channel ch[KADC_CHANNELS];
} kadc_filter;

enum { KADC_IDLE = 0, KADC_RUNNING = 1, KADC_DONE = 2 };

/* Samples put the channel above the value, unlike ring words: channel 5 with value 1000 is 20480 +
   1000 = 21480. */
typedef struct kadc_capture {
  uint8_t state;
  uint8_t started;
  uint8_t gaps;
  uint16_t count;
  uint16_t wanted;
  uint32_t next;
  uint16_t samples[KADC_CAPTURE_MAX]; /* channel << 12 | value */
} kadc_capture;

uint32_t kadc_ring_take(kadc_ring_state* st, const kadc_word ring[KADC_RING], uint32_t counter_at_copy,
                        uint32_t counter_now, kadc_word out[KADC_RING]);
void kadc_ring_copy(const kadc_word ring[KADC_RING], uint32_t counter, kadc_word out[KADC_RING]);
/* Takes no ring, so out must already hold the words from kadc_ring_copy, with the same counter
   passed as counter_at_copy. */
uint32_t kadc_ring_finish(kadc_ring_state* st, uint32_t counter_at_copy, uint32_t counter_now,
                          kadc_word out[KADC_RING]);
void kadc_ring_restart(kadc_ring_state* st);

unsigned kadc_block_mean(const kadc_word* words, unsigned count, uint16_t raw[KADC_CHANNELS]);

void kadc_filter_init(kadc_filter* f);
void kadc_filter_feed(kadc_filter* f, const kadc_word* words, unsigned count, uint32_t total);
unsigned kadc_filter_read(const kadc_filter* f, uint16_t raw[KADC_CHANNELS]);

void kadc_capture_start(kadc_capture* c, uint16_t wanted);
void kadc_capture_stop(kadc_capture* c);
void kadc_capture_feed(kadc_capture* c, const kadc_word* words, unsigned count, uint32_t total);

#ifdef __cplusplus
}
#endif

#endif
