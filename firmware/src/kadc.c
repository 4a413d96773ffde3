/*
 * Turns a ring of tagged converter words, filled while it is being read, into per-channel
 * readings. A snapshot is copied out oldest first, words that may have been overwritten meanwhile
 * are blanked, and a running total numbers the words. The block mean uses one snapshot alone,
 * while the filter and the capture use that total to recognise what successive snapshots share. In
 * each word the low three bits are the channel and the rest is the reading. All state lives in
 * structs owned by the caller.
 */
#include "kadc.h"

#include <string.h>

#define COUNTER_MASK 0x3FFFFFFFu

void kadc_ring_copy(const kadc_word ring[KADC_RING], uint32_t counter, kadc_word out[KADC_RING]) {
  /* out[i] = ring[(i - counter) mod 128]: two runs of the ring, from that start to its end and round. */
  uint32_t start = (0u - counter) & (KADC_RING - 1);
  memcpy(out, ring + start, (KADC_RING - start) * sizeof out[0]);
  memcpy(out + (KADC_RING - start), ring, start * sizeof out[0]);
}

uint32_t kadc_ring_finish(kadc_ring_state* st, uint32_t a, uint32_t b, kadc_word out[KADC_RING]) {
  /* The counter runs down, so a - b is the number of words written between the two readings, and
     these replaced the oldest ones. With a = 1000 and b = 997, out[0] to out[2] are blanked. */
  uint32_t written = (a - b) & COUNTER_MASK;
  if (written > KADC_RING) written = KADC_RING;
  for (uint32_t i = 0; i < written; i++) out[i] = KADC_EMPTY;
  out[KADC_RING - 1] = KADC_EMPTY; /* may be half written */
  /* Masking the difference keeps the total right when the 30-bit counter wraps. */
  st->total += (st->position - a) & COUNTER_MASK;
  st->position = a;
  return st->total;
}

uint32_t kadc_ring_take(kadc_ring_state* st, const kadc_word ring[KADC_RING], uint32_t a, uint32_t b,
                        kadc_word out[KADC_RING]) {
  kadc_ring_copy(ring, a, out);
  return kadc_ring_finish(st, a, b, out);
}

void kadc_ring_restart(kadc_ring_state* st) {
  /* Under the mask this start position equals 0, so the first word after a restart counts as one.
     The extra 129 exceeds the ring, so new words cannot be taken for ones already fed and a
     capture sees a gap. */
  st->position = 0x40000000u;
  st->total += 129;
}

unsigned kadc_block_mean(const kadc_word* words, unsigned count, uint16_t raw[KADC_CHANNELS]) {
  uint32_t sum[KADC_CHANNELS] = {0}, n[KADC_CHANNELS] = {0};
  for (unsigned i = 0; i < count; i++) {
    if (kadc_is_empty(words[i])) continue;
    sum[words[i] & 7] += words[i] >> 3;
    n[words[i] & 7]++;
  }
  unsigned mask = 0;
  for (unsigned k = 0; k < KADC_CHANNELS; k++) {
    if (!n[k]) continue;
    /* Adding half the count rounds to nearest: readings 10 and 11 give (1 + 21) / 2 = 11. A
       channel with no words keeps its old raw value and has its mask bit clear. */
    raw[k] = (uint16_t)((n[k] / 2 + sum[k]) / n[k]);
    mask |= 1u << k;
  }
  return mask;
}

void kadc_filter_init(kadc_filter* f) { memset(f, 0, sizeof *f); }

void kadc_filter_feed(kadc_filter* f, const kadc_word* words, unsigned count, uint32_t total) {
  uint32_t first = total - count;
  if (!f->started) {
    f->started = 1;
    f->next = first;
  }
  /* Successive snapshots overlap: the words fed before are skipped in one step. */
  int32_t fed = (int32_t)(f->next - first);
  unsigned from = fed <= 0 ? 0 : (uint32_t)fed < count ? (unsigned)fed : count;
  for (unsigned i = from; i < count; i++) {
    uint32_t index = first + i;
    if (kadc_is_empty(words[i])) continue;
    unsigned k = words[i] & 7;
    uint16_t v = (uint16_t)(words[i] >> 3);
    kadc_channel* c = &f->ch[k];
    /* The first reading fills the whole history, 30 sums of 4 copies, so the output starts at that
       value instead of climbing from 0. */
    if (!(f->primed & (1u << k))) {
      for (int j = 0; j < 4; j++) c->box[j] = v;
      c->box_sum = (uint16_t)(4 * v);
      for (int j = 0; j < 30; j++) c->window[j] = c->box_sum;
      c->window_sum = 120u * v;
      f->primed |= (uint8_t)(1u << k);
    } else {
      /* Two running sums in a row, over 4 readings and then over 30 of those sums, each updated by
         adding the new item and removing the oldest. */
      c->box_sum = (uint16_t)(c->box_sum + v - c->box[c->box_index]);
      c->box[c->box_index] = v;
      c->box_index = (uint8_t)((c->box_index + 1) & 3);
      c->window_sum = c->window_sum + c->box_sum - c->window[c->window_index];
      c->window[c->window_index] = c->box_sum;
      c->window_index = (uint8_t)(c->window_index == 29 ? 0 : c->window_index + 1);
    }
    /* Moves on only past words that held data, so a blanked last word is picked up from the next
       snapshot. */
    f->next = index + 1;
  }
}

/* Each window sum weighs 120 readings; adding 60 rounds to nearest. Channels not yet primed leave
   raw untouched. */
unsigned kadc_filter_read(const kadc_filter* f, uint16_t raw[KADC_CHANNELS]) {
  for (unsigned k = 0; k < KADC_CHANNELS; k++)
    if (f->primed & (1u << k)) raw[k] = (uint16_t)((f->ch[k].window_sum + 60) / 120);
  return f->primed;
}

void kadc_capture_start(kadc_capture* c, uint16_t wanted) {
  c->state = KADC_RUNNING;
  c->started = 0;
  c->gaps = 0;
  c->count = 0;
  c->wanted = wanted < 1 ? 1 : wanted > KADC_CAPTURE_MAX ? KADC_CAPTURE_MAX : wanted;
}

void kadc_capture_stop(kadc_capture* c) {
  if (c->state == KADC_RUNNING) c->state = KADC_IDLE;
}

void kadc_capture_feed(kadc_capture* c, const kadc_word* words, unsigned count, uint32_t total) {
  if (c->state != KADC_RUNNING || count == 0) return;
  uint32_t first = total - count;
  if (!c->started) {
    c->started = 1;
    /* A capture begins at most 33 words back: a snapshot of 128 starts at its word 95. */
    c->next = first + (count < 34 ? 0 : count - 33);
  }
  for (unsigned i = 0; i < count; i++) {
    uint32_t index = first + i;
    if ((int32_t)(index - c->next) < 0 || kadc_is_empty(words[i])) continue;
    /* Samples must be consecutive, so a missing word discards those collected and starts again
       from this one. The gap count stops at 255. */
    if (index != c->next && c->count > 0) {
      if (c->gaps < 255) c->gaps++;
      c->count = 0;
    }
    /* Packs the channel above a 12-bit reading: channel 2 with reading 5 is stored as 0x2005. */
    c->samples[c->count++] = (uint16_t)((words[i] & 7) << 12 | ((words[i] >> 3) & 0xFFF));
    c->next = index + 1;
    if (c->count >= c->wanted) {
      c->state = KADC_DONE;
      return;
    }
  }
}
