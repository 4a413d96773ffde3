/* OLED pictures as image files. A frame is 1,024 bytes, 8 pages of 128 columns: pixel (x, y) is
 * bit (y & 7) of byte (y / 8) * 128 + x. Both return 0 when the file could not be written. */
#ifndef KORVEN_SIM_IMGOUT_H
#define KORVEN_SIM_IMGOUT_H

#include <stdint.h>

int imgout_pbm(const char* path, const uint8_t* frame);
int imgout_png(const char* path, const uint8_t* frame);

#endif
