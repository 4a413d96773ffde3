#include <stdarg.h>

#include "sim.h"

FILE* log_out;

void logline(const char* fmt, ...) {
  FILE* out = log_out ? log_out : stdout;
  fprintf(out, "t=%u ", vnow);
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
