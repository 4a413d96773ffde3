/* Report codec of the host protocol: 64-byte reports <-> packets, and CRC-32. */
#ifndef KP_PACKET_H
#define KP_PACKET_H

#include <stddef.h>
#include <stdint.h>

#include "kp_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KP_EVENT_CMD KP_CMD_EVENT

/* Four one-byte fields and the 60 payload bytes add up to KP_REPORT_SIZE, 64, so a full packet
   leaves no spare byte in its report. */
typedef struct kp_packet {
  uint8_t cmd;
  uint8_t seq;
  uint8_t status;
  uint8_t len;
  uint8_t payload[KP_PAYLOAD_MAX];
} kp_packet;

/* A result of 0 means the report is no valid packet. ka_hid_request then takes the command and
   sequence from the first two raw bytes and answers KP_BAD_LENGTH. */
int kp_decode(const uint8_t report[KP_REPORT_SIZE], kp_packet* out);
int kp_encode(const kp_packet* p, uint8_t report[KP_REPORT_SIZE]);
/* Called with a request that has only cmd and seq filled in when decoding failed, so its other
   fields cannot be relied on here. */
void kp_begin_response(kp_packet* reply, const kp_packet* request, uint8_t status);
void kp_begin_event(kp_packet* p, uint8_t kind);

int kp_put_bytes(kp_packet* p, const void* bytes, size_t count);
int kp_put_u8(kp_packet* p, uint8_t v);
int kp_put_u16(kp_packet* p, uint16_t v);
int kp_put_u32(kp_packet* p, uint32_t v);
int kp_put_fixed_str(kp_packet* p, const char* text, size_t width);
int kp_get_u16(const kp_packet* p, size_t offset, uint16_t* out);
int kp_get_u32(const kp_packet* p, size_t offset, uint32_t* out);

uint32_t kp_crc32(const void* bytes, size_t count);
uint32_t kp_crc32_update(uint32_t crc, const void* bytes, size_t count);

typedef void (*kp_yield_fn)(void);
typedef uint32_t (*kp_crc32_accel_fn)(const uint8_t* bytes, size_t count);
void kp_set_long_work_yield(kp_yield_fn fn);
void kp_set_crc32_accel(kp_crc32_accel_fn fn);

#ifdef __cplusplus
}
#endif

#endif
