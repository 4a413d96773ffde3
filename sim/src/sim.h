/* korven-sim: the harness's process-wide state and the services its parts share. */
#ifndef KORVEN_SIM_H
#define KORVEN_SIM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ks_slots.h"

#define SIM_DEFAULT_SERIAL "SIM0000000000001"
#define SIM_PATH_MAX 512

/* Virtual milliseconds since start: the firmware's now. */
extern uint32_t vnow;
extern FILE* log_out;
extern int jitter;
extern int shipping_image;
extern char oled_dir[SIM_PATH_MAX];
extern char scenario_dir[SIM_PATH_MAX];

/* Log lines start with the virtual millisecond and are flushed at once. */
void logline(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Bytes as upper-case hex pairs separated by blanks; out needs 3 * n + 1 bytes. */
char* hex_bytes(char* out, const uint8_t* bytes, size_t n);

/* Flash image file. */
#define SIM_FLASH_SIZE KS_FLASH_SIZE
const ks_flash* flash_file_open(const char* path);
void flash_file_close(void);
int ff_erase(void* user, uint32_t offset);
int ff_program(void* user, uint32_t offset, const uint8_t page[KS_PAGE_SIZE]);

/* OLED pictures: 1,024 bytes, 8 pages of 128 columns, bit (y & 7) of byte (y / 8) * 128 + x. */
#define SIM_OLED_BYTES 1024
#define SIM_LED_BYTES 72
int imgout_pbm(const char* path, const uint8_t* frame);
int imgout_png(const char* path, const uint8_t* frame);

/* One virtual millisecond. */
void step_ms(void);
/* The one generator behind the jitter and the ADC noise. */
uint32_t sim_lcg_next(void);

/* Socket server. */
enum { MSG_REPORT = 1, MSG_REPLY = 2, MSG_MIDI = 3, MSG_CONSOLE = 4, MSG_OLED = 6, MSG_LEDS = 7 };
int serve_listen(const char* host, int port, const char* unix_path);
/* The parent is noted first thing, before it has a chance to go away. */
void serve_note_parent(void);
void serve_run(int exit_with_parent);
int have_client(void);
/* Queues a message for the client; for pictures a full queue asks for a resend instead. */
void send_picture(uint8_t type, const uint8_t* body, size_t n);
void drain(void);
extern int watch_events;
extern uint32_t led_watch;
void led_watch_baseline(void);
void sim_note_contrast(unsigned contrast);

/* Console and scenario verbs. */
void process_control(const char* line);

/* Orderly end: closes the flash file. */
void sim_exit(int code) __attribute__((noreturn));

#endif
