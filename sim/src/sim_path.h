/* File names built from a folder, a name and an extension. */
#ifndef KORVEN_SIM_PATH_H
#define KORVEN_SIM_PATH_H

#include <stddef.h>
#include <stdio.h>

#define SIM_PATH_MAX 512

/* dir "/" name ext into out; 0 when it does not fit, so no shortened name is ever used. */
static inline int sim_path_join(char* out, size_t size, const char* dir, const char* name, const char* ext) {
  int n = snprintf(out, size, "%s/%s%s", dir, name, ext);
  return n >= 0 && (size_t)n < size;
}

#endif
