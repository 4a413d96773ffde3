#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim.h"

static uint8_t image[SIM_FLASH_SIZE];
static int img = -1;
static ks_flash flash;

static int write_at(uint32_t offset, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(img, image + offset + done, n - done, (off_t)(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += (size_t)w;
  }
  return 1;
}

static int read_all(void) {
  size_t done = 0;
  while (done < SIM_FLASH_SIZE) {
    ssize_t r = pread(img, image + done, SIM_FLASH_SIZE - done, (off_t)done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    done += (size_t)r;
  }
  return 1;
}

/* A blank image is made only for a missing or empty file: any other file at a
 * mistyped path is left as it is. */
const ks_flash* flash_file_open(const char* path) {
  img = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (img < 0) return NULL;
  struct stat st;
  if (fstat(img, &st) != 0 || !S_ISREG(st.st_mode)) goto unusable;
  if (st.st_size == SIM_FLASH_SIZE) {
    if (!read_all()) goto unusable;
  } else if (st.st_size == 0) {
    memset(image, 0xFF, sizeof image);
    if (!write_at(0, SIM_FLASH_SIZE)) goto unusable;
  } else {
    goto unusable;
  }
  flash.base = image;
  flash.erase = ff_erase;
  flash.program = ff_program;
  flash.user = NULL;
  return &flash;
unusable:
  close(img);
  img = -1;
  return NULL;
}

void flash_file_close(void) {
  if (img >= 0) close(img);
  img = -1;
}

int ff_erase(void* user, uint32_t offset) {
  (void)user;
  if (offset % KS_SECTOR_SIZE || offset > SIM_FLASH_SIZE - KS_SECTOR_SIZE) return 0;
  memset(image + offset, 0xFF, KS_SECTOR_SIZE);
  return img >= 0 && write_at(offset, KS_SECTOR_SIZE);
}

int ff_program(void* user, uint32_t offset, const uint8_t page[KS_PAGE_SIZE]) {
  (void)user;
  if (offset % KS_PAGE_SIZE || offset > SIM_FLASH_SIZE - KS_PAGE_SIZE) return 0;
  /* Programming can only clear bits, as on real flash. */
  for (uint32_t i = 0; i < KS_PAGE_SIZE; i++) image[offset + i] &= page[i];
  return img >= 0 && write_at(offset, KS_PAGE_SIZE);
}
