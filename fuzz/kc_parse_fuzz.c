/* Feeds arbitrary text to the unit's configuration reader, then to the two
 * patchers as if it were the stored document. */
#include <stddef.h>
#include <stdint.h>

#include "kc_config.h"
#include "kc_parse.h"
#include "kc_write.h"

static kc_reader reader;
static kc_config model;
static kc_report report;
static char out[256 * 1024];

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = (const char*)data;
  kc_parse(&reader, text, size, &model, &report, 0);
  kc_patch_calibration(text, size, out, sizeof out, &model);
  kc_patch_int(text, size, out, sizeof out, "led", "brightness", 40);
  return 0;
}
