/*
 * Stamps log lines with the virtual clock and flushes each one, and turns bytes into hex text and
 * back for the lines that carry them.
 */
#include "log.h"

#include <stdarg.h>
#include <stdlib.h>

void logline(const sim_clock* clock, const char* fmt, ...) {
  FILE* out = clock->log ? clock->log : stdout;
  fprintf(out, "t=%u ", clock->now);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(out, fmt, ap);
  va_end(ap);
  fputc('\n', out);
  fflush(out);
}

char* hex_bytes(char* out, const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  char* p = out;
  for (size_t i = 0; i < n; i++) {
    if (i) *p++ = ' ';
    *p++ = digits[bytes[i] >> 4];
    *p++ = digits[bytes[i] & 15];
  }
  *p = 0;
  return out;
}

int hex_scan(const char* s, uint8_t* out, size_t max, size_t* n) {
  *n = 0;
  for (;;) {
    while (*s == ' ' || *s == '\t') s++;
    if (!*s) return 1;
    char* end;
    unsigned long v = strtoul(s, &end, 16);
    if (end == s || v > 0xFF || (*end && *end != ' ' && *end != '\t')) return 0;
    /* Bytes past max are still checked but dropped, so a return of 1 with *n equal to max can mean
       that more were given. */
    if (*n < max) out[(*n)++] = (uint8_t)v;
    s = end;
  }
}
