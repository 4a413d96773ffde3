/* The stored configuration: boot load, adopting new texts, the unit's own writes,
 * deferred setting changes and the factory reset. */
#include <stdio.h>
#include <string.h>

#include "kc_write.h"
#include "kd_internal.h"

void kd_init(kd_state* s, const kd_host_ops* ops, void* host_ctx, const ks_store* store, void* store_ctx,
             uint16_t adc_max) {
  memset(s, 0, sizeof *s);
  s->saved_idle_brightness = -1;
  s->ops = ops;
  s->host_ctx = host_ctx;
  s->store = store;
  s->store_ctx = store_ctx;
  s->adc_max = adc_max ? adc_max : 4095;
  strcpy(s->serial, "0000000000000000");
  kl_host_init(&s->leds);
  kc_defaults(&s->live);
  kd_inject_release(s);
}

static void applied(kd_state* s) {
  if (s->ops && s->ops->config_applied) s->ops->config_applied(s->host_ctx);
}

static void long_work(kd_state* s, uint8_t on) {
  if (s->ops && s->ops->long_work) s->ops->long_work(s->host_ctx, on);
}

const uint8_t* kd_text(kd_state* s, size_t* length) {
  size_t len = 0;
  const uint8_t* t = s->store && s->store->active ? s->store->active(s->store_ctx, &len) : NULL;
  if (!t) {
    len = 0;
    t = (const uint8_t*)"";
  }
  if (length) *length = len;
  return t;
}

uint32_t kd_capability_flags(const kd_state* s) {
  /* Never offered: mass storage and firmware over the host link. */
  uint32_t flags = KP_CAP_CC14 | KP_CAP_CALIBRATION | KP_CAP_OLED_HOST | KP_CAP_BOOTSEL | KP_CAP_USB_CC |
                   KP_CAP_CONFIG_MAX32 | KP_CAP_OLED_BITMAP | KP_CAP_PREVIEW | KP_CAP_RESERVED | KP_CAP_LED_FRAME |
                   KP_CAP_PRESET_SELECT | KP_CAP_CONFIRM;
  if (s->keyboard_enabled) flags |= KP_CAP_KEYBOARD;
  if (s->adc_capture_available) flags |= KP_CAP_ADC_CAPTURE;
  return flags;
}

bool kd_check_text(kd_state* s, const uint8_t* text, size_t length, uint16_t* line, char rule[4]) {
  long_work(s, 1);
  bool ok = kc_parse(&s->reader, (const char*)text, length, &s->scratch, &s->check_rep, s->adc_max);
  long_work(s, 0);
  if (ok) return true;
  const char* code = "E02";
  uint16_t at = 0;
  if (s->check_rep.error_count > 0) {
    code = s->check_rep.errors[0].code;
    at = s->check_rep.errors[0].line;
  }
  snprintf(s->reject, sizeof s->reject, "%.3s line %u", code, at);
  if (line) *line = at;
  if (rule) {
    memset(rule, 0, 4);
    for (int i = 0; i < 3 && code[i]; i++) rule[i] = code[i];
  }
  return false;
}

void kd_adopt(kd_state* s, const uint8_t* text, size_t length, uint8_t* reenumerates) {
  if (s->preview.running) {
    s->preview.running = 0;
    s->deferred_end = 0;
    kd_event_u8(s, KD_EV_PREVIEW_ENDED, 3);
  }
  uint8_t reenum = !(!!s->scratch.keyboard_enabled == !!s->keyboard_enabled &&
                     strcmp(s->scratch.usb_name, s->usb_name) == 0);
  if ((reenumerates && !s->flushing) || s->scratch.idle_brightness != s->live.idle_brightness)
    s->saved_idle_brightness = -1;
  s->live = s->scratch;
  s->stored_len = (uint32_t)length;
  s->stored_crc = kp_crc32(text, length);
  s->generation++;
  s->safe_start = 0;
  if (!s->flushing) applied(s);
  if (reenumerates) *reenumerates = reenum;
}

bool kd_load_active(kd_state* s) {
  size_t len = 0;
  const uint8_t* t = s->store && s->store->active ? s->store->active(s->store_ctx, &len) : NULL;
  if (!t || len == 0 || len > KD_TEXT_MAX) return false;
  if (!kd_check_text(s, t, len, NULL, NULL)) return false;
  kd_adopt(s, t, len, NULL);
  return true;
}

static bool store_put(void* user, const void* bytes, size_t length) {
  kd_state* s = user;
  return s->store->append(s->store_ctx, bytes, length) != 0;
}

static bool fill(kd_state* s, enum kd_fill which, kc_sink* sink, const uint8_t* current, size_t length) {
  switch (which) {
    case KD_FILL_FACTORY:
      return kc_write_factory_keep_to(sink, s->safe_start ? NULL : &s->live);
    case KD_FILL_PENDING: {
      kc_patch_item items[KD_DEFERRED_MAX];
      for (unsigned i = 0; i < s->patch_count; i++) {
        items[i].table = s->patch[i].table;
        items[i].key = s->patch[i].key;
        items[i].value = s->patch[i].value;
        items[i].kind = s->patch[i].kind ? KC_PATCH_BOOLEAN : KC_PATCH_INTEGER;
      }
      return kc_patch_ints_to((const char*)current, length, sink, items, s->patch_count);
    }
    case KD_FILL_CALIBRATION:
      return kc_patch_calibration_to((const char*)current, length, sink, &s->scratch);
  }
  return false;
}

uint8_t kd_write_version(kd_state* s, enum kd_fill which, uint16_t* line, char rule[4]) {
  if (s->transfer_state == KD_CONFIG_WRITE) return KP_BUSY;
  if (s->safe_start && which != KD_FILL_FACTORY) return KP_BAD_STATE;
  if (!s->store) return KP_FLASH_ERROR;
  size_t cur_len = 0;
  const uint8_t* current = kd_text(s, &cur_len);
  if (!s->store->begin(s->store_ctx)) return KP_FLASH_ERROR;
  kc_sink sink;
  memset(&sink, 0, sizeof sink);
  sink.put = store_put;
  sink.user = s;
  if (!fill(s, which, &sink, current, cur_len)) {
    s->store->discard(s->store_ctx);
    return KP_FLASH_ERROR;
  }
  size_t len = 0;
  const uint8_t* staged = s->store->written(s->store_ctx, &len);
  if (!staged || len == 0) {
    s->store->discard(s->store_ctx);
    return KP_FLASH_ERROR;
  }
  if (!kd_check_text(s, staged, len, line, rule)) {
    s->store->discard(s->store_ctx);
    return KP_VALIDATION;
  }
  if (!s->store->commit(s->store_ctx)) return KP_FLASH_ERROR;
  const uint8_t* t = s->store->active(s->store_ctx, &len);
  if (!t) return KP_FLASH_ERROR;
  kd_adopt(s, t, len, NULL);
  return KP_OK;
}

void kd_drop_pending(kd_state* s) {
  s->deferred_count = 0;
}

uint8_t kd_finish_commit(kd_state* s, uint8_t* reenumerates) {
  int ok = s->store->commit(s->store_ctx);
  s->transfer_state = kd_rest_state(s);
  s->xfer.length = s->xfer.crc = s->xfer.received = 0;
  s->xfer.noop = 0;
  if (s->lock_owner == 1) s->lock_owner = 0;
  if (!ok) return KP_FLASH_ERROR;
  size_t len = 0;
  const uint8_t* t = s->store->active(s->store_ctx, &len);
  if (!t) return KP_FLASH_ERROR;
  kd_adopt(s, t, len, reenumerates);
  kd_drop_pending(s);
  return KP_OK;
}

void kd_reset_transfer(kd_state* s) {
  if (s->confirm.state == KD_CONFIRM_WAITING && s->confirm.action == KD_CONFIRM_KEYBOARD) {
    s->confirm.state = KD_CONFIRM_WITHDRAWN;
    kp_packet ev;
    kp_begin_event(&ev, KD_EV_CONFIRM);
    kp_put_u8(&ev, KD_CONFIRM_WITHDRAWN);
    kp_put_u8(&ev, KD_CONFIRM_KEYBOARD);
    kd_event_push(s, &ev);
  }
  if (s->transfer_state == KD_CONFIG_WRITE && !s->xfer.noop && s->store) s->store->discard(s->store_ctx);
  s->transfer_state = kd_rest_state(s);
  s->xfer.length = s->xfer.crc = s->xfer.received = 0;
  s->xfer.noop = 0;
  s->xfer.running_crc = 0;
  if (s->lock_owner == 1) s->lock_owner = 0;
}

bool kd_load(kd_state* s) {
  bool loaded = kd_load_active(s);
  if (!loaded && s->store && s->store->use_backup && s->store->use_backup(s->store_ctx))
    loaded = kd_load_active(s);
  if (!loaded && kd_write_version(s, KD_FILL_FACTORY, NULL, NULL) != KP_OK) {
    kc_defaults(&s->live);
    s->stored_len = 0;
    s->stored_crc = 0;
  }
  s->reject[0] = 0;
  s->keyboard_enabled = s->live.keyboard_enabled;
  memcpy(s->usb_name, s->live.usb_name, sizeof s->usb_name);
  return loaded;
}

void kd_load_safe(kd_state* s) {
  kc_defaults(&s->live);
  size_t len = 0;
  const uint8_t* t = kd_text(s, &len);
  s->stored_len = (uint32_t)len;
  s->stored_crc = len ? kp_crc32(t, len) : 0;
  s->safe_start = 1;
  s->keyboard_enabled = 0;
  memcpy(s->usb_name, s->live.usb_name, sizeof s->usb_name);
}

void kd_defer_int(kd_state* s, const char* table, const char* key, int64_t value, uint8_t kind) {
  if (!s->safe_start) {
    unsigned i = 0;
    while (i < s->deferred_count &&
           !(strcmp(s->deferred[i].table, table) == 0 && strcmp(s->deferred[i].key, key) == 0))
      i++;
    if (i == s->deferred_count) {
      if (s->deferred_count >= KD_DEFERRED_MAX) return;
      s->deferred_count++;
    }
    s->deferred[i].table = table;
    s->deferred[i].key = key;
    s->deferred[i].value = value;
    s->deferred[i].kind = kind;
    s->deferred_due = (int32_t)(s->now + KD_DEFER_MS);
  }
  applied(s);
}

bool kd_set_preset(kd_state* s, unsigned preset) {
  if (preset < 1 || preset > 8) return false;
  if (s->preview.running) {
    s->deferred_end = 3;
    s->deferred_preset = (uint8_t)preset;
    return true;
  }
  s->live.active_preset = (uint8_t)preset;
  kd_defer_int(s, "device", "active_preset", preset, 0);
  kd_event_u8(s, KD_EV_PRESET_CHANGED, (uint8_t)preset);
  return true;
}

bool kd_set_brightness(kd_state* s, unsigned value) {
  if (value > 100) return false;
  unsigned idle = s->live.idle_brightness;
  int saved = s->saved_idle_brightness;
  bool both = true;
  if (value < idle) {
    if (saved < 0) s->saved_idle_brightness = (int16_t)idle;
    s->live.idle_brightness = (uint8_t)value;
  } else if (saved <= (int)idle) {
    both = false;
  } else {
    unsigned up = (unsigned)saved < value ? (unsigned)saved : value;
    if (up == (unsigned)saved) s->saved_idle_brightness = -1;
    s->live.idle_brightness = (uint8_t)up;
  }
  s->live.brightness = (uint8_t)value;
  if (both) kd_defer_int(s, "led", "idle_brightness", s->live.idle_brightness, 0);
  kd_defer_int(s, "led", "brightness", value, 0);
  return true;
}

bool kd_set_midi_channel(kd_state* s, unsigned channel) {
  if (channel < 1 || channel > 16 || s->lock_owner) return false;
  s->live.midi_channel = (uint8_t)channel;
  s->generation++;
  kd_defer_int(s, "device", "midi_channel", channel, 0);
  return true;
}

bool kd_set_demo(kd_state* s, bool on) {
  if (s->lock_owner) return false;
  s->live.demo = on ? 1 : 0;
  s->generation++;
  kd_defer_int(s, "led", "demo", on ? 1 : 0, 1);
  return true;
}

static void apply_live(kd_state* s, const kd_deferred_write* w) {
  uint8_t v = (uint8_t)w->value;
  if (!strcmp(w->table, "device") && !strcmp(w->key, "active_preset")) s->live.active_preset = v;
  if (!strcmp(w->table, "device") && !strcmp(w->key, "midi_channel")) s->live.midi_channel = v;
  if (!strcmp(w->table, "led") && !strcmp(w->key, "brightness")) s->live.brightness = v;
  if (!strcmp(w->table, "led") && !strcmp(w->key, "idle_brightness")) s->live.idle_brightness = v;
  if (!strcmp(w->table, "led") && !strcmp(w->key, "demo")) s->live.demo = v;
}

bool kd_flush_pending(kd_state* s) {
  if (s->deferred_count == 0) return true;
  memcpy(s->patch, s->deferred, sizeof s->patch);
  s->patch_count = s->deferred_count;
  s->flushing = 1;
  uint8_t st = kd_write_version(s, KD_FILL_PENDING, NULL, NULL);
  s->flushing = 0;
  if (st == KP_BUSY) {
    s->deferred_due = (int32_t)(s->now + KD_DEFER_MS);
    return false;
  }
  if (st == KP_VALIDATION) {
    snprintf(s->reject, sizeof s->reject, "save REFUSED");
    kd_drop_pending(s);
    return true;
  }
  if (st != KP_OK) {
    snprintf(s->reject, sizeof s->reject, "save FAILED");
    s->deferred_due = (int32_t)(s->now + KD_DEFER_MS);
    return false;
  }
  s->generation--;
  unsigned kept = 0;
  for (unsigned i = 0; i < s->deferred_count; i++) {
    const kd_deferred_write* w = &s->deferred[i];
    bool written = false;
    for (unsigned k = 0; k < s->patch_count && !written; k++)
      written = !strcmp(w->table, s->patch[k].table) && !strcmp(w->key, s->patch[k].key) &&
                w->value == s->patch[k].value && w->kind == s->patch[k].kind;
    if (written) continue;
    s->deferred[kept++] = *w;
    apply_live(s, w);
  }
  s->deferred_count = (uint8_t)kept;
  return true;
}

void kd_preview_stop(kd_state* s, uint8_t reason) {
  s->preview.running = 0;
  kd_load_active(s);
  kd_event_u8(s, KD_EV_PREVIEW_ENDED, reason);
}

bool kd_factory_reset(kd_state* s) {
  if (s->cal.active) {
    s->cal.active = 0;
    s->calibrating = 0;
  }
  if (s->transfer_state == KD_CONFIG_WRITE || s->transfer_state == KD_CONFIG_READ) kd_reset_transfer(s);
  s->transfer_state = KD_IDLE;
  s->deferred_end = 0;
  if (s->preview.running) kd_preview_stop(s, 3);
  if (kd_write_version(s, KD_FILL_FACTORY, NULL, NULL) != KP_OK) return false;
  kd_drop_pending(s);
  s->keyboard_enabled = s->live.keyboard_enabled;
  memcpy(s->usb_name, s->live.usb_name, sizeof s->usb_name);
  kd_event_simple(s, KD_EV_CONFIG_CHANGED);
  return true;
}

void kd_validation_rsp(kp_packet* reply, uint16_t line, const char rule[4]) {
  reply->status = KP_VALIDATION;
  kp_put_u16(reply, line);
  kp_put_bytes(reply, rule, 4);
}

void kd_pending_rsp(const kd_state* s, kp_packet* reply) {
  uint32_t left = (int32_t)(s->confirm.deadline - s->now) > 0 ? s->confirm.deadline - s->now : 0;
  reply->status = KP_PENDING;
  kp_put_u8(reply, s->confirm.action);
  kp_put_u16(reply, (uint16_t)(left > 0xFFFF ? 0xFFFF : left));
}
