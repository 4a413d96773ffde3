/* The on-unit menu behind the OLED and the two buttons: start and home screens,
 * the gauge of the last moved control, messages and status lines, the shift map,
 * the menu items and their screens, the question and update screens, and the
 * games. The engine feeds it debounced button edges and the time, carries out
 * the actions it answers and asks it to draw. */
#ifndef KMENU_H
#define KMENU_H

#include <stdbool.h>
#include <stdint.h>

#include "kc_config.h"
#include "kg_games.h"
#include "ko_oled.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KMENU_START = 0,
  KMENU_HOME = 1,
  KMENU_LIST = 2,
  KMENU_LED_LEVEL = 3,
  KMENU_MIDI_CH = 4,
  KMENU_CALIBRATE = 5,
  KMENU_INFO = 6,
  KMENU_RESET = 7,
  KMENU_RESET_DONE = 8,
  KMENU_GAMES = 9,
  KMENU_GAME = 10,
  KMENU_SHOWCASE = 11
};

/* Actions the menu answers; the engine carries them out. */
enum {
  KMENU_NONE = 0,
  KMENU_SELECT_PRESET = 1,
  KMENU_STORE_LEVEL = 2,
  KMENU_STORE_CHANNEL = 3,
  KMENU_CAL_START = 4,
  KMENU_CAL_STEP = 5,
  KMENU_CAL_QUIT = 6,
  KMENU_FACTORY_RESET = 7,
  KMENU_RESTART = 8,
  KMENU_PANIC = 9,
  KMENU_STORE_SHOWCASE = 10,
  KMENU_PREVIEW_LEVEL = 11,
  KMENU_PREVIEW_SHOWCASE = 12
};

enum { KMENU_GAUGE_FADER = 0, KMENU_GAUGE_KNOB = 1, KMENU_GAUGE_KEY = 2, KMENU_GAUGE_OTHER = 3 };

#define KMENU_ITEMS 8
#define KMENU_TEXT 21
#define KMENU_MOVERS 32

typedef struct kmenu_action {
  uint8_t code;
  uint32_t value;
} kmenu_action;

/* What a moved control sent: kind, index (0-based), message letter 'N', 'C', 'B' or '-'. */
typedef struct kmenu_gauge {
  uint8_t kind, index;
  char letter;
  uint8_t number, channel;
  uint16_t value, full;
} kmenu_gauge;

/* What the engine tells the menu before every tick and render. */
typedef struct kmenu_live {
  uint8_t preset;
  uint8_t level;
  uint8_t channel;
  uint8_t showcase;
  uint8_t shift_preset; /* the held shift key's target; 0 none */
  uint32_t shift_held;  /* the held shift keys */
  uint32_t shift_keys;  /* the keys of their layer */
  uint8_t shift_faders, shift_pots;
  char version[12];
  char serial[17];
  char usb_name[25];
  uint8_t hw_revision; /* 0 prototype */
  uint8_t keyboard;
  uint8_t calibrating;
  uint8_t cal_count;
  uint16_t cal[4];
} kmenu_live;

typedef struct kmenu {
  uint8_t state, item;
  uint8_t channel, cal_step, info_page;
  uint32_t start_end;
  uint32_t last_activity;
  uint16_t cal_seen[4];
  uint8_t level_seen;
  uint32_t dot_until;
  kmenu_gauge gauge;
  uint32_t gauge_until, gauge_changed;
  uint32_t moved[KMENU_MOVERS]; /* last move per control; 0 never */
  uint32_t preset_until;
  char message[2][KMENU_TEXT + 1];
  uint32_t message_until;
  char status[2][KMENU_TEXT + 1];
  uint32_t restart_at;
  uint8_t held[2];
  uint32_t press_time[2];
  uint8_t consumed[2];
  uint8_t both, both_fired;
  uint32_t both_time;
  uint8_t game_choice; /* 0-3 a game, 4 BACK */
  uint8_t idle_restart;
  kg_state games;
} kmenu;

/* Two lines per calibration step. */
extern const char* const CAL_TEXT[5][2];

void kmenu_init(kmenu* m);
kmenu_action kmenu_button(kmenu* m, const kmenu_live* live, unsigned button, bool pressed, uint32_t now);
kmenu_action kmenu_tick(kmenu* m, const kmenu_live* live, uint32_t now);
void kmenu_render(const kmenu* m, const kc_config* config, const kmenu_live* live, ko_frame* f, uint32_t now);
/* question 1: a keyboard-enabling configuration; 2: a firmware update. */
void kmenu_render_confirm(ko_frame* f, unsigned question, uint32_t held_ms, uint32_t full_ms);
void kmenu_render_update(ko_frame* f);

void kmenu_note_input(kmenu* m, uint32_t now);
void kmenu_note_activity(kmenu* m, uint32_t now);
void kmenu_note_gauge(kmenu* m, const kmenu_gauge* g, uint32_t now);
void kmenu_clear_gauge(kmenu* m);
void kmenu_note_preset(kmenu* m, uint32_t now);
void kmenu_message(kmenu* m, const char* line1, const char* line2, uint32_t now);
void kmenu_message_ms(kmenu* m, const char* line1, const char* line2, uint32_t now, uint32_t ms);
void kmenu_status(kmenu* m, unsigned line, const char* text);
void kmenu_release_buttons(kmenu* m);

const char* kmenu_item_label(unsigned item);
unsigned kmenu_list_first(int selected, int count);
void kmenu_hw_label(uint8_t revision, char* buffer, size_t size);
uint8_t kmenu_knob_channel(int32_t position, int32_t full_scale, int32_t current);

#ifdef __cplusplus
}
#endif

#endif
