/* Services shared by the host-link modules. */
#ifndef KD_INTERNAL_H
#define KD_INTERNAL_H

#include "kd_state.h"

enum kd_fill { KD_FILL_FACTORY, KD_FILL_PENDING, KD_FILL_CALIBRATION };

bool kd_check_text(kd_state* s, const uint8_t* text, size_t length, uint16_t* line, char rule[4]);
bool kd_load_active(kd_state* s);
void kd_adopt(kd_state* s, const uint8_t* text, size_t length, uint8_t* reenumerates);
uint8_t kd_write_version(kd_state* s, enum kd_fill fill, uint16_t* line, char rule[4]);
uint8_t kd_finish_commit(kd_state* s, uint8_t* reenumerates);
void kd_reset_transfer(kd_state* s);
void kd_defer_int(kd_state* s, const char* table, const char* key, int64_t value, uint8_t kind);
void kd_drop_pending(kd_state* s);
/* Ends a running preview: the stored text is read again and preview_ended queued. */
void kd_preview_stop(kd_state* s, uint8_t reason);

void kd_validation_rsp(kp_packet* reply, uint16_t line, const char rule[4]);
void kd_pending_rsp(const kd_state* s, kp_packet* reply);

void kd_event_push(kd_state* s, const kp_packet* event);
void kd_event_simple(kd_state* s, uint8_t kind);
void kd_event_u8(kd_state* s, uint8_t kind, uint8_t value);
void kd_confirm_ask(kd_state* s, uint8_t action);
void kd_confirm_withdraw(kd_state* s);

static inline uint8_t kd_rest_state(const kd_state* s) {
  return s->cal.active ? KD_CALIBRATING : KD_IDLE;
}

#endif
