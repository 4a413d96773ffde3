/* Keystrokes, macros and typed text for the unit's USB boot keyboard: the
 * languages the configuration reader checks and the reports they turn into. */
#ifndef KH_KEYBOARD_H
#define KH_KEYBOARD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KH_CTRL 0x01
#define KH_SHIFT 0x02
#define KH_ALT 0x04
#define KH_GUI 0x08

#define KH_MACRO_MAX 128

enum { KH_STEP_END = 0, KH_STEP_REPORT = 1, KH_STEP_WAIT = 2 };

bool kh_keystroke_parse(const char* text, uint8_t* modifiers, uint8_t* usage);
bool kh_char_to_usage_in(char c, uint8_t layout, uint8_t* modifiers, uint8_t* usage);
bool kh_char_to_usage(char c, uint8_t* modifiers, uint8_t* usage);
bool kh_macro_check(const char* text, size_t length);
/* One step of a macro from *position: KH_STEP_END, a report to send, or a wait of *wait ms. */
int kh_macro_step_in(const char* text, size_t length, uint8_t layout, size_t* position, uint8_t report[8],
                     uint16_t* wait);
int kh_macro_step(const char* text, size_t length, size_t* position, uint8_t report[8], uint16_t* wait);
void kh_report(uint8_t modifiers, uint8_t usage, uint8_t report[8]);

#ifdef __cplusplus
}
#endif

#endif
