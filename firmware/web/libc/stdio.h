/* Formatting into a buffer only: the freestanding browser build has no streams. */
#ifndef KW_STDIO_H
#define KW_STDIO_H

#include <stdarg.h>
#include <stddef.h>

int snprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buf, size_t size, const char* format, va_list ap);

#endif
