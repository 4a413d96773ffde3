/* The unit's reader of config.toml: fills a kc_config over the factory values
 * and reports rule-coded findings (E: refuse the document, W: warnings). */
#ifndef KC_PARSE_H
#define KC_PARSE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kc_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KC_REPORT_MAX 8
#define KC_FINDING_PATH 48

typedef struct kc_finding {
  char code[4];    /* "E04" */
  uint16_t line;   /* 0: about the whole document */
  char path[KC_FINDING_PATH];
} kc_finding;

typedef struct kc_report {
  kc_finding errors[KC_REPORT_MAX];
  kc_finding warnings[KC_REPORT_MAX];
  uint8_t error_count;
  uint8_t warning_count;
  uint16_t error_total; /* every error, also those past the eighth */
} kc_report;

/* True when the document has no error. config always ends up complete;
 * adc_max 0 means 4095. Not reentrant. */
bool kc_parse(const char* text, size_t length, kc_config* config, kc_report* report, uint16_t adc_max);

/* Called after every eighth table header, counted across parses. */
void kc_set_parse_yield(void (*hook)(void* user), void* user);

#ifdef __cplusplus
}
#endif

#endif
