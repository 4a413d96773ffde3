/* Log lines, and bytes as the text of log and console lines. */
#ifndef KORVEN_SIM_LOG_H
#define KORVEN_SIM_LOG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The harness's clock and the log its lines go to. */
typedef struct sim_clock {
  /* Virtual milliseconds since start: the firmware's now. */
  uint32_t now;
  FILE* log;
} sim_clock;

/* Log lines start with the virtual millisecond and are flushed at once (standard output without a log). */
void logline(const sim_clock* clock, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Bytes as upper-case hex pairs separated by blanks; out needs 3 * n + 1 bytes. */
char* hex_bytes(char* out, const uint8_t* bytes, size_t n);
/* Hexadecimal bytes separated by blanks or tabs, at most max of them kept; 0 on anything else. */
int hex_scan(const char* s, uint8_t* out, size_t max, size_t* n);

#endif
