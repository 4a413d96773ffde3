/* Timed and session-like services of the host link: the event queue, host input
 * overrides, the on-unit confirmation, calibration sessions, ticks and reboots. */
#include <string.h>

#include "kd_internal.h"

/* The queue is a ring: head is the oldest entry and head + count, modulo KD_EVENTS, is the next
   free slot. On a full queue the oldest entry is dropped first, so a new event pushed here always
   finds room. */
void kd_event_push(kd_state* s, const kp_packet* event) {
  kd_event_queue* q = &s->queue;
  if (q->count == KD_EVENTS) {
    q->head = (uint8_t)((q->head + 1) % KD_EVENTS);
    q->count--;
  }
  q->events[(q->head + q->count) % KD_EVENTS] = *event;
  q->count++;
}

void kd_event_simple(kd_state* s, uint8_t kind) {
  kp_packet ev;
  kp_begin_event(&ev, kind);
  kd_event_push(s, &ev);
}

void kd_event_u8(kd_state* s, uint8_t kind, uint8_t value) {
  kp_packet ev;
  kp_begin_event(&ev, kind);
  kp_put_u8(&ev, value);
  kd_event_push(s, &ev);
}

static void event_confirm(kd_state* s) {
  kp_packet ev;
  kp_begin_event(&ev, KD_EV_CONFIRM);
  kp_put_u8(&ev, s->confirm.state);
  kp_put_u8(&ev, s->confirm.action);
  kd_event_push(s, &ev);
}

/* Events leave in the order they were queued. On an empty queue out is left as it was. */
bool kd_pop_event(kd_state* s, kp_packet* out) {
  kd_event_queue* q = &s->queue;
  if (q->count == 0) return false;
  *out = q->events[q->head];
  q->head = (uint8_t)((q->head + 1) % KD_EVENTS);
  q->count--;
  return true;
}

/* Takes from the same queue as kd_pop_event, so an event goes to one or the other. It is encoded
   straight from its slot, and must be before head moves on and the slot counts as free. */
bool kd_pop_event_report(kd_state* s, uint8_t report[KP_REPORT_SIZE]) {
  kd_event_queue* q = &s->queue;
  if (q->count == 0) return false;
  kp_encode(&q->events[q->head], report);
  q->head = (uint8_t)((q->head + 1) % KD_EVENTS);
  q->count--;
  return true;
}

void kd_note_control_flags(kd_state* s, uint8_t kind, uint8_t index, uint16_t value, uint16_t full_scale,
                           uint8_t channel, uint8_t flags) {
  /* Stamped before the subscription check: kd_service times its quiet period from this, whether or
     not the host listens to control events. */
  if (flags == 0) s->last_activity_ms = s->now;
  kd_event_queue* q = &s->queue;
  if (!q->control_on || (flags && !q->flagged_on)) return;
  /* Movements never push out state changes the host has not read yet. */
  if (q->count == KD_EVENTS) return;
  /* Written in its queue slot: the commonest event, some thousands a second while controls move. */
  kp_packet* ev = &q->events[(q->head + q->count) % KD_EVENTS];
  kp_begin_event(ev, KD_EV_CONTROL_MOVED);
  /* The eight bytes start at payload offset 1, hence the length of 9 below. Both 16-bit values go
     low byte first: 300 is sent as 0x2C, 0x01. */
  uint8_t* at = ev->payload + 1;
  at[0] = kind;
  at[1] = index;
  at[2] = (uint8_t)value;
  at[3] = (uint8_t)(value >> 8);
  at[4] = (uint8_t)full_scale;
  at[5] = (uint8_t)(full_scale >> 8);
  at[6] = channel;
  at[7] = flags;
  ev->len = 9;
  q->count++;
}

void kd_note_control(kd_state* s, uint8_t kind, uint8_t index, uint16_t value) {
  kd_note_control_flags(s, kind, index, value, 127, 0, 0);
}

void kd_note_control_scaled(kd_state* s, uint8_t kind, uint8_t index, uint16_t value, uint16_t full_scale) {
  kd_note_control_flags(s, kind, index, value, full_scale, 0, 0);
}

void kd_note_control_channel(kd_state* s, uint8_t kind, uint8_t index, uint16_t value, uint16_t full_scale,
                             uint8_t channel) {
  kd_note_control_flags(s, kind, index, value, full_scale, channel, 0);
}

void kd_note_panic(kd_state* s) {
  kd_event_simple(s, KD_EV_PANIC);
}

/* Restores the "no override" marks: 0xFFFF for a raw value and -1 for a button. Zero would not do,
   as it is a valid override for both. */
void kd_inject_release(kd_state* s) {
  kd_inject* in = &s->inject;
  in->active = 0;
  for (int i = 0; i < 8; i++) in->raw[i] = 0xFFFF;
  in->key_clear = 0;
  in->key_set = 0;
  in->button[0] = in->button[1] = -1;
}

void kd_inject_apply(kd_state* s, uint16_t raw[8], uint32_t* key_bits, uint32_t now) {
  kd_inject* in = &s->inject;
  if (!in->active) return;
  /* The signed difference keeps the test right when the millisecond counter wraps: with a deadline
     of 0xFFFFFFF0 and now at 5 it gives 21, so the override has expired. Once it has, the inputs
     pass through unchanged. */
  if ((int32_t)(now - in->deadline) >= 0) {
    kd_inject_release(s);
    return;
  }
  for (int i = 0; i < 8; i++)
    if (in->raw[i] != 0xFFFF) raw[i] = in->raw[i];
  *key_bits = (*key_bits & ~in->key_clear) | in->key_set;
}

/* The key range is tested first, which also keeps the shift within 32 bits. */
bool kd_inject_overrides_key(const kd_state* s, unsigned key) {
  return key < 24 && s->inject.active && (s->inject.key_clear & (1u << key));
}

void kd_adc_conversions(kd_state* s, const kadc_word* words, unsigned count, uint32_t total) {
  s->adc_capture_available = 1;
  kadc_capture_feed(&s->capture, words, count, total);
}

uint8_t kd_inject_button(const kd_state* s, unsigned which, uint8_t physical) {
  if (which > 1 || !s->inject.active || s->inject.button[which] < 0) return physical;
  return (uint8_t)s->inject.button[which];
}

/* Replaces whatever question was there before. The fields are set before event_confirm, which
   reads state and action from them. */
void kd_confirm_ask(kd_state* s, uint8_t action) {
  s->confirm.action = action;
  s->confirm.state = KD_CONFIRM_WAITING;
  s->confirm.result = 0;
  s->confirm.reenumerates = 0;
  s->confirm.deadline = s->now + KD_CONFIRM_MS;
  event_confirm(s);
}

/* A restart time that is never 0, which means "none". */
static uint32_t not_before(uint32_t t) {
  /* Setting the lowest bit delays an even time by one millisecond: 1000 becomes 1001, and a sum
     that wrapped to 0 becomes 1. */
  return t | 1u;
}

/* Does nothing unless a question is open, so kd_host_gone can call it unconditionally. */
void kd_confirm_withdraw(kd_state* s) {
  if (s->confirm.state != KD_CONFIRM_WAITING) return;
  s->confirm.state = KD_CONFIRM_WITHDRAWN;
  event_confirm(s);
  if (s->confirm.action == KD_CONFIRM_KEYBOARD) {
    /* Already withdrawn: the abandon must not report it a second time. */
    kd_reset_transfer(s);
  }
}

/* Only the first answer to an open question counts. Any action other than the bootloader takes the
   commit path, where the staged text must have the announced length and pass kd_check_text before
   it is committed. The outcome stays in confirm.result; the event carries only state and action. */
void kd_confirm_answer(kd_state* s, bool yes) {
  kd_confirm* c = &s->confirm;
  if (c->state != KD_CONFIRM_WAITING) return;
  if (!yes) {
    c->state = KD_CONFIRM_CANCELLED;
    event_confirm(s);
    if (c->action == KD_CONFIRM_KEYBOARD) kd_reset_transfer(s);
    return;
  }
  c->state = KD_CONFIRM_CONFIRMED;
  c->result = 0;
  if (c->action == KD_CONFIRM_BOOTLOADER) {
    s->reboot = 2;
    /* kd_take_reboot holds the restart back for about 600 ms, which leaves time for the host to
       read the queued events. */
    s->reboot_not_before = not_before(s->now + 600);
  } else {
    size_t len = 0;
    const uint8_t* staged = s->store->written(s->store_ctx, &len);
    if (!staged || len != s->xfer.length) {
      c->result = KP_FLASH_ERROR;
      kd_reset_transfer(s);
    } else if (!kd_check_text(s, staged, len, NULL, NULL)) {
      c->result = KP_VALIDATION;
      kd_reset_transfer(s);
    } else {
      uint8_t reenum = 0;
      c->result = kd_finish_commit(s, &reenum);
      c->reenumerates = reenum;
      if (c->result == KP_OK && reenum) {
        kd_event_simple(s, KD_EV_REENUMERATING);
        s->reboot = 1;
        s->reboot_not_before = not_before(s->now + 600);
      } else if (s->reboot) {
        s->reboot_not_before = not_before(s->now + 600);
      }
    }
  }
  event_confirm(s);
}

/* Starts only when no other transfer state is in force. The mask has one bit for each of four
   channels, so 1 to 15; kind 0 samples faders and 1 knobs. A minimum of 0xFFFF means "no sample
   yet". The memset also clears host_started, so a caller that wants the host timeout must set it
   after this call. */
bool kd_cal_start(kd_state* s, uint8_t kind, uint8_t mask) {
  if (s->transfer_state != KD_IDLE || mask < 1 || mask > 15 || kind > 1) return false;
  memset(&s->cal, 0, sizeof s->cal);
  s->cal.active = 1;
  s->cal.kind = kind;
  s->cal.mask = mask;
  for (int i = 0; i < 4; i++) s->cal.minimum[i] = 0xFFFF;
  s->transfer_state = KD_CALIBRATING;
  s->calibrating = 1;
  return true;
}

/* Stores the rounded average of the last 16 samples: a sum of 1608 gives 101, 1607 gives 100.
   Points 0, 1 and 2 are low, centre and high, and set bits 1, 2 and 4 of marked. */
bool kd_cal_mark(kd_state* s, uint8_t point) {
  if (point > 2 || !s->cal.active) return false;
  for (int n = 0; n < 4; n++)
    if (s->cal.mask & (1u << n)) s->cal.point[point][n] = (uint16_t)((s->cal.sum[n] + 8) / 16);
  s->cal.marked |= (uint8_t)(1u << point);
  return true;
}

static void cal_end(kd_state* s) {
  s->cal.active = 0;
  s->calibrating = 0;
  if (s->transfer_state == KD_CALIBRATING) s->transfer_state = KD_IDLE;
}

/* Bits 0 to 3 of the result name rejected channels, and 256 reports a failed flush or write. The
   session ends in every case, even when saving fails. Good channels are saved although others were
   rejected. */
unsigned kd_cal_stop(kd_state* s, bool save) {
  if (!s->cal.active) return 0;
  kd_cal c = s->cal;
  cal_end(s);
  if (!save) return 0;
  if (!kd_flush_pending(s)) return 256;
  s->scratch = s->live;
  unsigned rejected = 0, accepted = 0;
  uint16_t half = s->adc_max / 2;
  for (int n = 0; n < 4; n++) {
    if (!(c.mask & (1u << n))) continue;
    /* A marked end point takes precedence over the extreme seen while sampling. */
    uint16_t low = (c.marked & 1) ? c.point[0][n] : c.minimum[n];
    uint16_t high = (c.marked & 4) ? c.point[2][n] : c.maximum[n];
    /* The travel must cover at least half the converter range. With adc_max 4095, half is 2047:
       100 to 2000 is rejected, 100 to 2200 accepted. */
    bool bad = low == 0xFFFF || low >= high || high - low < half;
    if (!bad && c.kind == 1 && (c.marked & 2)) bad = !(c.point[1][n] > low && c.point[1][n] < high);
    if (bad) {
      rejected |= 1u << n;
      continue;
    }
    accepted++;
    if (c.kind == 0) {
      kc_fader_cal* f = &s->scratch.fader_cal[n];
      if (!f->valid) f->deadband = 6;
      f->valid = 1;
      f->raw_min = low;
      f->raw_max = high;
    } else {
      kc_pot_cal* p = &s->scratch.pot_cal[n];
      /* Defaults are for a pot without a valid calibration; otherwise its width is kept, and its
         centre too unless a new one was marked. */
      if (!p->valid) {
        p->detent_width = 24;
        p->raw_center = (uint16_t)((low + high) / 2);
      }
      if (c.marked & 2) p->raw_center = c.point[1][n];
      p->valid = 1;
      p->raw_min = low;
      p->raw_max = high;
    }
  }
  if (accepted && kd_write_version(s, KD_FILL_CALIBRATION, NULL, NULL) != KP_OK) rejected += 256;
  return rejected;
}

static void cal_sample(kd_state* s, const uint16_t faders[4], const uint16_t knobs[4]) {
  kd_cal* c = &s->cal;
  const uint16_t* raw = c->kind ? knobs : faders;
  /* Tolerance for the extremes, about 1/64 of full scale: 64 for an adc_max of 4095. */
  uint16_t step = (uint16_t)(s->adc_max / 64 + 1);
  for (int n = 0; n < 4; n++) {
    if (!(c->mask & (1u << n))) continue;
    uint16_t v = raw[n] < s->adc_max ? raw[n] : s->adc_max;
    c->current[n] = v;
    /* The first sample fills the whole ring, so the average starts at the real position. Starting
       from zeros, it would climb from near 0 and leave a false minimum. */
    if (c->minimum[n] == 0xFFFF) {
      for (int k = 0; k < 16; k++) c->ring[n][k] = v;
      c->sum[n] = 16 * (int32_t)v;
    }
    /* Running sum: the sample from 16 ticks ago is taken out before its slot is overwritten. */
    c->sum[n] += (int32_t)v - c->ring[n][c->pos];
    c->ring[n][c->pos] = v;
    uint16_t avg = (uint16_t)((c->sum[n] + 8) / 16);
    if (c->minimum[n] == 0xFFFF) c->minimum[n] = c->maximum[n] = avg;
    /* A clear new low restarts the hold count, while a small drift moves the minimum and keeps it.
       With step 64 and minimum 500, an average of 430 restarts the count and 480 does not. */
    if (avg + step < c->minimum[n]) {
      c->minimum[n] = avg;
      c->low_hold[n] = 0;
    } else if (avg < c->minimum[n]) {
      c->minimum[n] = avg;
    }
    if (c->maximum[n] + step < avg) {
      c->maximum[n] = avg;
      c->high_hold[n] = 0;
    } else if (avg > c->maximum[n]) {
      c->maximum[n] = avg;
    }
    if (avg <= c->minimum[n] + step && c->low_hold[n] < 0xFFFF) c->low_hold[n]++;
    if (avg + step >= c->maximum[n] && c->high_hold[n] < 0xFFFF) c->high_hold[n]++;
  }
  /* The channels share one ring position, so it advances after the loop. */
  c->pos = (uint8_t)((c->pos + 1) % 16);
}

void kd_tick(kd_state* s, uint32_t now, const uint16_t faders[4], const uint16_t knobs[4]) {
  s->now = now;
  bool keyboard_wait = s->confirm.state == KD_CONFIRM_WAITING && s->confirm.action == KD_CONFIRM_KEYBOARD;
  /* While the keyboard question is open the transfer's clock is kept fresh, so the confirmation
     deadline decides and not the transfer timeout. */
  if (keyboard_wait) s->xfer.last_chunk_ms = now;
  if (s->lock_owner == 1 && now - s->xfer.last_chunk_ms >= KD_TRANSFER_TIMEOUT_MS) kd_reset_transfer(s);
  if (s->transfer_state == KD_CONFIG_READ && now - s->last_request_ms >= KD_TRANSFER_TIMEOUT_MS)
    s->transfer_state = KD_IDLE;
  /* Only a session with host_started set can time out; any other runs until it is stopped. */
  if (s->cal.active) {
    if (s->cal.host_started && now - s->last_request_ms >= KD_CAL_TIMEOUT_MS)
      cal_end(s);
    else
      cal_sample(s, faders, knobs);
  }
  kl_host_tick(&s->leds, &s->live, now);
}

static void confirm_timeout(kd_state* s) {
  if (s->confirm.state != KD_CONFIRM_WAITING || (int32_t)(s->now - s->confirm.deadline) < 0) return;
  s->confirm.state = KD_CONFIRM_NO_ANSWER;
  event_confirm(s);
  if (s->confirm.action == KD_CONFIRM_KEYBOARD) kd_reset_transfer(s);
}

void kd_service(kd_state* s, uint32_t now) {
  s->now = now;
  if (s->deferred_end) {
    /* Cleared first, so the request is handled once. The preview is stopped before the preset
       changes, and a deferred preset outside 1 to 8 means no change. */
    s->deferred_end = 0;
    if (s->preview.running) kd_preview_stop(s, 2);
    uint8_t p = s->deferred_preset;
    s->deferred_preset = 0;
    if (p >= 1 && p <= 8) kd_set_preset(s, p);
  } else if (s->preview.running && now - s->last_request_ms >= KD_PREVIEW_TIMEOUT_MS) {
    kd_preview_stop(s, 1);
  }
  /* Runs before busy is worked out, so a transfer dropped by the timeout is already taken into
     account. */
  confirm_timeout(s);

  bool busy = s->transfer_state != KD_IDLE || s->lock_owner != 0;
  /* Quiet means no transfer or lock, and at least 5000 ms without control movement. */
  bool quiet = !busy && now - s->last_activity_ms > 4999;
  bool due = s->deferred_count > 0 && (int32_t)(now - (uint32_t)s->deferred_due) >= 0;
  if (!due) {
    s->rest = 0;
    if (quiet && s->store && s->store->idle) s->store->idle(s->store_ctx, now);
  } else if (!quiet) {
    /* rest makes a wait count once, however many passes it lasts; it is cleared when no write is
       due. */
    if (!s->rest) s->diag.rest_waits++;
    s->rest = 1;
  } else if (!s->store || !s->store->ready || s->store->ready(s->store_ctx, s->stored_len + 1024)) {
    kd_flush_pending(s);
  } else {
    s->store->idle(s->store_ctx, now);
  }
}

void kd_host_gone(kd_state* s) {
  /* A session the host did not start carries on without it. */
  if (s->cal.active && s->cal.host_started) cal_end(s);
  kd_panel* p = &s->panel;
  p->active = 0;
  p->bitmap_shown = 0;
  memset(p->lines, 0, sizeof p->lines);
  p->inverted = 0;
  p->softkey_set[0] = p->softkey_set[1] = 0;
  kd_confirm_withdraw(s);
}

void kd_request_reboot(kd_state* s, uint32_t kind) {
  s->reboot = kind;
  s->reboot_not_before = 0;
}

/* Hands out a pending restart once, after its waiting time. An unfinished configuration write is
   dropped first, then deferred changes are flushed, with one more try if that fails; the restart
   goes ahead either way. */
uint32_t kd_take_reboot(kd_state* s) {
  if (!s->reboot) return 0;
  if (s->reboot_not_before && (int32_t)(s->now - s->reboot_not_before) < 0) return 0;
  uint32_t kind = s->reboot;
  s->reboot = 0;
  s->reboot_not_before = 0;
  if (s->transfer_state == KD_CONFIG_WRITE) kd_reset_transfer(s);
  if (!kd_flush_pending(s)) kd_flush_pending(s);
  return kind;
}
