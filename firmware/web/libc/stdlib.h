/* Memory for the texts the page passes in; the firmware core itself allocates nothing. */
#ifndef KW_STDLIB_H
#define KW_STDLIB_H

#include <stddef.h>

void* malloc(size_t size);
void free(void* p);

#endif
