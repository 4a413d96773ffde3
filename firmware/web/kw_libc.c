/* The C library functions the firmware core and the export layer use, for a freestanding wasm32 build:
 * string functions (copies and fills become bulk-memory instructions), formatting of %d %u %x %c %s with
 * widths, precisions and the l/ll/z sizes, and malloc/free over the memory above the module's data. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Needs the bulk-memory instruction: without it the builtin would become a call to memcpy, which
   is this function. */
void* memcpy(void* dst, const void* src, size_t n) {
  __builtin_memcpy(dst, src, n);
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  __builtin_memmove(dst, src, n);
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  __builtin_memset(dst, c, n);
  return dst;
}

/* Bytes compare as unsigned, so 0x80 ranks above 0x7F. */
int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = a;
  const unsigned char* y = b;
  for (size_t i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void* memchr(const void* s, int c, size_t n) {
  const unsigned char* p = s;
  for (size_t i = 0; i < n; i++)
    if (p[i] == (unsigned char)c) return (void*)(p + i);
  return NULL;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n; n--, a++, b++) {
    if (*a != *b) return (unsigned char)*a - (unsigned char)*b;
    if (!*a) return 0;
  }
  return 0;
}

char* strcpy(char* dst, const char* src) {
  char* d = dst;
  while ((*d++ = *src++)) {
  }
  return dst;
}

/* The match is tested before the end, so searching for 0 finds the terminator itself. */
char* strchr(const char* s, int c) {
  for (;; s++) {
    if (*s == (char)c) return (char*)s;
    if (!*s) return NULL;
  }
}

char* strrchr(const char* s, int c) {
  const char* found = NULL;
  for (;; s++) {
    if (*s == (char)c) found = s;
    if (!*s) return (char*)found;
  }
}

typedef struct out {
  char* buf;
  size_t size;
  size_t n;
} out;

/* One byte stays reserved for the terminator, while n also counts characters that no longer fit.
   With size 0 nothing is stored, so buf may then be null. */
static void put(out* o, char c) {
  if (o->n + 1 < o->size) o->buf[o->n] = c;
  o->n++;
}

/* Digits are collected lowest first and written backwards. Blanks go before the sign but zeros
   after it: -42 with width 6 and zero set has length 3, so three zeros follow the sign and give
   -00042. left overrides zero. */
static void put_number(out* o, unsigned long long v, int negative, unsigned base, int width, int zero,
                       int left) {
  /* A 64-bit value has at most 20 decimal digits. */
  char digits[24];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  int length = count + (negative ? 1 : 0);
  if (!left && !zero)
    for (; width > length; width--) put(o, ' ');
  if (negative) put(o, '-');
  if (!left && zero)
    for (; width > length; width--) put(o, '0');
  while (count) put(o, digits[--count]);
  for (; left && width > length; width--) put(o, ' ');
}

int vsnprintf(char* buf, size_t size, const char* f, va_list ap) {
  out o = {buf, size, 0};
  for (; *f; f++) {
    if (*f != '%') {
      put(&o, *f);
      continue;
    }
    f++;
    int left = 0, zero = 0, width = 0, precision = -1, longs = 0, size_t_arg = 0;
    for (;; f++) {
      if (*f == '-')
        left = 1;
      else if (*f == '0')
        zero = 1;
      else
        break;
    }
    if (*f == '*') {
      width = va_arg(ap, int);
      f++;
    } else {
      while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      f++;
      precision = 0;
      if (*f == '*') {
        precision = va_arg(ap, int);
        f++;
      } else {
        while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
      }
    }
    for (; *f == 'l'; f++) longs++;
    if (*f == 'z') size_t_arg = 1, f++;
    if (*f == 'h') {
      while (*f == 'h') f++;
    }
    switch (*f) {
      case 'd':
      case 'i': {
        /* Only one arm runs, so exactly one argument is taken, and with its own type, since va_arg
           steps by that type's size. */
        long long v = size_t_arg   ? (long long)va_arg(ap, size_t)
                      : longs >= 2 ? va_arg(ap, long long)
                      : longs == 1 ? va_arg(ap, long)
                                   : va_arg(ap, int);
        /* Negating as unsigned keeps the smallest long long from overflowing: -5 becomes 0 - (2^64
           - 5) = 5. */
        put_number(&o, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, v < 0, 10, width, zero,
                   left);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long v = size_t_arg   ? va_arg(ap, size_t)
                               : longs >= 2 ? va_arg(ap, unsigned long long)
                               : longs == 1 ? va_arg(ap, unsigned long)
                                            : va_arg(ap, unsigned);
        put_number(&o, v, 0, *f == 'u' ? 10 : 16, width, zero, left);
        break;
      }
      case 'c':
        put(&o, (char)va_arg(ap, int));
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        size_t n = 0;
        while (s[n] && (precision < 0 || n < (size_t)precision)) n++;
        int pad = width > (int)n ? width - (int)n : 0;
        if (!left)
          for (; pad; pad--) put(&o, ' ');
        for (size_t i = 0; i < n; i++) put(&o, s[i]);
        for (; pad; pad--) put(&o, ' ');
        break;
      }
      case '%':
        put(&o, '%');
        break;
      default:
        /* For a % at the very end, stepping back lets the loop's f++ land on the terminator
           instead of past it. */
        if (!*f) f--;
        break;
    }
  }
  /* A cut text is terminated in the last byte, e.g. index 7 for size 8. The return value is the
     full length, so a result of size or more means the text was cut. */
  if (size) buf[o.n < size ? o.n : size - 1] = 0;
  return (int)o.n;
}

int snprintf(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

/* First-fit blocks with a size header, merged with free neighbours; the memory is fixed, so running
 * out calls the host's growth hook, which ends the run. */
extern unsigned char __heap_base;
void kw_heap_grow(size_t bytes) __attribute__((import_module("env"), import_name("kw_heap_grow")));

/* Blocks lie end to end from first to heap_end, so size also leads to the next header. */
typedef struct block {
  size_t size; /* bytes after the header */
  size_t free;
} block;

#define KW_ALIGN 16u
/* Two 4-byte fields round up to 16, which keeps the memory after each header aligned to 16. */
#define KW_HEADER ((sizeof(block) + KW_ALIGN - 1) & ~(size_t)(KW_ALIGN - 1))

static block* first;
static unsigned char* heap_end;

static block* next_of(block* b) {
  return (block*)((unsigned char*)b + KW_HEADER + b->size);
}

/* Runs on the first malloc and makes one free block of everything from the aligned __heap_base to
   the end of memory, which is counted in 64 KiB pages. */
static void heap_start(void) {
  uintptr_t start = ((uintptr_t)&__heap_base + KW_ALIGN - 1) & ~(uintptr_t)(KW_ALIGN - 1);
  heap_end = (unsigned char*)(__builtin_wasm_memory_size(0) * 65536u);
  first = (block*)start;
  first->size = (size_t)(heap_end - (unsigned char*)start) - KW_HEADER;
  first->free = 1;
}

void* malloc(size_t size) {
  if (!first) heap_start();
  size = (size + KW_ALIGN - 1) & ~(size_t)(KW_ALIGN - 1);
  if (size == 0) size = KW_ALIGN;
  /* free() only marks a block, so merging happens on this walk: a free block absorbs the free ones
     right behind it before its size is judged. */
  for (block* b = first; (unsigned char*)b < heap_end; b = next_of(b)) {
    if (!b->free) continue;
    while ((unsigned char*)next_of(b) < heap_end && next_of(b)->free) b->size += KW_HEADER + next_of(b)->size;
    if (b->size < size) continue;
    /* Splits only when the rest can hold a header and 16 bytes. Asking 32 of a 64-byte block
       leaves 64 - 32 - 16 = 16; asking 48 hands out the whole block. */
    if (b->size >= size + KW_HEADER + KW_ALIGN) {
      block* rest = (block*)((unsigned char*)b + KW_HEADER + size);
      rest->size = b->size - size - KW_HEADER;
      rest->free = 1;
      b->size = size;
    }
    b->free = 0;
    return (unsigned char*)b + KW_HEADER;
  }
  kw_heap_grow(size);
  return NULL;
}

/* p must be a pointer that malloc returned, as the header is looked up right in front of it. Null
   is ignored. */
void free(void* p) {
  if (p) ((block*)((unsigned char*)p - KW_HEADER))->free = 1;
}
