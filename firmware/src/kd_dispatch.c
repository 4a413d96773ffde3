/* The unit's side of every host command: checks, effects and reply payloads. */
#include <string.h>

#include "kd_internal.h"
#include "ko_oled.h"

#define MODEL "OSWK-0002"

/* Buffers whose size the protocol fixes. */
_Static_assert(sizeof(((kd_panel*)0)->lines[0]) == KP_OLED_COLUMNS + 1, "an OLED line holds 21 columns and a NUL");
_Static_assert(sizeof(((kd_panel*)0)->lines) / sizeof(((kd_panel*)0)->lines[0]) == KP_OLED_LINES, "8 OLED lines");
_Static_assert(sizeof(((kd_panel*)0)->softkey[0]) == KP_OLED_SOFTKEY_TEXT + 1, "softkey text and a NUL");
_Static_assert(sizeof(((kd_panel*)0)->staging) == KP_OLED_BITMAP_BYTES, "bitmap staging is one frame buffer");
_Static_assert(sizeof(((kd_panel*)0)->bitmap) == KP_OLED_BITMAP_BYTES, "bitmap is one frame buffer");
_Static_assert(sizeof(((kd_state*)0)->preview_buf) == KP_PREVIEW_MAX, "the largest preview fits");
_Static_assert(KD_TEXT_MAX == KP_CONFIG_MAX, "the unit's document limit is the protocol's");
_Static_assert(sizeof(((kp_packet*)0)->payload) == KP_PAYLOAD_MAX, "a packet holds one report's payload");
_Static_assert(5 + KP_CHUNK_MAX <= KP_PAYLOAD_MAX, "[offset u32][n u8] and a chunk fit a payload");
_Static_assert(1 + 4 * KP_LED_SET_MAX <= KP_PAYLOAD_MAX, "LED_SET entries fit a payload");
_Static_assert(2 + 3 * KP_LED_FRAME_CHUNK <= KP_PAYLOAD_MAX, "an LED_FRAME chunk fits a payload");
_Static_assert(3 + KP_OLED_BITMAP_PART <= KP_PAYLOAD_MAX, "an OLED_BITMAP part fits a payload");
_Static_assert(KADC_CAPTURE_MAX == KP_ADC_CAPTURE_DEFAULT, "a start with count 0 takes the whole buffer");
_Static_assert(KP_LED_RUN_SECOND + (KP_PAYLOAD_MAX - 2) / 3 >= KP_LED_COUNT, "two LED_RUN reports cover every LED");
/* Sent to the host in the reply to a capture start, as nanoseconds; no code here measures time
   with it. */
#define ADC_PERIOD_NS 28400u

/* Gives NULL and a length of 0 when there is no store, so callers can treat that like an empty
   document. */
static const uint8_t* stored(kd_state* s, size_t* len) {
  *len = 0;
  return s->store && s->store->active ? s->store->active(s->store_ctx, len) : NULL;
}

/* Returns 0 without a store. cmd_write_begin then refuses every length as too large and doesn't
   reach its calls through the store pointer. */
static uint32_t capacity(const kd_state* s) {
  return s->store && s->store->capacity ? s->store->capacity(s->store_ctx) : 0;
}

static void cmd_version(kd_state* s, kp_packet* r) {
  static const uint8_t head[5] = {2, 1, 4, 1};
  kp_put_bytes(r, head, 4);
  kp_put_u8(r, s->hw_revision);
  kp_put_u8(r, 0);
  kp_put_fixed_str(r, s->serial, 16);
  kp_put_fixed_str(r, MODEL, 16);
}

static void cmd_capabilities(kd_state* s, kp_packet* r) {
  static const uint8_t sizes[8] = {KC_FADERS, KC_POTS,  KC_KEYS,   KP_LED_COUNT,
                                   KC_PRESETS, KO_WIDTH, KO_HEIGHT, KP_OLED_SOFTKEYS};
  uint32_t cap = capacity(s);
  kp_put_bytes(r, sizes, 8);
  kp_put_u16(r, s->adc_max);
  /* The 16-bit field saturates: a capacity of 70000 is sent as 65535. The last field repeats the
     capacity in 32 bits, limited to KD_TEXT_MAX. */
  kp_put_u16(r, (uint16_t)(cap > 0xFFFF ? 0xFFFF : cap));
  kp_put_u32(r, kd_capability_flags(s));
  kp_put_u32(r, 0);
  kp_put_u32(r, cap > KD_TEXT_MAX ? KD_TEXT_MAX : cap);
}

static void cmd_status(kd_state* s, kp_packet* r) {
  kp_put_u8(r, s->live.active_preset);
  kp_put_u8(r, s->transfer_state);
  kp_put_u8(r, s->lock_owner);
  kp_put_u8(r, 0);
  kp_put_u32(r, s->stored_crc);
  kp_put_u32(r, s->stored_len);
  kp_put_u32(r, s->now);
  kp_put_u8(r, s->usb_cc);
  kp_put_u16(r, s->led_budget_ma);
}

static void cmd_read_begin(kd_state* s, kp_packet* r) {
  if (s->transfer_state == KD_CONFIG_WRITE) {
    r->status = KP_BUSY;
    return;
  }
  /* Runs before the length and CRC are put in the reply, so that both describe the store after the
     flush. A failed flush ends the command without either. */
  if (!kd_flush_pending(s)) {
    r->status = KP_FLASH_ERROR;
    return;
  }
  /* Only an idle unit with something stored enters the read state. With nothing stored, the host
     has no chunk to fetch that would bring the state back to idle. */
  if (s->transfer_state == KD_IDLE && s->stored_len > 0) s->transfer_state = KD_CONFIG_READ;
  kp_put_u32(r, s->stored_len);
  kp_put_u32(r, s->stored_crc);
}

/* Serves any offset in any transfer state. An offset equal to the length is allowed and gives an
   empty chunk; one beyond it is out of range. */
static void cmd_read_chunk(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint32_t off;
  if (!kp_get_u32(q, 0, &off)) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  size_t len;
  const uint8_t* t = stored(s, &len);
  if (!t) len = 0;
  if (off > len) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  size_t n = len - off < KP_CHUNK_MAX ? len - off : KP_CHUNK_MAX;
  /* The chunk that reaches the end closes the read. Only the read state is left this way, so a
     read during a write or a calibration doesn't disturb it. */
  if ((uint64_t)off + n >= len && s->transfer_state == KD_CONFIG_READ) s->transfer_state = KD_IDLE;
  kp_put_u32(r, off);
  kp_put_u8(r, (uint8_t)n);
  if (n) kp_put_bytes(r, t + off, n);
}

static bool rate_limited(const kd_state* s) {
  /* Until the ring is full there is no oldest entry to compare with, and the write is allowed. */
  if (s->xfer.ring_count < KD_RATE_WINDOW) return false;
  /* The oldest of the last 20 sits where the next one goes. */
  uint32_t oldest = s->xfer.begin_ms[s->xfer.ring_pos];
  /* The unsigned difference stays right when the millisecond counter wraps. */
  return s->now - oldest < KD_RATE_PERIOD_MS;
}

/* Resets all bookkeeping for a new write. With noop set, the announced text equals the stored one,
   so chunks only feed running_crc and the store isn't touched. */
static void open_write(kd_state* s, uint32_t len, uint32_t crc, bool noop) {
  s->transfer_state = KD_CONFIG_WRITE;
  s->lock_owner = 1;
  s->xfer.length = len;
  s->xfer.crc = crc;
  s->xfer.received = 0;
  s->xfer.noop = noop;
  s->xfer.running_crc = 0;
  s->xfer.last_chunk_ms = s->now;
}

/* Opens a write. The order of the checks matters: a text equal to the stored one is accepted
   before the rate limit, so repeating it uses neither a slot in the ring nor the store. */
static void cmd_write_begin(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint32_t len, crc;
  if (s->transfer_state == KD_CALIBRATING) {
    r->status = KP_BAD_STATE;
    return;
  }
  if (!kp_get_u32(q, 0, &len) || !kp_get_u32(q, 4, &crc)) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  if (len == 0 || len > capacity(s) || len > KD_TEXT_MAX) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  /* The earlier write is still open and waits for an answer at the unit, so it must not be
     replaced now. */
  if (s->confirm.state == KD_CONFIRM_WAITING && s->confirm.action == KD_CONFIRM_KEYBOARD) {
    r->status = KP_BUSY;
    return;
  }
  /* A new begin takes over from an unfinished transfer. That one is gone even if the rate limit or
     the store then refuses the new write. */
  if (s->transfer_state == KD_CONFIG_WRITE || s->transfer_state == KD_CONFIG_READ || s->lock_owner)
    kd_reset_transfer(s);
  /* Length and CRC both have to match. After a safe start the shortcut is off, and the same text
     goes through the full write and check. */
  if (!s->safe_start && s->stored_len > 0 && len == s->stored_len && crc == s->stored_crc) {
    open_write(s, len, crc, true);
    return;
  }
  if (rate_limited(s)) {
    r->status = KP_RATE_LIMITED;
    return;
  }
  if (!s->store->begin(s->store_ctx)) {
    s->store->discard(s->store_ctx);
    r->status = KP_FLASH_ERROR;
    return;
  }
  /* The slot is taken only after the store has begun, so a failed begin doesn't count against the
     limit. */
  s->xfer.begin_ms[s->xfer.ring_pos] = s->now;
  s->xfer.ring_pos = (uint8_t)((s->xfer.ring_pos + 1) % KD_RATE_WINDOW);
  if (s->xfer.ring_count < KD_RATE_WINDOW) s->xfer.ring_count++;
  open_write(s, len, crc, false);
}

/* [offset u32][n u8][n bytes]; false with BadLength set when malformed. */
static bool chunk_args(const kp_packet* q, kp_packet* r, uint32_t* off, uint8_t* n) {
  /* The length is tested before payload[4] is read, then again with the count found there. Extra
     bytes after the chunk are accepted. */
  if (q->len < 5 || !kp_get_u32(q, 0, off) || q->payload[4] > KP_CHUNK_MAX || q->len < 5u + q->payload[4]) {
    r->status = KP_BAD_LENGTH;
    return false;
  }
  *n = q->payload[4];
  return true;
}

static void cmd_write_chunk(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint32_t off;
  uint8_t n;
  if (s->transfer_state != KD_CONFIG_WRITE) {
    r->status = KP_BAD_STATE;
    return;
  }
  if (!chunk_args(q, r, &off, &n)) return;
  /* Computed in 64 bits so that an offset near the top of the 32-bit range can't wrap past the
     limit check. */
  uint64_t end = (uint64_t)off + n;
  if (end > s->xfer.length) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  /* Only the next expected offset adds data. A chunk that lies wholly in what has arrived is just
     acknowledged, so the host can resend after a lost reply. With 100 bytes received, offset 50
     with 50 bytes is acknowledged, while offset 80 with 40 bytes ends at 120 and is refused. */
  if (off == s->xfer.received) {
    if (s->xfer.noop) {
      s->xfer.running_crc = kp_crc32_update(s->xfer.running_crc, q->payload + 5, n);
    } else if (n && !s->store->append(s->store_ctx, q->payload + 5, n)) {
      kd_reset_transfer(s);
      r->status = KP_FLASH_ERROR;
      return;
    }
    s->xfer.received += n;
  } else if (end > s->xfer.received) {
    r->status = KP_OUT_OF_RANGE; /* a gap or an overrun; the write stays open */
    return;
  }
  /* Reached only by accepted chunks, so refused ones don't keep the write alive. */
  s->xfer.last_chunk_ms = s->now;
  kp_put_u32(r, off);
}

/* Finishes a write: completeness, then CRC, then content, then the question at the unit if the
   keyboard gets enabled. Failed checks close the transfer, so the host has to start again with a
   new begin. */
static void cmd_write_commit(kd_state* s, kp_packet* r) {
  if (s->transfer_state != KD_CONFIG_WRITE) {
    r->status = KP_BAD_STATE;
    return;
  }
  /* The host may repeat the commit while the question is open; it gets the pending reply again and
     no second question is asked. */
  if (s->confirm.state == KD_CONFIRM_WAITING && s->confirm.action == KD_CONFIRM_KEYBOARD) {
    kd_pending_rsp(s, r);
    return;
  }
  if (s->xfer.received != s->xfer.length) {
    kd_reset_transfer(s);
    r->status = KP_CRC_MISMATCH;
    return;
  }
  if (s->xfer.noop) {
    if (s->xfer.running_crc != s->xfer.crc) {
      kd_reset_transfer(s);
      r->status = KP_CRC_MISMATCH;
      return;
    }
    /* Read before the two calls below, which reset the state it depends on. A running preview or
       deferred changes mean the live configuration may differ from the stored one, so it has to be
       loaded again. */
    bool reload = s->preview.running || s->deferred_count > 0;
    kd_reset_transfer(s);
    kd_drop_pending(s);
    if (reload) kd_load_active(s);
    kp_put_u8(r, 0);
    return;
  }
  size_t len = 0;
  const uint8_t* staged = s->store->written(s->store_ctx, &len);
  if (!staged) {
    kd_reset_transfer(s);
    r->status = KP_FLASH_ERROR;
    return;
  }
  /* The CRC is taken over the text as the store gives it back, not over the received chunks, so a
     fault in storing shows up here too. */
  if (len != s->xfer.length || kp_crc32(staged, len) != s->xfer.crc) {
    kd_reset_transfer(s);
    r->status = KP_CRC_MISMATCH;
    return;
  }
  uint16_t line = 0;
  char rule[4];
  /* A successful check leaves the parsed configuration in s->scratch, which the keyboard test
     below relies on. */
  if (!kd_check_text(s, staged, len, &line, rule)) {
    kd_reset_transfer(s);
    kd_validation_rsp(r, line, rule);
    return;
  }
  /* Only the change from off to on needs a confirmation. The transfer stays open meanwhile, since
     the staged text is needed once the answer comes. */
  if (s->scratch.keyboard_enabled && !s->keyboard_enabled) {
    /* A waiting keyboard question returned further up, so this is a question about something else.
       There is room for one at a time. */
    if (s->confirm.state == KD_CONFIRM_WAITING) {
      kd_reset_transfer(s);
      r->status = KP_BUSY;
      return;
    }
    kd_confirm_ask(s, KD_CONFIRM_KEYBOARD);
    /* Restarts the transfer's idle time, so that the wait for an answer counts from the question
       and not from the last chunk. */
    s->xfer.last_chunk_ms = s->now;
    kd_pending_rsp(s, r);
    return;
  }
  uint8_t reenum = 0;
  uint8_t st = kd_finish_commit(s, &reenum);
  if (st != KP_OK) {
    r->status = st;
    return;
  }
  /* The reply byte tells the host beforehand that the unit will drop off the bus; the event and
     the reboot request follow only in that case. */
  kp_put_u8(r, reenum);
  if (reenum) {
    kd_event_simple(s, KD_EV_REENUMERATING);
    kd_request_reboot(s, 1);
  }
}

/* With fewer than 8 bytes, it ends whatever transfer is open and succeeds even if there is none.
   With a length and CRC, it ends only the write begun with the same pair, so a late abort can't
   hit a newer write. */
static void cmd_write_abort(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint32_t len, crc;
  if (q->len < 8 || !kp_get_u32(q, 0, &len) || !kp_get_u32(q, 4, &crc)) {
    if (s->transfer_state == KD_CONFIG_WRITE || s->transfer_state == KD_CONFIG_READ || s->lock_owner)
      kd_reset_transfer(s);
    return;
  }
  if (s->transfer_state == KD_CONFIG_WRITE && s->xfer.length == len && s->xfer.crc == crc)
    kd_reset_transfer(s);
  else
    r->status = KP_BAD_STATE;
}

/* Opens a preview in RAM. The host may keep the start and end of the last applied text and send
   only the middle. Needs an idle transfer state, and leaves the live configuration alone until the
   apply. */
static void cmd_preview_begin(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint32_t len, crc, keep_prefix = 0, keep_tail = 0;
  if (s->transfer_state != KD_IDLE) {
    r->status = KP_BAD_STATE;
    return;
  }
  if (!kp_get_u32(q, 0, &len) || !kp_get_u32(q, 4, &crc) ||
      (q->len >= 16 && (!kp_get_u32(q, 8, &keep_prefix) || !kp_get_u32(q, 12, &keep_tail)))) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  if (len == 0 || len > KD_PREVIEW_MAX) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  kd_preview* p = &s->preview;
  if (keep_prefix || keep_tail) {
    uint64_t kept = (uint64_t)keep_prefix + keep_tail;
    /* The kept parts must fit in both the old and the new text, or the move below would reach
       outside one of them or overwrite the kept prefix. */
    if (p->applied_length == 0 || kept > p->applied_length || kept > len) {
      r->status = KP_OUT_OF_RANGE;
      return;
    }
    /* Moves the kept tail to the new end; memmove, because the ranges may overlap. With 1000 bytes
       applied, a new length of 1010, prefix 400 and tail 500, bytes 500 to 999 move to 510, and
       the host sends 400 to 509. */
    memmove(s->preview_buf + len - keep_tail, s->preview_buf + p->applied_length - keep_tail, keep_tail);
  }
  /* The buffer is about to change, so it can't serve as a base again until an apply finds the CRC
     right. */
  p->applied_length = 0;
  p->open = 1;
  p->length = len;
  p->crc = crc;
  p->filled = keep_prefix;
  p->send_limit = len - keep_tail;
}

static void cmd_preview_chunk(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint32_t off;
  uint8_t n;
  kd_preview* p = &s->preview;
  if (!p->open) {
    r->status = KP_BAD_STATE;
    return;
  }
  if (!chunk_args(q, r, &off, &n)) return;
  /* Chunks may overlap or repeat what is filled, but may not leave a gap or run into the kept
     tail. */
  if ((uint64_t)off + n > p->send_limit || off > p->filled) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  memcpy(s->preview_buf + off, q->payload + 5, n);
  if (off + n > p->filled) p->filled = off + n;
  kp_put_u32(r, off);
}

/* Gives 0 when the host layer has no timestamp function; the durations in the apply reply are then
   0 as well. */
static uint32_t stamp(kd_state* s) {
  return s->ops && s->ops->timestamp ? s->ops->timestamp(s->host_ctx) : 0;
}

static void cmd_preview_apply(kd_state* s, const kp_packet* q, kp_packet* r) {
  kd_preview* p = &s->preview;
  if (!p->open || s->transfer_state != KD_IDLE) {
    r->status = KP_BAD_STATE;
    return;
  }
  /* Closed before the checks, so any failure below needs a new begin before the next apply. */
  p->open = 0;
  uint32_t t0 = stamp(s);
  /* filled has to meet the start of the kept tail exactly. The CRC covers the whole text, kept
     parts included, which catches a host whose idea of the old text differs. */
  if (p->filled != p->send_limit || kp_crc32(s->preview_buf, p->length) != p->crc) {
    r->status = KP_CRC_MISMATCH;
    return;
  }
  uint32_t t1 = stamp(s);
  /* Set before validation: a text that arrived intact but breaks a rule can still be the base of
     the next partial preview, for instance to correct one line. */
  p->applied_length = p->length;
  /* A preview never changes the reject text the unit shows. */
  char reject[sizeof s->reject];
  memcpy(reject, s->reject, sizeof reject);
  uint16_t line = 0;
  char rule[4];
  bool ok = kd_check_text(s, s->preview_buf, p->length, &line, rule);
  memcpy(s->reject, reject, sizeof reject);
  if (!ok) {
    kd_validation_rsp(r, line, rule);
    return;
  }
  uint32_t t2 = stamp(s);
  /* An optional first byte from 1 to 8 picks the preset to show; with any other value, the preset
     named in the text stays. */
  if (q->len >= 1 && q->payload[0] >= 1 && q->payload[0] <= 8) s->scratch.active_preset = q->payload[0];
  /* The live configuration is replaced in one step and only after every check, so a refused
     preview leaves it as it was. */
  s->live = s->scratch;
  s->generation++;
  p->running = 1;
  s->last_request_ms = s->now;
  if (s->ops && s->ops->config_applied) s->ops->config_applied(s->host_ctx);
  uint32_t t3 = stamp(s);
  /* Three durations in timestamp units: the CRC check, the parse and validation, and the switch to
     the new configuration. */
  kp_put_u32(r, t1 - t0);
  kp_put_u32(r, t2 - t1);
  kp_put_u32(r, t3 - t2);
}

/* Also drops a half-sent preview and a deferred end or preset change. Without a running preview it
   still succeeds. */
static void cmd_preview_end(kd_state* s) {
  s->preview.open = 0;
  s->deferred_end = 0;
  s->deferred_preset = 0;
  if (s->preview.running) kd_preview_stop(s, 0);
}

static void cmd_cal_start(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 2) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  /* The first byte is the kind, 0 or 1. The second is a mask of the four channels with at least
     one bit set, hence 1 to 15. */
  if (q->payload[0] > 1 || q->payload[1] < 1 || q->payload[1] > 15) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  if (!kd_cal_start(s, q->payload[0], q->payload[1])) {
    r->status = KP_BAD_STATE;
    return;
  }
  /* Set only after kd_cal_start succeeds, so a refused start doesn't mark a calibration already
     running as begun by the host. */
  s->cal.host_started = 1;
}

static void cmd_cal_poll(kd_state* s, kp_packet* r) {
  kd_cal* c = &s->cal;
  if (!c->active) {
    r->status = KP_BAD_STATE;
    return;
  }
  uint8_t ready = 0;
  for (int n = 0; n < 4; n++) {
    /* A minimum of 0xFFFF is the start value, meaning no reading yet; it is sent to the host as 0
       further down. */
    if (!(c->mask & (1u << n)) || c->minimum[n] == 0xFFFF) continue;
    /* A channel is ready once its range spans half of adc_max and both ends have a hold count of
       50. With an adc_max of 4095 the range must reach 2047. */
    if (c->maximum[n] - c->minimum[n] >= s->adc_max / 2 && c->low_hold[n] >= 50 && c->high_hold[n] >= 50)
      ready |= (uint8_t)(1u << n);
  }
  kp_put_u8(r, c->kind);
  kp_put_u8(r, c->mask);
  kp_put_u8(r, ready);
  kp_put_u8(r, c->marked);
  for (int n = 0; n < 4; n++) kp_put_u16(r, c->current[n]);
  for (int n = 0; n < 4; n++) kp_put_u16(r, c->minimum[n] == 0xFFFF ? 0 : c->minimum[n]);
  for (int n = 0; n < 4; n++) kp_put_u16(r, c->maximum[n]);
}

static void cmd_cal_stop(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (!s->cal.active) {
    r->status = KP_BAD_STATE;
    return;
  }
  unsigned res = kd_cal_stop(s, q->len >= 1 && q->payload[0] == 1);
  /* Bit 256 lies above the reply byte and reports a flash failure; without it, the low eight bits
     go to the host. */
  if (res & 256) {
    r->status = KP_FLASH_ERROR;
    return;
  }
  kp_put_u8(r, (uint8_t)res);
}

static void cmd_cal_mark(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 1) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  uint8_t point = q->payload[0];
  if (point > 2) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  if (!kd_cal_mark(s, point)) {
    r->status = KP_BAD_STATE;
    return;
  }
  /* The reply holds the marks so far and the values of all four channels at this point, which has
     to be 0, 1 or 2. */
  kp_put_u8(r, s->cal.marked);
  for (int n = 0; n < 4; n++) kp_put_u16(r, s->cal.point[point][n]);
}

/* The first byte selects the operation: 0 starts a capture, 1 reads samples from a given index, 2
   stops. */
static void cmd_adc_capture(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint16_t v;
  if (q->len < 1) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  kadc_capture* c = &s->capture;
  switch (q->payload[0]) {
    case 0:
      if (!kp_get_u16(q, 1, &v)) {
        r->status = KP_BAD_LENGTH;
        return;
      }
      if (!s->adc_capture_available) {
        r->status = KP_NOT_SUPPORTED;
        return;
      }
      if (v > KADC_CAPTURE_MAX) {
        r->status = KP_OUT_OF_RANGE;
        return;
      }
      /* A count of 0 asks for the whole buffer, and the reply carries the count really used. */
      if (v == 0) v = KADC_CAPTURE_MAX;
      kadc_capture_start(c, v);
      kp_put_u16(r, v);
      kp_put_u32(r, ADC_PERIOD_NS);
      kp_put_u8(r, 8);
      kp_put_u8(r, 4);
      return;
    case 1: {
      if (!kp_get_u16(q, 1, &v)) {
        r->status = KP_BAD_LENGTH;
        return;
      }
      /* An index equal to the count is allowed and returns no samples, so the host can poll the
         state while a capture fills. */
      if (v > c->count) {
        r->status = KP_OUT_OF_RANGE;
        return;
      }
      unsigned left = (unsigned)c->count - v;
      /* Nine bytes of header and 25 samples of two bytes make 59 bytes. With 60 samples held, a
         read from index 50 returns 10. */
      unsigned n = left < 25u ? left : 25u;
      kp_put_u8(r, c->state);
      kp_put_u8(r, c->gaps);
      kp_put_u16(r, c->wanted);
      kp_put_u16(r, c->count);
      kp_put_u16(r, v);
      kp_put_u8(r, (uint8_t)n);
      for (unsigned i = 0; i < n; i++) kp_put_u16(r, c->samples[v + i]);
      return;
    }
    case 2:
      kadc_capture_stop(c);
      kp_put_u8(r, c->state);
      return;
    default:
      r->status = KP_OUT_OF_RANGE;
  }
}

static void cmd_inject(kd_state* s, const kp_packet* q, kp_packet* r) {
  kd_inject* in = &s->inject;
  if (q->len < 1) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  /* The one-byte form ends all injection; every other request needs kind, index and a 16-bit
     value. */
  if (q->len == 1 && q->payload[0] == KP_INJECT_END_ALL) {
    kd_inject_release(s);
    return;
  }
  if (q->len < 4) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  uint8_t kind = q->payload[0], index = q->payload[1];
  uint16_t value;
  kp_get_u16(q, 2, &value);
  if (!in->active) {
    /* Clears what an earlier session may have left in the fields before the first new value goes
       in. */
    kd_inject_release(s);
    in->active = 1;
  }
  switch (kind) {
    case 0:
    case 1:
      if (index > 3 || (value != KP_INJECT_RELEASE && value > s->adc_max)) {
        r->status = KP_OUT_OF_RANGE;
        return;
      }
      /* Kind 0 fills entries 0 to 3 and kind 1 entries 4 to 7, so kind 1 with index 2 lands in
         entry 6. */
      in->raw[kind * 4 + index] = value;
      break;
    case 2: {
      if (index >= KP_LED_COUNT || (value > 1 && value != KP_INJECT_RELEASE)) {
        r->status = KP_OUT_OF_RANGE;
        return;
      }
      /* Two bits per key hold three cases: value 1 sets both, value 0 sets only key_clear, and a
         release clears both so that nothing is injected for the key. */
      uint32_t bit = 1u << index;
      if (value == 1) {
        in->key_clear |= bit;
        in->key_set |= bit;
      } else if (value == 0) {
        in->key_clear |= bit;
        in->key_set &= ~bit;
      } else {
        in->key_clear &= ~bit;
        in->key_set &= ~bit;
      }
      break;
    }
    case 3:
      if (index > 1 || (value > 1 && value != KP_INJECT_RELEASE)) {
        r->status = KP_OUT_OF_RANGE;
        return;
      }
      /* -1 stands for no injection, which keeps it apart from the injected levels 0 and 1. */
      in->button[index] = value == KP_INJECT_RELEASE ? -1 : (int8_t)value;
      break;
    default:
      r->status = KP_OUT_OF_RANGE;
      return;
  }
  /* Refused values return before this line, so only accepted ones extend the time until injection
     ends. */
  in->deadline = s->now + KD_INJECT_MS;
}

static void cmd_select_preset(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 1) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  if (q->payload[0] < 1 || q->payload[0] > 8) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  kd_set_preset(s, q->payload[0]);
}

static void cmd_diag(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint8_t reset = q->len >= 1 ? q->payload[0] : 0;
  if (reset > 1) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  /* A copy, so that the host layer can fill in its own figures without changing the counters kept
     here. */
  kd_diag d = s->diag;
  if (s->ops && s->ops->diag) s->ops->diag(s->host_ctx, &d, reset);
  kp_put_u8(r, 1);
  kp_put_u16(r, 0);
  kp_put_u16(r, 0);
  kp_put_u32(r, d.now_jumps);
  kp_put_u16(r, d.now_jump_max_ms);
  kp_put_u16(r, d.frame_gap_max_ms);
  kp_put_u32(r, d.erase_n);
  kp_put_u32(r, 0);
  kp_put_u32(r, 0);
  kp_put_u32(r, 0);
  kp_put_u32(r, d.rest_waits);
  kp_put_u32(r, d.kept);
  /* Cleared only after the reply is filled, so the host gets the values from before the reset. The
     kept counter is carried over. */
  if (reset) {
    uint32_t kept = s->diag.kept;
    memset(&s->diag, 0, sizeof s->diag);
    s->diag.kept = kept;
  }
}

/* The first byte becomes the lowest: bytes 0x10, 0x20, 0x30 give 0x302010. */
static uint32_t rgb(const uint8_t* b) {
  return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16);
}

static void cmd_led_set(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 1 || q->payload[0] > KP_LED_SET_MAX || q->len < 1u + 4u * q->payload[0]) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  uint8_t count = q->payload[0];
  /* All indices are checked before the first LED is set, so a refused list changes nothing. */
  for (unsigned i = 0; i < count; i++)
    if (q->payload[1 + 4 * i] >= KP_LED_COUNT) {
      r->status = KP_OUT_OF_RANGE;
      return;
    }
  for (unsigned i = 0; i < count; i++)
    kl_host_set(&s->leds, q->payload[1 + 4 * i], rgb(q->payload + 2 + 4 * i), s->now);
}

static void cmd_led_run(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 2) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  if (q->payload[0] > 1) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  unsigned led = q->payload[0] ? KP_LED_RUN_SECOND : 0;
  /* Rounds down, so one or two bytes left over at the end are ignored, and the loop stops at the
     last LED even if more colours follow. LED_FRAME is strict on both points. */
  unsigned count = (q->len - 2u) / 3u;
  for (unsigned i = 0; i < count && led < KP_LED_COUNT; i++, led++)
    kl_host_set(&s->leds, (uint8_t)led, rgb(q->payload + 2 + 3 * i), s->now);
}

static void cmd_led_frame(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 2 || (q->len - 2) % 3 != 0) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  uint8_t flags = q->payload[0], first = q->payload[1];
  unsigned count = (q->len - 2u) / 3u;
  if (first >= KP_LED_COUNT || first + count > KP_LED_COUNT) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  /* Bit 0 of the flags is passed on here, while bit 1, which suppresses the reply, is handled in
     kd_handle. */
  kl_host_frame(&s->leds, first, q->payload + 2, (uint8_t)count, flags & 1, s->now);
}

static void cmd_brightness(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 1) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  uint8_t v = q->payload[0];
  if (v > 100 && v != KP_LED_BRIGHTNESS_CONFIGURED) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  /* The value for the configured brightness becomes -1, outside the range of 0 to 100 percent that
     a host can set. */
  kl_host_brightness(&s->leds, v == KP_LED_BRIGHTNESS_CONFIGURED ? -1 : v, s->now);
}

static void cmd_oled_text(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len <= 2) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  uint8_t line = q->payload[0], column = q->payload[1], flags = q->payload[2];
  if (line >= KP_OLED_LINES) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  kd_panel* p = &s->panel;
  char* l = p->lines[line];
  /* The whole line is blanked first, so text starting at a later column replaces the line instead
     of adding to it. A column past the end leaves it empty. */
  memset(l, ' ', KP_OLED_COLUMNS);
  l[KP_OLED_COLUMNS] = 0;
  unsigned n = q->len - 3u;
  if (column < KP_OLED_COLUMNS) {
    /* Text that would run over the edge is cut: at column 18 of 21, only three characters are
       kept. */
    if (n > (unsigned)(KP_OLED_COLUMNS - column)) n = (unsigned)(KP_OLED_COLUMNS - column);
    for (unsigned i = 0; i < n; i++) {
      uint8_t c = q->payload[3 + i];
      l[column + i] = c >= 32 && c <= 126 ? (char)c : '?';
    }
  }
  /* Trailing blanks are cut off, so a line of blanks only is stored as an empty string. */
  int end = KP_OLED_COLUMNS;
  while (end > 0 && l[end - 1] == ' ') end--;
  l[end] = 0;
  if (flags & 1)
    p->inverted |= (uint8_t)(1u << line);
  else
    p->inverted &= (uint8_t) ~(1u << line);
  /* With bit 1 of the flags set, this line becomes the last one: those below it are emptied and
     lose their inversion. */
  if (flags & 2)
    for (int k = line + 1; k < KP_OLED_LINES; k++) {
      p->lines[k][0] = 0;
      p->inverted &= (uint8_t) ~(1u << k);
    }
  p->active = 1;
}

static void cmd_oled_softkey(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len < 1) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  uint8_t index = q->payload[0];
  if (index >= KP_OLED_SOFTKEYS) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  unsigned n = q->len - 1u > KP_OLED_SOFTKEY_TEXT ? KP_OLED_SOFTKEY_TEXT : q->len - 1u;
  /* Clearing the field first supplies the final NUL, since the copy is at most one byte shorter
     than the field. An empty text still marks the softkey as set. */
  memset(s->panel.softkey[index], 0, sizeof s->panel.softkey[index]);
  memcpy(s->panel.softkey[index], q->payload + 1, n);
  s->panel.softkey_set[index] = 1;
}

static void cmd_oled_release(kd_state* s) {
  kd_panel* p = &s->panel;
  p->active = 0;
  memset(p->lines, 0, sizeof p->lines);
  p->inverted = 0;
  p->softkey_set[0] = p->softkey_set[1] = 0;
  /* Only hides the bitmap. The staging buffer keeps its parts, so a host starting a new picture
     should set the clear flag. */
  p->bitmap_shown = 0;
}

static void cmd_oled_bitmap(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint16_t off;
  if (q->len < 3 || !kp_get_u16(q, 1, &off)) {
    r->status = KP_BAD_LENGTH;
    return;
  }
  unsigned n = q->len - 3u;
  /* An offset equal to the buffer size passes only with no data, which lets a host send the show
     flag on its own. */
  if (off > KP_OLED_BITMAP_BYTES || off + n > KP_OLED_BITMAP_BYTES) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  kd_panel* p = &s->panel;
  /* Flag bit 1 clears the staging buffer before the part is copied, and bit 0 shows the result
     after it. Parts gather in staging, so an unfinished picture doesn't reach the display. */
  if (q->payload[0] & 2) memset(p->staging, 0, sizeof p->staging);
  memcpy(p->staging + off, q->payload + 3, n);
  if (q->payload[0] & 1) {
    memcpy(p->bitmap, p->staging, sizeof p->bitmap);
    p->bitmap_shown = 1;
    p->active = 1;
  }
}

/* Mode 0, also used when the payload is empty, requests a reboot at once. Mode 1 leads to the
   bootloader and first needs a confirmation at the unit. */
static void cmd_reboot(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint8_t mode = q->len >= 1 ? q->payload[0] : 0;
  if (mode == 0) {
    kd_request_reboot(s, 1);
    return;
  }
  if (mode > 1) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  if (s->confirm.state == KD_CONFIRM_WAITING) {
    /* Repeating the request returns the pending reply for the open question; a question about
       another action makes it busy. */
    if (s->confirm.action == KD_CONFIRM_BOOTLOADER)
      kd_pending_rsp(s, r);
    else
      r->status = KP_BUSY;
    return;
  }
  kd_confirm_ask(s, KD_CONFIRM_BOOTLOADER);
  kd_pending_rsp(s, r);
}

static void cmd_confirm(kd_state* s, const kp_packet* q, kp_packet* r) {
  uint8_t op = q->len >= 1 ? q->payload[0] : 0;
  if (op > 1) {
    r->status = KP_OUT_OF_RANGE;
    return;
  }
  /* The withdrawal comes before the reply is built, so the host sees the state it leads to. */
  if (op == 1) kd_confirm_withdraw(s);
  kd_confirm* c = &s->confirm;
  uint32_t left = 0;
  /* The signed difference copes with a wrapping clock and leaves 0 for a deadline already passed.
     The 16-bit field saturates at 65535 ms. */
  if (c->state == KD_CONFIRM_WAITING && (int32_t)(c->deadline - s->now) > 0) left = c->deadline - s->now;
  kp_put_u8(r, c->state);
  kp_put_u8(r, c->action);
  kp_put_u16(r, (uint16_t)(left > 0xFFFF ? 0xFFFF : left));
  kp_put_u8(r, c->result);
  kp_put_u8(r, c->reenumerates);
}

static void cmd_events(kd_state* s, const kp_packet* q, kp_packet* r) {
  if (q->len == 3 && q->payload[0] == KP_EVENTS_TAG_0 && q->payload[1] == KP_EVENTS_TAG_1) {
    uint8_t f = q->payload[2];
    s->queue.control_on = f & 1;
    /* The second flag counts only along with the first: 3 turns both on, 1 only control_on, and 2
       leaves both off. */
    s->queue.flagged_on = (f & 3) == 3;
  }
  /* The payload is echoed whether or not it carried the tag, so a plain ping still works. */
  kp_put_bytes(r, q->payload, q->len);
}

static void dispatch(kd_state* s, const kp_packet* q, kp_packet* r) {
  /* The reply starts out as Ok, so handlers set a status only when something goes wrong or is
     pending. */
  kp_begin_response(r, q, KP_OK);
  switch (q->cmd) {
    case KP_CMD_GET_VERSION:
      cmd_version(s, r);
      break;
    case KP_CMD_GET_CAPABILITIES:
      cmd_capabilities(s, r);
      break;
    case KP_CMD_GET_STATUS:
      cmd_status(s, r);
      break;
    case KP_CMD_CONFIG_READ_BEGIN:
      cmd_read_begin(s, r);
      break;
    case KP_CMD_CONFIG_READ_CHUNK:
      cmd_read_chunk(s, q, r);
      break;
    case KP_CMD_CONFIG_WRITE_BEGIN:
      cmd_write_begin(s, q, r);
      break;
    case KP_CMD_CONFIG_WRITE_CHUNK:
      cmd_write_chunk(s, q, r);
      break;
    case KP_CMD_CONFIG_COMMIT:
      cmd_write_commit(s, r);
      break;
    case KP_CMD_CONFIG_ABORT:
      cmd_write_abort(s, q, r);
      break;
    case KP_CMD_PREVIEW_BEGIN:
      cmd_preview_begin(s, q, r);
      break;
    case KP_CMD_PREVIEW_CHUNK:
      cmd_preview_chunk(s, q, r);
      break;
    case KP_CMD_PREVIEW_APPLY:
      cmd_preview_apply(s, q, r);
      break;
    case KP_CMD_PREVIEW_END:
      cmd_preview_end(s);
      break;
    case KP_CMD_CAL_START:
      cmd_cal_start(s, q, r);
      break;
    case KP_CMD_CAL_POLL:
      cmd_cal_poll(s, r);
      break;
    case KP_CMD_CAL_STOP:
      cmd_cal_stop(s, q, r);
      break;
    case KP_CMD_CAL_MARK:
      cmd_cal_mark(s, q, r);
      break;
    case KP_CMD_ADC_CAPTURE:
      cmd_adc_capture(s, q, r);
      break;
    case KP_CMD_INPUT_INJECT:
      cmd_inject(s, q, r);
      break;
    case KP_CMD_PRESET_SELECT:
      cmd_select_preset(s, q, r);
      break;
    case KP_CMD_DIAG:
      cmd_diag(s, q, r);
      break;
    case KP_CMD_LED_SET:
      cmd_led_set(s, q, r);
      break;
    case KP_CMD_LED_RUN:
      cmd_led_run(s, q, r);
      break;
    case KP_CMD_LED_RELEASE:
      kl_host_release(&s->leds);
      break;
    case KP_CMD_LED_FRAME:
      cmd_led_frame(s, q, r);
      break;
    case KP_CMD_LED_BRIGHTNESS:
      cmd_brightness(s, q, r);
      break;
    case KP_CMD_OLED_TEXT:
      cmd_oled_text(s, q, r);
      break;
    case KP_CMD_OLED_SOFTKEY:
      cmd_oled_softkey(s, q, r);
      break;
    case KP_CMD_OLED_RELEASE:
      cmd_oled_release(s);
      break;
    case KP_CMD_OLED_BITMAP:
      cmd_oled_bitmap(s, q, r);
      break;
    case KP_CMD_REBOOT:
      cmd_reboot(s, q, r);
      break;
    case KP_CMD_CONFIRM:
      cmd_confirm(s, q, r);
      break;
    case KP_CMD_PING:
      cmd_events(s, q, r);
      break;
    default:
      r->status = KP_UNKNOWN_CMD;
      break;
  }
  /* Only Ok, Validation and Pending carry a payload. */
  if (r->status != KP_OK && r->status != KP_VALIDATION && r->status != KP_PENDING) {
    /* Removes bytes that a handler may have put before it failed, so an error reply goes out
       empty. */
    memset(r->payload, 0, sizeof r->payload);
    r->len = 0;
  }
}

/* Runs one request and returns whether the reply should be sent. It is false only for an LED_FRAME
   with flag bit 1, which lets a host stream frames without answers; the frame is still handled,
   and errors then go unreported. */
bool kd_handle(kd_state* s, const kp_packet* request, kp_packet* reply) {
  /* Counts for every request, even an unknown or refused one, as a sign that the host is there. */
  s->last_request_ms = s->now;
  dispatch(s, request, reply);
  return !(request->cmd == KP_CMD_LED_FRAME && request->len > 0 && (request->payload[0] & 2));
}
