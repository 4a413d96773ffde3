/*
 * Converts between raw fixed-size reports and packets, fills and reads packet payloads, and
 * computes CRC-32. A report is four header bytes, command, sequence, status and length, followed
 * by the payload. To send, a packet is begun as a response or an event, the put functions append
 * to it and advance its length, and kp_encode lays it out. Functions that can fail return 0 and
 * leave their target as it was. The CRC code shares two optional hooks, one for yielding during
 * long runs and one for an accelerator.
 */
#include "kp_packet.h"

#include <string.h>

/* Both hooks start out null, which means no yielding and table-driven CRCs. */
static kp_yield_fn yield_hook;
static kp_crc32_accel_fn crc_accel;

/* Handing a CRC to the accelerator only pays off for longer inputs. */
#define ACCEL_MIN 512
#define YIELD_EVERY 4096

/* One entry for each value of the byte leaving the CRC register, so an input byte costs one lookup
   instead of eight single-bit steps. */
static const uint32_t crc_table[256] = {
    0x00000000u, 0x77073096u, 0xEE0E612Cu, 0x990951BAu, 0x076DC419u, 0x706AF48Fu, 0xE963A535u, 0x9E6495A3u,
    0x0EDB8832u, 0x79DCB8A4u, 0xE0D5E91Eu, 0x97D2D988u, 0x09B64C2Bu, 0x7EB17CBDu, 0xE7B82D07u, 0x90BF1D91u,
    0x1DB71064u, 0x6AB020F2u, 0xF3B97148u, 0x84BE41DEu, 0x1ADAD47Du, 0x6DDDE4EBu, 0xF4D4B551u, 0x83D385C7u,
    0x136C9856u, 0x646BA8C0u, 0xFD62F97Au, 0x8A65C9ECu, 0x14015C4Fu, 0x63066CD9u, 0xFA0F3D63u, 0x8D080DF5u,
    0x3B6E20C8u, 0x4C69105Eu, 0xD56041E4u, 0xA2677172u, 0x3C03E4D1u, 0x4B04D447u, 0xD20D85FDu, 0xA50AB56Bu,
    0x35B5A8FAu, 0x42B2986Cu, 0xDBBBC9D6u, 0xACBCF940u, 0x32D86CE3u, 0x45DF5C75u, 0xDCD60DCFu, 0xABD13D59u,
    0x26D930ACu, 0x51DE003Au, 0xC8D75180u, 0xBFD06116u, 0x21B4F4B5u, 0x56B3C423u, 0xCFBA9599u, 0xB8BDA50Fu,
    0x2802B89Eu, 0x5F058808u, 0xC60CD9B2u, 0xB10BE924u, 0x2F6F7C87u, 0x58684C11u, 0xC1611DABu, 0xB6662D3Du,
    0x76DC4190u, 0x01DB7106u, 0x98D220BCu, 0xEFD5102Au, 0x71B18589u, 0x06B6B51Fu, 0x9FBFE4A5u, 0xE8B8D433u,
    0x7807C9A2u, 0x0F00F934u, 0x9609A88Eu, 0xE10E9818u, 0x7F6A0DBBu, 0x086D3D2Du, 0x91646C97u, 0xE6635C01u,
    0x6B6B51F4u, 0x1C6C6162u, 0x856530D8u, 0xF262004Eu, 0x6C0695EDu, 0x1B01A57Bu, 0x8208F4C1u, 0xF50FC457u,
    0x65B0D9C6u, 0x12B7E950u, 0x8BBEB8EAu, 0xFCB9887Cu, 0x62DD1DDFu, 0x15DA2D49u, 0x8CD37CF3u, 0xFBD44C65u,
    0x4DB26158u, 0x3AB551CEu, 0xA3BC0074u, 0xD4BB30E2u, 0x4ADFA541u, 0x3DD895D7u, 0xA4D1C46Du, 0xD3D6F4FBu,
    0x4369E96Au, 0x346ED9FCu, 0xAD678846u, 0xDA60B8D0u, 0x44042D73u, 0x33031DE5u, 0xAA0A4C5Fu, 0xDD0D7CC9u,
    0x5005713Cu, 0x270241AAu, 0xBE0B1010u, 0xC90C2086u, 0x5768B525u, 0x206F85B3u, 0xB966D409u, 0xCE61E49Fu,
    0x5EDEF90Eu, 0x29D9C998u, 0xB0D09822u, 0xC7D7A8B4u, 0x59B33D17u, 0x2EB40D81u, 0xB7BD5C3Bu, 0xC0BA6CADu,
    0xEDB88320u, 0x9ABFB3B6u, 0x03B6E20Cu, 0x74B1D29Au, 0xEAD54739u, 0x9DD277AFu, 0x04DB2615u, 0x73DC1683u,
    0xE3630B12u, 0x94643B84u, 0x0D6D6A3Eu, 0x7A6A5AA8u, 0xE40ECF0Bu, 0x9309FF9Du, 0x0A00AE27u, 0x7D079EB1u,
    0xF00F9344u, 0x8708A3D2u, 0x1E01F268u, 0x6906C2FEu, 0xF762575Du, 0x806567CBu, 0x196C3671u, 0x6E6B06E7u,
    0xFED41B76u, 0x89D32BE0u, 0x10DA7A5Au, 0x67DD4ACCu, 0xF9B9DF6Fu, 0x8EBEEFF9u, 0x17B7BE43u, 0x60B08ED5u,
    0xD6D6A3E8u, 0xA1D1937Eu, 0x38D8C2C4u, 0x4FDFF252u, 0xD1BB67F1u, 0xA6BC5767u, 0x3FB506DDu, 0x48B2364Bu,
    0xD80D2BDAu, 0xAF0A1B4Cu, 0x36034AF6u, 0x41047A60u, 0xDF60EFC3u, 0xA867DF55u, 0x316E8EEFu, 0x4669BE79u,
    0xCB61B38Cu, 0xBC66831Au, 0x256FD2A0u, 0x5268E236u, 0xCC0C7795u, 0xBB0B4703u, 0x220216B9u, 0x5505262Fu,
    0xC5BA3BBEu, 0xB2BD0B28u, 0x2BB45A92u, 0x5CB36A04u, 0xC2D7FFA7u, 0xB5D0CF31u, 0x2CD99E8Bu, 0x5BDEAE1Du,
    0x9B64C2B0u, 0xEC63F226u, 0x756AA39Cu, 0x026D930Au, 0x9C0906A9u, 0xEB0E363Fu, 0x72076785u, 0x05005713u,
    0x95BF4A82u, 0xE2B87A14u, 0x7BB12BAEu, 0x0CB61B38u, 0x92D28E9Bu, 0xE5D5BE0Du, 0x7CDCEFB7u, 0x0BDBDF21u,
    0x86D3D2D4u, 0xF1D4E242u, 0x68DDB3F8u, 0x1FDA836Eu, 0x81BE16CDu, 0xF6B9265Bu, 0x6FB077E1u, 0x18B74777u,
    0x88085AE6u, 0xFF0F6A70u, 0x66063BCAu, 0x11010B5Cu, 0x8F659EFFu, 0xF862AE69u, 0x616BFFD3u, 0x166CCF45u,
    0xA00AE278u, 0xD70DD2EEu, 0x4E048354u, 0x3903B3C2u, 0xA7672661u, 0xD06016F7u, 0x4969474Du, 0x3E6E77DBu,
    0xAED16A4Au, 0xD9D65ADCu, 0x40DF0B66u, 0x37D83BF0u, 0xA9BCAE53u, 0xDEBB9EC5u, 0x47B2CF7Fu, 0x30B5FFE9u,
    0xBDBDF21Cu, 0xCABAC28Au, 0x53B39330u, 0x24B4A3A6u, 0xBAD03605u, 0xCDD70693u, 0x54DE5729u, 0x23D967BFu,
    0xB3667A2Eu, 0xC4614AB8u, 0x5D681B02u, 0x2A6F2B94u, 0xB40BBE37u, 0xC30C8EA1u, 0x5A05DF1Bu, 0x2D02EF8Du,
};

int kp_decode(const uint8_t report[KP_REPORT_SIZE], kp_packet* out) {
  /* The length byte comes from the report, so it is checked before it is used as a copy size, and
     before the output is touched. */
  if (report[3] > KP_PAYLOAD_MAX) return 0;
  out->cmd = report[0];
  out->seq = report[1];
  out->status = report[2];
  out->len = report[3];
  /* Clears the part of the payload beyond the length, so nothing from an earlier packet stays in a
     reused structure. */
  memset(out->payload, 0, sizeof out->payload);
  memcpy(out->payload, report + 4, out->len);
  return 1;
}

int kp_encode(const kp_packet* p, uint8_t report[KP_REPORT_SIZE]) {
  if (p->len > KP_PAYLOAD_MAX) return 0;
  /* Bytes after the payload go out as zero instead of whatever the buffer held before. */
  memset(report, 0, KP_REPORT_SIZE);
  report[0] = p->cmd;
  report[1] = p->seq;
  report[2] = p->status;
  report[3] = p->len;
  memcpy(report + 4, p->payload, p->len);
  return 1;
}

void kp_begin_response(kp_packet* reply, const kp_packet* request, uint8_t status) {
  /* Command and sequence are saved before the clear, so reply and request may be the same packet. */
  uint8_t cmd = request->cmd, seq = request->seq;
  memset(reply, 0, sizeof *reply);
  reply->cmd = cmd;
  reply->seq = seq;
  reply->status = status;
}

/* The kind takes the first payload byte and the length starts at 1, so later put calls append
   after it. */
void kp_begin_event(kp_packet* p, uint8_t kind) {
  memset(p, 0, sizeof *p);
  p->cmd = KP_EVENT_CMD;
  p->seq = KP_EVENT_SEQ;
  p->len = 1;
  p->payload[0] = kind;
}

/* Appends all the bytes or none; on failure the packet is unchanged. The other put functions for
   numbers go through here and share this rule. A count of 0 succeeds without looking at the
   pointer. */
int kp_put_bytes(kp_packet* p, const void* bytes, size_t count) {
  /* The first test keeps the subtraction from going negative, which would turn into a huge size_t
     and let the copy through. */
  if (p->len > KP_PAYLOAD_MAX || count > (size_t)(KP_PAYLOAD_MAX - p->len)) return 0;
  if (count) memcpy(p->payload + p->len, bytes, count);
  p->len = (uint8_t)(p->len + count);
  return 1;
}

int kp_put_u8(kp_packet* p, uint8_t v) {
  return kp_put_bytes(p, &v, 1);
}

/* The low byte goes first whatever the processor's byte order: 0x1234 is stored as 0x34, 0x12. */
int kp_put_u16(kp_packet* p, uint16_t v) {
  uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
  return kp_put_bytes(p, b, 2);
}

int kp_put_u32(kp_packet* p, uint32_t v) {
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  return kp_put_bytes(p, b, 4);
}

/* Always takes up exactly width bytes. Shorter text is filled with zeros, and longer text is cut;
   text that fills the field has no terminator, so a reader must go by the width. The text must not
   be null. */
int kp_put_fixed_str(kp_packet* p, const char* text, size_t width) {
  if (p->len > KP_PAYLOAD_MAX || width > (size_t)(KP_PAYLOAD_MAX - p->len)) return 0;
  size_t n = strlen(text);
  if (n > width) n = width;
  memset(p->payload + p->len, 0, width);
  memcpy(p->payload + p->len, text, n);
  p->len = (uint8_t)(p->len + width);
  return 1;
}

int kp_get_u16(const kp_packet* p, size_t offset, uint16_t* out) {
  /* The limit is the packet's length, not the size of the payload array, so bytes the sender did
     not include are refused. */
  if (offset + 2 > p->len) return 0;
  *out = (uint16_t)(p->payload[offset] | (p->payload[offset + 1] << 8));
  return 1;
}

int kp_get_u32(const kp_packet* p, size_t offset, uint32_t* out) {
  if (offset + 4 > p->len) return 0;
  const uint8_t* b = p->payload + offset;
  *out = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
  return 1;
}

/* Works on the raw register; the callers invert it before and after. The yield counter starts
   again with each call, so 10000 bytes yield twice, at 4096 and 8192, and pieces shorter than 4096
   never do. */
static uint32_t crc_run(uint32_t c, const uint8_t* b, size_t count) {
  size_t since_yield = 0;
  for (size_t i = 0; i < count; i++) {
    c = crc_table[(c ^ b[i]) & 0xFFu] ^ (c >> 8);
    if (++since_yield == YIELD_EVERY) {
      since_yield = 0;
      if (yield_hook) yield_hook();
    }
  }
  return c;
}

uint32_t kp_crc32(const void* bytes, size_t count) {
  /* The accelerator's value is returned as it is, so it must be the finished CRC that the table
     would give, final inversion included. */
  if (crc_accel && count >= ACCEL_MIN) return crc_accel((const uint8_t*)bytes, count);
  if (count == 0) return 0;
  return crc_run(0xFFFFFFFFu, (const uint8_t*)bytes, count) ^ 0xFFFFFFFFu;
}

/* Continues a CRC over data that arrives in pieces. Start with 0 and pass each result to the next
   call; the first XOR undoes the previous final inversion. Pieces given in order yield the same
   value as kp_crc32 over the whole, and the accelerator is not used. */
uint32_t kp_crc32_update(uint32_t crc, const void* bytes, size_t count) {
  if (count == 0) return crc;
  return crc_run(crc ^ 0xFFFFFFFFu, (const uint8_t*)bytes, count) ^ 0xFFFFFFFFu;
}

void kp_set_long_work_yield(kp_yield_fn fn) {
  yield_hook = fn;
}

void kp_set_crc32_accel(kp_crc32_accel_fn fn) {
  crc_accel = fn;
}
