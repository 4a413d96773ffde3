/* The menu's states, buttons, timers and notes. */
#include "kmenu.h"

#include <string.h>

#define START_MS 1500u
#define LONG_MS 1000u
#define BOTH_MS 1500u
#define RESET_HOLD_MS 2000u
#define RESTART_MS 1000u
#define IDLE_MS 10000u
#define CAL_IDLE_MS 60000u
#define GAME_IDLE_MS 60000u
#define DOT_MS 100u
#define GAUGE_MS 1500u
/* How long after its last move a control still counts as being moved. */
#define GAUGE_FRESH_MS 300u
#define PRESET_MS 600u
#define MESSAGE_MS 4000u

/* Indexed by calibration step. The order matters: quit_calibration takes step 2 as the first knob
   step, and release takes step 4 as the last. */
const char* const CAL_TEXT[5][2] = {{"Faders: all to", "the bottom"},
                                    {"Faders: all to", "the top"},
                                    {"Knobs: full left", "(CCW end stop)"},
                                    {"Knobs: centre", "click"},
                                    {"Knobs: full right", "(CW end stop)"}};

static const char* const ITEM_LABELS[KMENU_ITEMS] = {"LED LEVEL", "MIDI CH", "CALIBRATE", "INFO",
                                                     "SHOWCASE",  "GAMES",   "RESET",     "EXIT"};
/* Shares its index with ITEM_LABELS, so both tables must keep the same order. EXIT has no screen
   of its own and leads home. */
static const uint8_t ITEM_STATE[KMENU_ITEMS] = {KMENU_LED_LEVEL, KMENU_MIDI_CH, KMENU_CALIBRATE, KMENU_INFO,
                                                KMENU_SHOWCASE,  KMENU_GAMES,   KMENU_RESET,     KMENU_HOME};

static const kmenu_action NONE = {KMENU_NONE, 0};

/* A deadline of 0 means none; one that falls on 0 moves to 1. */
static uint32_t deadline(uint32_t now, uint32_t ms) {
  uint32_t d = now + ms;
  return d ? d : 1;
}

/* The signed difference keeps this right when the millisecond counter wraps, as long as a deadline
   is less than 2^31 ms away. At 0xFFFFFFF0 a deadline of 0x10 is still 32 ms off. */
static bool passed(uint32_t now, uint32_t when) {
  return when && (int32_t)(now - when) >= 0;
}

static kmenu_action act(uint8_t code, uint32_t value) {
  kmenu_action a = {code, value};
  return a;
}

/* Cuts text at KMENU_TEXT characters and always terminates it; NULL gives an empty line. */
static void copy_line(char out[KMENU_TEXT + 1], const char* text) {
  size_t n = text ? strlen(text) : 0;
  if (n > KMENU_TEXT) n = KMENU_TEXT;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

void kmenu_init(kmenu* m) {
  memset(m, 0, sizeof *m);
  /* Must follow the memset, which would otherwise wipe the games state inside m. */
  kg_init(&m->games);
}

/* Restarts the idle countdown that idle_return measures, for input other than the two buttons. */
void kmenu_note_input(kmenu* m, uint32_t now) {
  m->last_activity = now;
}

void kmenu_note_activity(kmenu* m, uint32_t now) {
  m->dot_until = deadline(now, DOT_MS);
}

void kmenu_clear_gauge(kmenu* m) {
  m->gauge_until = 0;
}

void kmenu_note_preset(kmenu* m, uint32_t now) {
  m->preset_until = deadline(now, PRESET_MS);
}

/* Both lines are copied, so the caller's text need not outlive the call. A new message replaces
   the one showing and starts its own time. */
void kmenu_message_ms(kmenu* m, const char* line1, const char* line2, uint32_t now, uint32_t ms) {
  copy_line(m->message[0], line1);
  copy_line(m->message[1], line2);
  m->message_until = deadline(now, ms);
}

void kmenu_message(kmenu* m, const char* line1, const char* line2, uint32_t now) {
  kmenu_message_ms(m, line1, line2, now, MESSAGE_MS);
}

void kmenu_status(kmenu* m, unsigned line, const char* text) {
  if (line < 2) copy_line(m->status[line], text);
}

/* Forgets presses under way, so neither a long press nor a panic can fire until buttons are
   pressed again. */
void kmenu_release_buttons(kmenu* m) {
  m->held[0] = m->held[1] = 0;
  m->consumed[0] = m->consumed[1] = 0;
  m->both = m->both_fired = 0;
}

/* Slot in moved[]: faders 0 to 3, knobs 4 to 7, keys from 8. -1 is an index out of range, which is
   ignored; -2 is a kind without a slot, treated as incoming MIDI. */
static int gauge_slot(const kmenu_gauge* g) {
  switch (g->kind) {
    case KMENU_GAUGE_FADER:
      return g->index < 4 ? g->index : -1;
    case KMENU_GAUGE_KNOB:
      return g->index < 4 ? 4 + g->index : -1;
    case KMENU_GAUGE_KEY:
      return g->index < KC_KEYS ? 8 + g->index : -1;
    default:
      return -2;
  }
}

static bool recent(uint32_t now, uint32_t when) {
  return when && now - when < GAUGE_FRESH_MS;
}

/* Decides which control the single gauge shows. Fader A moves at 1000 ms and is shown; B's first
   move at 1050 takes over. A moves again at 1060, but its last move was only 60 ms ago and B is
   fresh, so B stays. A key press always takes the gauge. */
void kmenu_note_gauge(kmenu* m, const kmenu_gauge* g, uint32_t now) {
  int slot = gauge_slot(g);
  if (slot == -1) return;
  bool showing = m->gauge_until != 0;
  bool fresh_gauge = showing && recent(now, m->gauge_changed);
  bool same = showing && m->gauge.kind == g->kind && m->gauge.index == g->index;
  if (slot == -2) {
    /* Incoming MIDI never pushes aside a control being moved. */
    if (fresh_gauge && !same) return;
  } else {
    uint32_t before = m->moved[slot];
    /* Recorded even when the gauge is not taken over, as the next call compares against it. 0
       means never moved, so a time of 0 is stored as 1. */
    m->moved[slot] = now ? now : 1;
    /* Two controls moved together: the one already shown keeps the gauge. */
    if (g->kind != KMENU_GAUGE_KEY && fresh_gauge && !same && recent(now, before)) return;
  }
  m->gauge = *g;
  if (m->gauge.full < 1) m->gauge.full = 1;
  m->gauge_until = deadline(now, GAUGE_MS);
  m->gauge_changed = now;
}

const char* kmenu_item_label(unsigned item) {
  return item < KMENU_ITEMS ? ITEM_LABELS[item] : "";
}

/* First row of a three-row window that keeps the selection in the middle where it can. With 8
   items, selecting 0 starts at 0, 4 starts at 3 and 7 starts at 5. Lists shorter than three start
   at 0. */
unsigned kmenu_list_first(int selected, int count) {
  int first = selected - 1 < count - 3 ? selected - 1 : count - 3;
  return first > 0 ? (unsigned)first : 0;
}

/* The tens digit is the major number: 12 gives "HW v1.2". */
void kmenu_hw_label(uint8_t revision, char* buffer, size_t size) {
  if (revision == 0)
    kc_path_fmt(buffer, size, "HW proto");
  else
    kc_path_fmt(buffer, size, "HW v%u.%u", (unsigned)(revision / 10), (unsigned)(revision % 10));
}

/* Splits the knob's travel into 16 equal parts. Without a usable range it keeps the current
   channel, or 1 if that is not valid. */
uint8_t kmenu_knob_channel(int32_t position, int32_t full, int32_t current) {
  bool known = current >= 1 && current <= 16;
  if (full <= 0) return known ? (uint8_t)current : 1;
  if (position < 0) position = 0;
  if (position > full) position = full;
  /* A little overlap around the current channel keeps a knob resting on a border from flickering. */
  if (known) {
    /* With full 1600 and channel 5 the band is 375 to 525, so position 510 stays on 5 although
       plain division gives 6. */
    int64_t lo = (int64_t)full * (current - 1) / 16 - full / 64,
            hi = (int64_t)full * current / 16 + full / 64;
    if (position >= lo && position <= hi) return (uint8_t)current;
  }
  int64_t ch = (int64_t)position * 16 / full + 1;
  /* The end stop itself computes to 17, hence the cap. */
  return (uint8_t)(ch > 16 ? 16 : ch);
}

static void go_home(kmenu* m) {
  m->state = KMENU_HOME;
}

static void go_list(kmenu* m) {
  m->state = KMENU_LIST;
}

/* Goes up to the next multiple of 25 and wraps from 100 to 25, so it never yields 0: 30 gives 50,
   99 gives 100. */
static uint32_t next_level(uint8_t level) {
  return level < 100 ? (level / 25u + 1u) * 25u : 25u;
}

static kmenu_action enter_item(kmenu* m, const kmenu_live* live, uint32_t now) {
  m->state = ITEM_STATE[m->item % KMENU_ITEMS];
  switch (m->state) {
    case KMENU_LED_LEVEL:
      m->level_seen = live->level;
      break;
    case KMENU_MIDI_CH:
      m->channel = live->channel;
      break;
    case KMENU_CALIBRATE:
      m->cal_step = 0;
      /* Starting positions against which idle_return detects movement. */
      memcpy(m->cal_seen, live->cal, sizeof m->cal_seen);
      return act(KMENU_CAL_START, 0);
    case KMENU_INFO:
      m->info_page = 0;
      break;
    case KMENU_GAMES:
      m->game_choice = 0;
      break;
    default:
      break;
  }
  (void)now;
  return NONE;
}

/* A release that is a menu input, by state: left (button 0) or right (1). */
static kmenu_action release(kmenu* m, const kmenu_live* live, unsigned button, uint32_t now) {
  bool left = button == 0;
  switch (m->state) {
    case KMENU_HOME: {
      /* A preset outside the valid range is treated as 1. */
      unsigned p = live->preset >= 1 && live->preset <= KC_PRESETS ? live->preset : 1;
      if (left) return act(KMENU_SELECT_PRESET, p == 1 ? KC_PRESETS : p - 1);
      return act(KMENU_SELECT_PRESET, p == KC_PRESETS ? 1 : p + 1);
    }
    case KMENU_LIST:
      if (left) {
        m->item = (uint8_t)((m->item + 1) % KMENU_ITEMS);
        return NONE;
      }
      return enter_item(m, live, now);
    case KMENU_LED_LEVEL:
      /* Steps on from the live level, so the caller has to apply each preview before the next
         press can go further. Only the right button asks for it to be stored. */
      if (left) return act(KMENU_PREVIEW_LEVEL, next_level(live->level));
      go_list(m);
      return act(KMENU_STORE_LEVEL, live->level);
    case KMENU_MIDI_CH:
      if (left) {
        m->channel = m->channel >= 1 && m->channel < 16 ? (uint8_t)(m->channel + 1) : 1;
        return NONE;
      }
      go_list(m);
      /* An unchanged channel causes no store action. */
      if (m->channel >= 1 && m->channel <= 16 && m->channel != live->channel)
        return act(KMENU_STORE_CHANNEL, m->channel);
      return NONE;
    case KMENU_CALIBRATE: {
      if (left) return NONE;
      /* The action carries the step just finished, not the one shown next; finishing step 4 ends
         calibration. */
      uint8_t step = m->cal_step;
      if (step >= 4) {
        go_home(m);
        kmenu_message(m, "CAL SAVED", NULL, now);
      } else {
        m->cal_step++;
      }
      return act(KMENU_CAL_STEP, step);
    }
    case KMENU_INFO:
      if (left)
        m->info_page = (uint8_t)((m->info_page + 1) % 4);
      else
        go_list(m);
      return NONE;
    case KMENU_RESET:
      /* A short right press does nothing here: the reset needs the long hold checked in
         kmenu_tick. */
      if (left) go_list(m);
      return NONE;
    case KMENU_GAMES:
      if (left) {
        /* One choice more than there are games; the extra one goes back to the list. */
        m->game_choice = (uint8_t)((m->game_choice + 1) % (KG_GAMES + 1));
        return NONE;
      }
      if (m->game_choice >= KG_GAMES) {
        go_list(m);
      } else {
        m->state = KMENU_GAME;
        m->idle_restart = 0;
        kg_start(&m->games, m->game_choice, now);
      }
      return NONE;
    case KMENU_GAME:
      /* Releases are ignored while a game is running. After its end, left returns to the choice of
         games and right plays the same game again. */
      if (m->games.phase != KG_OVER) return NONE;
      if (left) {
        m->state = KMENU_GAMES;
      } else {
        m->idle_restart = 0;
        m->last_activity = now;
        kg_start(&m->games, m->games.game, now);
      }
      return NONE;
    case KMENU_SHOWCASE:
      if (left) return act(KMENU_PREVIEW_SHOWCASE, !live->showcase);
      go_list(m);
      return act(KMENU_STORE_SHOWCASE, live->showcase ? 1 : 0);
    default:
      return NONE;
  }
}

/* A press is only recorded; the menu acts on release. That gives kmenu_tick time to claim the
   press as a long press or as part of a two-button hold. */
kmenu_action kmenu_button(kmenu* m, const kmenu_live* live, unsigned button, bool pressed, uint32_t now) {
  if (button > 1) return NONE;
  m->last_activity = now;
  unsigned other = 1 - button;
  if (pressed) {
    m->held[button] = 1;
    m->press_time[button] = now;
    m->consumed[button] = 0;
    if (m->held[other] && !m->both) {
      m->both = 1;
      m->both_fired = 0;
      m->both_time = now;
    }
    return NONE;
  }
  m->held[button] = 0;
  if (m->both) {
    /* The flag stays until both buttons are up, so neither of the two releases counts as a menu
       input. */
    if (!m->held[other]) m->both = 0;
    return NONE;
  }
  /* A long press has already used this press. */
  if (m->consumed[button]) return NONE;
  return release(m, live, button, now);
}

static bool held_for(const kmenu* m, unsigned button, uint32_t now, uint32_t ms) {
  return m->held[button] && !m->consumed[button] && now - m->press_time[button] >= ms;
}

static kmenu_action quit_calibration(kmenu* m, uint32_t now) {
  go_home(m);
  /* From step 2 on, both fader steps have been handed to the caller, so only the knobs are
     reported as lost. */
  kmenu_message(m, "CAL QUIT", m->cal_step >= 2 ? "knobs not saved" : "not saved", now);
  return act(KMENU_CAL_QUIT, 0);
}

/* Leaves the current screen without a store action, so a channel picked but not confirmed is
   discarded. From home it opens the list at its first item. */
static kmenu_action long_press(kmenu* m, uint32_t now) {
  switch (m->state) {
    case KMENU_HOME:
      m->state = KMENU_LIST;
      m->item = 0;
      return NONE;
    case KMENU_CALIBRATE:
      return quit_calibration(m, now);
    case KMENU_GAME:
      m->state = KMENU_GAMES;
      return NONE;
    case KMENU_START:
    case KMENU_RESET_DONE:
      return NONE;
    default:
      go_home(m);
      return NONE;
  }
}

static kmenu_action idle_return(kmenu* m, const kmenu_live* live, uint32_t now) {
  uint32_t idle = now - m->last_activity;
  switch (m->state) {
    case KMENU_LED_LEVEL:
      /* A changing level counts as activity, wherever the change came from. */
      if (live->level != m->level_seen) {
        m->level_seen = live->level;
        m->last_activity = now;
        return NONE;
      }
      /* fall through */
    case KMENU_LIST:
    case KMENU_MIDI_CH:
    case KMENU_INFO:
    case KMENU_RESET:
    case KMENU_GAMES:
    case KMENU_SHOWCASE:
      if (idle >= IDLE_MS) go_home(m);
      return NONE;
    case KMENU_CALIBRATE:
      if (live->calibrating)
        for (int i = 0; i < 4; i++) {
          int d = (int)live->cal[i] - (int)m->cal_seen[i];
          /* Small jitter does not keep calibration alive. cal_seen moves only on a large step, so
             slow travel adds up: from 100, 130 is ignored but 141 counts. */
          if (d > 40 || d < -40) {
            m->cal_seen[i] = live->cal[i];
            m->last_activity = now;
            idle = 0;
          }
        }
      return idle >= CAL_IDLE_MS ? quit_calibration(m, now) : NONE;
    case KMENU_GAME:
      if (m->games.phase != KG_OVER) {
        if (idle >= GAME_IDLE_MS) go_home(m);
        return NONE;
      }
      /* The first pass after a game ends restarts the idle clock, so the end screen gets its full
         10 seconds however long ago the last input was. */
      if (!m->idle_restart) {
        m->idle_restart = 1;
        m->last_activity = now;
        return NONE;
      }
      if (idle >= IDLE_MS) go_home(m);
      return NONE;
    default:
      return NONE;
  }
}

/* Must be called regularly: long presses, panic and timeouts are noticed only here. Each call
   returns at most one action, and the order of the checks sets which one wins. */
kmenu_action kmenu_tick(kmenu* m, const kmenu_live* live, uint32_t now) {
  if (passed(now, m->dot_until)) m->dot_until = 0;
  /* Clearing to 0 matters beyond the display: kmenu_note_gauge takes a nonzero gauge_until to mean
     that a gauge is showing. */
  if (passed(now, m->gauge_until)) m->gauge_until = 0;
  if (passed(now, m->preset_until)) m->preset_until = 0;
  if (passed(now, m->message_until)) m->message_until = 0;

  if (m->state == KMENU_RESET_DONE && passed(now, m->restart_at)) {
    /* A cleared deadline never passes, so the restart is requested once. */
    m->restart_at = 0;
    return act(KMENU_RESTART, 0);
  }
  /* Timed from the second press. both_fired limits it to one panic per hold. The start and
     calibration screens stay as they are; others go home. */
  if (m->both && !m->both_fired && m->held[0] && m->held[1] && now - m->both_time >= BOTH_MS) {
    m->both_fired = 1;
    m->consumed[0] = m->consumed[1] = 1;
    if (m->state != KMENU_START && m->state != KMENU_CALIBRATE) go_home(m);
    return act(KMENU_PANIC, 0);
  }
  if (m->state == KMENU_START) {
    /* The start screen is timed from the first tick, as kmenu_init is given no time. */
    if (!m->start_end) m->start_end = deadline(now, START_MS);
    if (passed(now, m->start_end)) {
      go_home(m);
      m->last_activity = now;
    }
    return NONE;
  }
  if (m->state == KMENU_RESET) {
    /* Handled before the general long press, which would leave this screen after 1 second, short
       of the 2 seconds a reset needs. The restart action follows a second after the reset action. */
    if (held_for(m, 1, now, RESET_HOLD_MS)) {
      m->consumed[1] = 1;
      m->state = KMENU_RESET_DONE;
      m->restart_at = deadline(now, RESTART_MS);
      return act(KMENU_FACTORY_RESET, 0);
    }
    if (held_for(m, 0, now, LONG_MS)) {
      m->consumed[0] = 1;
      go_home(m);
    }
    return NONE;
  }
  /* Both buttons held are panic in the making, not two long presses. */
  if (!m->both) {
    for (unsigned b = 0; b < 2; b++)
      if (held_for(m, b, now, LONG_MS)) {
        /* Marks the press as used, so it fires once and its release does nothing. */
        m->consumed[b] = 1;
        return long_press(m, now);
      }
  }
  /* No idle timeout takes effect while a button is down. */
  if (m->held[0] || m->held[1]) return NONE;
  return idle_return(m, live, now);
}
