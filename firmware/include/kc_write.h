/* Writers of config.toml text: the factory document, and patchers that copy a
 * stored document with new calibration tables or single settings changed.
 * All stream through a sink, so the text can go straight into flash. */
#ifndef KC_WRITE_H
#define KC_WRITE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kc_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kc_sink {
  bool (*put)(void* user, const void* bytes, size_t length); /* false: cannot take them */
  void* user;
  uint64_t total; /* bytes taken so far */
  uint8_t* buf;   /* buffer sinks only */
  size_t cap;
} kc_sink;

typedef enum kc_patch_kind { KC_PATCH_INTEGER = 0, KC_PATCH_BOOLEAN = 1 } kc_patch_kind;

typedef struct kc_patch_item {
  const char* table; /* "device", "led" ... */
  const char* key;
  int64_t value;
  kc_patch_kind kind;
} kc_patch_item;

#define KC_PATCH_MAX_ITEMS 8

void kc_buf_sink(kc_sink* sink, void* buf, size_t cap);
bool kc_sink_put(kc_sink* sink, const void* bytes, size_t length);

bool kc_write_factory_to(kc_sink* sink);
/* keep (may be null): its USB name and valid calibration records are kept. */
bool kc_write_factory_keep_to(kc_sink* sink, const kc_config* keep);
/* Length written, 0 when the text does not fit. */
size_t kc_write_factory_text(char* buf, size_t cap);

bool kc_patch_calibration_to(const char* text, size_t length, kc_sink* sink, const kc_config* config);
size_t kc_patch_calibration(const char* text, size_t length, char* buf, size_t cap, const kc_config* config);

/* Replaces or adds keys of plain tables; at most 8 items, none at the root. */
bool kc_patch_ints_to(const char* text, size_t length, kc_sink* sink, const kc_patch_item* items, size_t count);
size_t kc_patch_int(const char* text, size_t length, char* buf, size_t cap, const char* table, const char* key,
                    int64_t value);

#ifdef __cplusplus
}
#endif

#endif
