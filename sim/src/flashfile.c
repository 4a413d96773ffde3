#include "flashfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int write_at(sim_flash_file* f, uint32_t offset, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(f->fd, f->image + offset + done, n - done, (off_t)(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += (size_t)w;
  }
  return 1;
}

static int read_all(sim_flash_file* f) {
  size_t done = 0;
  while (done < SIM_FLASH_SIZE) {
    ssize_t r = pread(f->fd, f->image + done, SIM_FLASH_SIZE - done, (off_t)done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    done += (size_t)r;
  }
  return 1;
}

static int ff_erase(void* user, uint32_t offset) {
  sim_flash_file* f = (sim_flash_file*)user;
  if (offset % KS_SECTOR_SIZE || offset > SIM_FLASH_SIZE - KS_SECTOR_SIZE) return 0;
  memset(f->image + offset, 0xFF, KS_SECTOR_SIZE);
  return f->fd >= 0 && write_at(f, offset, KS_SECTOR_SIZE);
}

static int ff_program(void* user, uint32_t offset, const uint8_t page[KS_PAGE_SIZE]) {
  sim_flash_file* f = (sim_flash_file*)user;
  if (offset % KS_PAGE_SIZE || offset > SIM_FLASH_SIZE - KS_PAGE_SIZE) return 0;
  /* Programming can only clear bits, as on real flash. */
  for (uint32_t i = 0; i < KS_PAGE_SIZE; i++) f->image[offset + i] &= page[i];
  return f->fd >= 0 && write_at(f, offset, KS_PAGE_SIZE);
}

/* A blank image is made only for a missing or empty file: any other file at a
 * mistyped path is left as it is. */
const ks_flash* flash_file_open(sim_flash_file* f, const char* path) {
  f->fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (f->fd < 0) return NULL;
  struct stat st;
  if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) goto unusable;
  if (st.st_size == SIM_FLASH_SIZE) {
    if (!read_all(f)) goto unusable;
  } else if (st.st_size == 0) {
    memset(f->image, 0xFF, sizeof f->image);
    if (!write_at(f, 0, SIM_FLASH_SIZE)) goto unusable;
  } else {
    goto unusable;
  }
  f->flash.base = f->image;
  f->flash.erase = ff_erase;
  f->flash.program = ff_program;
  f->flash.user = f;
  return &f->flash;
unusable:
  flash_file_close(f);
  return NULL;
}

void flash_file_close(sim_flash_file* f) {
  if (f->fd >= 0) close(f->fd);
  f->fd = -1;
}
