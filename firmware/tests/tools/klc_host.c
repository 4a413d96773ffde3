/* Test-only: the unit's light-code compiler and stack machine behind a line
 * protocol, so the page's copy can be compared with it.
 *   C <hex bytes of the text>   -> "OK <ops as hex> <constants>" or "ERR <position>"
 *   R x y r a u v t i           -> "V <value>" from the last compiled program
 *   A x y                       -> "P <radius> <angle>"
 *   S                           -> "S <sine table>" (klc_sin at whole steps)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "klc.h"

static char line[8192];

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int main(void) {
  klc_program program;
  memset(&program, 0, sizeof program);
  while (fgets(line, sizeof line, stdin)) {
    size_t n = strcspn(line, "\r\n");
    line[n] = '\0';
    if (line[0] == 'C') {
      char text[1024];
      size_t k = 0;
      const char* p = line + 1;
      while (*p == ' ') p++;
      while (p[0] && p[1] && k + 1 < sizeof text) {
        int hi = hex_value(p[0]), lo = hex_value(p[1]);
        if (hi < 0 || lo < 0) break;
        text[k++] = (char)(hi * 16 + lo);
        p += 2;
      }
      text[k] = '\0';
      int16_t at = -1;
      if (klc_compile(text, &program, &at)) {
        printf("OK ");
        for (int i = 0; i < program.length; i++) printf("%02X", program.ops[i]);
        for (int i = 0; i < program.constants_used; i++) printf(" %ld", (long)program.constants[i]);
        printf("\n");
      } else {
        printf("ERR %d\n", at);
      }
    } else if (line[0] == 'R') {
      long v[8] = {0};
      if (sscanf(line + 1, "%ld %ld %ld %ld %ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                 &v[7]) != 8) {
        printf("BAD\n");
        continue;
      }
      klc_inputs in = {(int32_t)v[0], (int32_t)v[1], (int32_t)v[2], (int32_t)v[3],
                       (int32_t)v[4], (int32_t)v[5], (int32_t)v[6], (int32_t)v[7]};
      printf("V %ld\n", (long)klc_run(&program, &in));
    } else if (line[0] == 'A') {
      long x = 0, y = 0;
      if (sscanf(line + 1, "%ld %ld", &x, &y) != 2) {
        printf("BAD\n");
        continue;
      }
      uint64_t sq = (uint64_t)((int64_t)x * x) + (uint64_t)((int64_t)y * y);
      printf("P %ld %ld\n", (long)klc_isqrt64(sq), (long)klc_angle((int32_t)x, (int32_t)y));
    } else if (line[0] == 'S') {
      printf("S");
      for (int k = 0; k < 256; k++) printf(" %ld", (long)klc_sin(k << 8));
      printf("\n");
    } else if (line[0]) {
      printf("BAD\n");
    }
  }
  return 0;
}
