/*
 * Builds four-byte USB MIDI packets, queues them, converts them to serial bytes and parses a
 * serial stream back into them. The low four bits of byte 0 give the kind of message, and the
 * queue and the serial conversion decide by them. The queue is a ring in storage the caller passes
 * in, so its length must be the same on every call. The parser keeps its state between bytes and
 * yields at most one packet per byte.
 */
#include "km_midi.h"

#include <string.h>

static const uint8_t SERIAL_LEN[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

static void packet(uint8_t out[4], uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  out[0] = b0;
  out[1] = b1;
  out[2] = b2;
  out[3] = b3;
}

/* Channels count from 1: 1 gives 0 and 16 gives 15. The mask keeps other values out of the status
   bits, so 17 wraps to 0. */
static uint8_t chan(uint8_t channel) { return (uint8_t)((channel - 1) & 0x0F); }

void km_note_on(uint8_t channel, uint8_t note, uint8_t velocity, uint8_t out[4]) {
  packet(out, 0x09, (uint8_t)(0x90 + chan(channel)), note & 127, velocity & 127);
}
void km_note_off(uint8_t channel, uint8_t note, uint8_t out[4]) {
  packet(out, 0x08, (uint8_t)(0x80 + chan(channel)), note & 127, 0);
}
void km_cc(uint8_t channel, uint8_t number, uint8_t value, uint8_t out[4]) {
  packet(out, 0x0B, (uint8_t)(0xB0 + chan(channel)), number & 127, value & 127);
}
void km_program(uint8_t channel, uint8_t program, uint8_t out[4]) {
  packet(out, 0x0C, (uint8_t)(0xC0 + chan(channel)), program & 127, 0);
}
/* The high seven bits go first, then the low seven under number + 32, so number must be 0 to 31.
   Value 1000 goes out as 7 and 104. */
void km_cc14(uint8_t channel, uint8_t number, uint16_t value, uint8_t out[2][4]) {
  km_cc(channel, number, (uint8_t)((value >> 7) & 127), out[0]);
  km_cc(channel, (uint8_t)(number + 32), (uint8_t)(value & 127), out[1]);
}

int km_sysex(const uint8_t* bytes, uint8_t length, uint8_t out[][4]) {
  int n = 0;
  unsigned i = 0;
  /* Leaves up to three bytes over, even at a multiple of three, so the last packet carries an end
     code: 6 bytes give codes 4 and 7, 7 bytes give 4, 4 and 5. */
  while (length - i > 3) {
    packet(out[n++], 0x04, bytes[i], bytes[i + 1], bytes[i + 2]);
    i += 3;
  }
  unsigned rest = length - i;
  if (rest == 0) return n;
  packet(out[n], (uint8_t)(0x04 + rest), bytes[i], rest > 1 ? bytes[i + 1] : 0, rest > 2 ? bytes[i + 2] : 0);
  return n + 1;
}

void km_panic(uint8_t out[32][4]) {
  for (uint8_t ch = 1; ch <= 16; ch++) {
    km_cc(ch, 123, 0, out[(ch - 1) * 2]);
    km_cc(ch, 120, 0, out[(ch - 1) * 2 + 1]);
  }
}

uint8_t km_serial_len(uint8_t cin) { return SERIAL_LEN[cin & 15]; }

int km_serial_from_packet(const uint8_t p[4], uint8_t out[3]) {
  uint8_t cin = p[0] & 15;
  int n = 0;
  /* These tests agree with SERIAL_LEN for each code, so the bytes written match the length
     returned; codes 0 and 1 write none. */
  if (cin >= 2) out[n++] = p[1];
  if (cin != 0 && cin != 1 && cin != 5 && cin != 15) out[n++] = p[2];
  if (cin != 2 && cin != 6 && cin != 12 && cin != 13 && cin != 0 && cin != 1 && cin != 5 && cin != 15)
    out[n++] = p[3];
  int len = SERIAL_LEN[cin];
  return len < 3 ? len : 3;
}

/* ---- the output queue ---- */

static bool is_sysex(const uint8_t* p) {
  uint8_t cin = p[0] & 15;
  return cin >= 4 && cin <= 7;
}

/* Messages that silence notes or reset controllers. A full queue makes room for them, as losing
   one could leave a note sounding. Note-on with velocity 0 counts as note-off. */
static bool is_releasing(const uint8_t* p) {
  uint8_t cin = p[0] & 15;
  if (cin == 0x8) return true;
  if (cin == 0x9) return p[3] == 0;
  if (cin == 0xB) return p[2] == 120 || p[2] == 121 || p[2] == 123;
  return false;
}

/* Controllers where the latest value is enough. Bank select (0, 32), data entry (6, 38) and pedals
   (64 to 69) are among those left out, since their order or each single event matters. */
static bool mergeable_cc(uint8_t n) {
  return (n >= 1 && n <= 5) || (n >= 7 && n <= 31) || (n >= 33 && n <= 37) || (n >= 39 && n <= 63) ||
         (n >= 70 && n <= 95) || (n >= 102 && n <= 119);
}

static uint8_t* at(km_queue* q, uint8_t (*s)[4], uint16_t len, uint16_t i) { return s[(q->head + i) % len]; }

static bool try_merge(km_queue* q, uint8_t (*s)[4], uint16_t len, const uint8_t* p) {
  uint8_t cin = p[0] & 15;
  bool by_status = cin == 0xE || cin == 0xD;
  bool by_number = cin == 0xA || (cin == 0xB && mergeable_cc(p[2]));
  if (!by_status && !by_number) return false;
  bool lsb = cin == 0xB && p[2] >= 33 && p[2] <= 63;
  /* Searches from the newest entry back and overwrites the match in place, so it keeps its turn in
     the queue. */
  for (int i = q->count - 1; i >= 0; i--) {
    uint8_t* e = at(q, s, len, (uint16_t)i);
    if (e[0] != p[0] || e[1] != p[1]) continue;
    if (by_status || e[2] == p[2]) {
      memcpy(e, p, 4);
      q->merged++;
      return true;
    }
    if (lsb && e[2] == p[2] - 32) return false; /* its MSB: an older LSB belongs to an older value */
  }
  return false;
}

void km_queue_push(km_queue* q, uint8_t (*s)[4], uint16_t len, const uint8_t p[4]) {
  /* Merging starts at half full: with len 16, from 8 entries on. */
  if (q->count >= len / 2 && q->count > 0 && !is_sysex(p) && try_merge(q, s, len, p)) return;
  if (q->count >= len) {
    if (!is_releasing(p)) {
      q->dropped++;
      return;
    }
    /* A releasing packet evicts the oldest entry that is neither releasing nor SysEx, since a gap
       would corrupt a SysEx message. With no such entry the new packet is lost; either way one
       drop is counted. */
    int victim = -1;
    for (uint16_t i = 0; i < q->count && victim < 0; i++) {
      const uint8_t* e = at(q, s, len, i);
      if (!is_releasing(e) && !is_sysex(e)) victim = i;
    }
    q->dropped++;
    if (victim < 0) return;
    for (uint16_t i = (uint16_t)victim; i + 1 < q->count; i++) memcpy(at(q, s, len, i), at(q, s, len, i + 1), 4);
    q->count--;
  }
  memcpy(at(q, s, len, q->count), p, 4);
  q->count++;
}

bool km_queue_pop(km_queue* q, uint8_t (*s)[4], uint16_t len, uint8_t out[4]) {
  if (q->count == 0) return false;
  memcpy(out, s[q->head], 4);
  q->head = (uint16_t)((q->head + 1) % len);
  q->count--;
  return true;
}

/* Points into the ring itself, so copy the packet before the next push or pop: a merge or an
   eviction can rewrite that slot. */
const uint8_t* km_queue_peek(const km_queue* q, uint8_t (*s)[4], uint16_t len) {
  (void)len;
  return q->count ? s[q->head] : NULL;
}

/* ---- the TRS byte parser ---- */

void kmp_reset(kmp_state* p) { memset(p, 0, sizeof *p); }

static bool out_packet(kmp_state* p, uint8_t out[4], uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  packet(out, b0, b1, b2, b3);
  p->packets_out++;
  return true;
}

static void drop_in_progress(kmp_state* p) {
  p->running = 0;
  p->data_count = 0;
  p->expected = 0;
  p->sysex = 0;
  p->chunk_fill = 0;
}

bool kmp_byte(kmp_state* p, uint8_t b, uint8_t out[4]) {
  /* Real-time bytes may arrive in the middle of another message, so they leave the parse state
     untouched. */
  if (b >= 0xF8) {
    if (b == 0xF9 || b == 0xFD) return false;
    return out_packet(p, out, 0x0F, b, 0, 0);
  }
  if (b == 0xF7 && p->sysex) {
    p->sysex_bytes++;
    p->chunk[p->chunk_fill++] = 0xF7;
    /* n is 1 to 3 and gives end code 5, 6 or 7. F0 01 02 03 F7 yields 04 F0 01 02, then 06 03 F7
       00. */
    uint8_t n = p->chunk_fill;
    p->sysex = 0;
    p->chunk_fill = 0;
    return out_packet(p, out, (uint8_t)(0x04 + n), p->chunk[0], n > 1 ? p->chunk[1] : 0, n > 2 ? p->chunk[2] : 0);
  }
  if (b & 0x80) {
    if (p->sysex) {
      p->sysex = 0;
      p->chunk_fill = 0;
      p->cut = 1;
      p->interrupted++;
      p->sysex_bytes++;
    } else if (p->data_count > 0) {
      p->interrupted++;
    }
    p->data_count = 0;
    if (b < 0xF0) {
      p->running = b;
      p->expected = (b >= 0xC0 && b <= 0xDF) ? 1 : 2;
      return false;
    }
    switch (b) {
      case 0xF0:
        p->running = 0;
        p->sysex = 1;
        p->chunk[0] = 0xF0;
        p->chunk_fill = 1;
        p->sysex_bytes++;
        return false;
      case 0xF1:
      case 0xF3:
        /* Held in running only until the data is complete, then cleared below. */
        p->running = b;
        p->expected = 1;
        return false;
      case 0xF2:
        p->running = b;
        p->expected = 2;
        return false;
      case 0xF6:
        p->running = 0;
        return out_packet(p, out, 0x05, 0xF6, 0, 0);
      default: /* F4, F5 and a stray F7 */
        p->running = 0;
        return false;
    }
  }
  if (p->sysex) {
    p->sysex_bytes++;
    p->chunk[p->chunk_fill++] = b;
    if (p->chunk_fill < 3) return false;
    p->chunk_fill = 0;
    return out_packet(p, out, 0x04, p->chunk[0], p->chunk[1], p->chunk[2]);
  }
  if (!p->running) {
    p->stray++;
    return false;
  }
  p->data[p->data_count++] = b;
  if (p->data_count < p->expected) return false;
  /* The status stays in running, so 90 3C 40 3E 40 yields two note-on packets. */
  p->data_count = 0;
  uint8_t status = p->running;
  uint8_t d2 = p->expected > 1 ? p->data[1] : 0;
  if (status < 0xF0) return out_packet(p, out, (uint8_t)(status >> 4), status, p->data[0], d2);
  p->running = 0; /* system common ends running status */
  return out_packet(p, out, status == 0xF2 ? 0x03 : 0x02, status, p->data[0], d2);
}

/* Running status goes too, so later data bytes count as stray until a new status byte arrives. The
   partial message must be counted before it is dropped. */
void kmp_error(kmp_state* p) {
  p->errors++;
  if (p->data_count > 0 || p->sysex) p->interrupted++;
  if (p->sysex) p->cut = 1;
  drop_in_progress(p);
}

bool kmp_word(kmp_state* p, uint16_t word, uint8_t out[4]) {
  if (word & 0x100) {
    kmp_error(p);
    return false;
  }
  return kmp_byte(p, (uint8_t)word, out);
}

void kmp_end_sysex(kmp_state* p) {
  if (!p->sysex) return;
  p->sysex = 0;
  p->chunk_fill = 0;
  p->cut = 1;
  p->interrupted++;
}

/* Reading clears the flag, so several cuts between two calls are reported as one. */
bool kmp_take_cut(kmp_state* p) {
  bool c = p->cut;
  p->cut = 0;
  return c;
}
