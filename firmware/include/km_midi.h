/* MIDI of the engine: USB-MIDI packet builders, the output queue with its
 * merge and eviction rules, and the byte parser of the TRS input. */
#ifndef KM_MIDI_H
#define KM_MIDI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KM_QUEUE_LEN 128

typedef struct km_queue {
  uint16_t head;
  uint16_t count;
  uint32_t dropped; /* refused or evicted */
  uint32_t merged;  /* replaced a queued message */
} km_queue;

typedef struct kmp_state {
  uint8_t running;
  uint8_t data[2];
  uint8_t data_count;
  uint8_t expected;
  uint8_t sysex;
  uint8_t chunk[3];
  uint8_t chunk_fill;
  uint8_t cut;
  uint32_t packets_out, stray, sysex_bytes, errors, interrupted;
} kmp_state;

void km_note_on(uint8_t channel, uint8_t note, uint8_t velocity, uint8_t out[4]);
void km_note_off(uint8_t channel, uint8_t note, uint8_t out[4]);
void km_cc(uint8_t channel, uint8_t number, uint8_t value, uint8_t out[4]);
void km_program(uint8_t channel, uint8_t program, uint8_t out[4]);
void km_cc14(uint8_t channel, uint8_t number, uint16_t value, uint8_t out[2][4]);
/* A whole message F0 .. F7 of 1 to 255 bytes; returns the number of packets. */
int km_sysex(const uint8_t* bytes, uint8_t length, uint8_t out[][4]);
void km_panic(uint8_t out[32][4]);
uint8_t km_serial_len(uint8_t cin);
int km_serial_from_packet(const uint8_t packet[4], uint8_t out[3]);

void km_queue_push(km_queue* q, uint8_t (*storage)[4], uint16_t length, const uint8_t packet[4]);
bool km_queue_pop(km_queue* q, uint8_t (*storage)[4], uint16_t length, uint8_t out[4]);
const uint8_t* km_queue_peek(const km_queue* q, uint8_t (*storage)[4], uint16_t length);

void kmp_reset(kmp_state* p);
bool kmp_byte(kmp_state* p, uint8_t byte, uint8_t out[4]);
/* Bits 0-7 the byte, bit 8 a receive error. */
bool kmp_word(kmp_state* p, uint16_t word, uint8_t out[4]);
void kmp_error(kmp_state* p);
void kmp_end_sysex(kmp_state* p);
bool kmp_take_cut(kmp_state* p);

#ifdef __cplusplus
}
#endif

#endif
