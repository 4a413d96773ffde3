/* The configuration flash as an image file: the three journal slots, kept in memory and written
 * through to the file at every erase and program. */
#ifndef KORVEN_SIM_FLASHFILE_H
#define KORVEN_SIM_FLASHFILE_H

#include <stdint.h>

#include "ks_slots.h"

#define SIM_FLASH_SIZE KS_FLASH_SIZE

typedef struct sim_flash_file {
  int fd; /* -1 while no file is open */
  ks_flash flash;
  uint8_t image[SIM_FLASH_SIZE];
} sim_flash_file;

/* The flash over the file (a blank image for a missing or empty one); null when it is unusable. */
const ks_flash* flash_file_open(sim_flash_file* f, const char* path);
void flash_file_close(sim_flash_file* f);

#endif
