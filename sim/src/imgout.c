#include "imgout.h"

#include <stdio.h>
#include <string.h>

#include "kp_packet.h"

#define ROW_BYTES 16
#define ROWS 64

/* Row y, byte x / 8, pixel x in bit 7 - (x mod 8). */
static void pack_row(const uint8_t* frame, int y, uint8_t out[ROW_BYTES]) {
  memset(out, 0, ROW_BYTES);
  for (int x = 0; x < 128; x++)
    if (frame[(y / 8) * 128 + x] & (1u << (y & 7))) out[x / 8] |= (uint8_t)(0x80u >> (x % 8));
}

static int finish(FILE* f, int ok) {
  if (fclose(f) != 0) ok = 0;
  return ok;
}

int imgout_pbm(const char* path, const uint8_t* frame) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fputs("P4\n128 64\n", f) >= 0;
  for (int y = 0; y < ROWS && ok; y++) {
    uint8_t row[ROW_BYTES];
    pack_row(frame, y, row);
    ok = fwrite(row, 1, ROW_BYTES, f) == ROW_BYTES;
  }
  return finish(f, ok);
}

static void be32(uint8_t* b, uint32_t v) {
  b[0] = (uint8_t)(v >> 24);
  b[1] = (uint8_t)(v >> 16);
  b[2] = (uint8_t)(v >> 8);
  b[3] = (uint8_t)v;
}

static int put_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t n) {
  uint8_t b[4];
  be32(b, n);
  if (fwrite(b, 1, 4, f) != 4 || fwrite(type, 1, 4, f) != 4) return 0;
  if (n && fwrite(data, 1, n, f) != n) return 0;
  be32(b, kp_crc32_update(kp_crc32(type, 4), data, n));
  return fwrite(b, 1, 4, f) == 4;
}

#define RAW_BYTES (ROWS * (1 + ROW_BYTES))
#define ZLIB_BYTES (2 + 5 + RAW_BYTES + 4)

/* A 1-bit greyscale PNG whose zlib stream is one stored block: no compressor needed. */
int imgout_png(const char* path, const uint8_t* frame) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t z[ZLIB_BYTES];
  uint8_t* raw = z + 7;
  z[0] = 0x78;
  z[1] = 0x01;
  z[2] = 0x01;
  z[3] = RAW_BYTES & 0xFF;
  z[4] = RAW_BYTES >> 8;
  z[5] = (uint8_t) ~(RAW_BYTES & 0xFF);
  z[6] = (uint8_t) ~(RAW_BYTES >> 8);
  for (int y = 0; y < ROWS; y++) {
    raw[y * (1 + ROW_BYTES)] = 0;
    pack_row(frame, y, raw + y * (1 + ROW_BYTES) + 1);
  }
  uint32_t a = 1, b = 0;
  for (int i = 0; i < RAW_BYTES; i++) {
    a = (a + raw[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  be32(z + 7 + RAW_BYTES, (b << 16) | a);

  uint8_t ihdr[13] = {0};
  be32(ihdr, 128);
  be32(ihdr + 4, 64);
  ihdr[8] = 1; /* bit depth; colour type, compression, filter and interlace stay 0 */

  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fwrite(signature, 1, 8, f) == 8 && put_chunk(f, "IHDR", ihdr, 13) &&
           put_chunk(f, "IDAT", z, ZLIB_BYTES) && put_chunk(f, "IEND", NULL, 0);
  return finish(f, ok);
}
