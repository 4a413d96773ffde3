/* The unit's TOML subset reader: comments, [tables], [[arrays of tables]] and
 * key = value lines with decimal integers, booleans and single-line strings.
 * It builds nothing; headers and keys go to the caller's callbacks in order. */
#ifndef KT_TOML_H
#define KT_TOML_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KT_PATH_MAX 63    /* bytes of a key or table path, without terminator */
#define KT_STRING_MAX 128 /* bytes of a decoded string value */
#define KT_DIGITS_MAX 18

typedef enum kt_kind { KT_INTEGER = 0, KT_BOOLEAN = 1, KT_STRING = 2 } kt_kind;

typedef struct kt_value {
  kt_kind kind;
  int64_t integer; /* booleans: 1 or 0; strings: 0 */
  char text[KT_STRING_MAX + 1];
  uint16_t length;
} kt_value;

typedef struct kt_error {
  uint16_t line;
  const char* message; /* null while no fault was found */
} kt_error;

typedef struct kt_ops {
  bool (*table)(void* context, const char* path, bool is_array, uint16_t line);
  bool (*key)(void* context, const char* table, const char* name, const kt_value* value, uint16_t line);
} kt_ops;

/* True when the whole buffer was read; false at the first fault, which the
 * error record (if given) then holds. */
bool kt_parse(const char* text, size_t length, const kt_ops* ops, void* context, kt_error* error);

#ifdef __cplusplus
}
#endif

#endif
