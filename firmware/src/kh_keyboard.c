/*
 * Turns text into 8-byte USB keyboard reports, with the modifier bits in byte 0 and key usages
 * from byte 2 on. Input is a single keystroke such as "ctrl+c", a single character, or a macro
 * that mixes plain characters with tokens in braces. A macro is checked once as a whole and then
 * played by repeated step calls, with the caller's position as the only state between them.
 * Checker and player share the same token parsers, so both accept the same chords and waits. The
 * layout affects plain characters only, not chords or named keys.
 */
#include "kh_keyboard.h"

#include <string.h>

/* Longest accepted part of a chord. It must stay at least as long as the longest name in NAMED,
   which has 12 characters. */
#define PART_MAX 15

typedef struct named_key {
  const char* name;
  uint8_t usage;
} named_key;

/* Names are in lower case because take_part lower-cases the input before the lookup. The plus sign
   has no entry, as it separates the parts. */
static const named_key NAMED[] = {
    {"enter", 40},     {"return", 40},      {"escape", 41},     {"esc", 41},      {"backspace", 42},
    {"tab", 43},       {"space", 44},       {"minus", 45},      {"equal", 46},    {"bracketleft", 47},
    {"[", 47},         {"bracketright", 48}, {"]", 48},         {"backslash", 49}, {"\\", 49},
    {"semicolon", 51}, {"quote", 52},       {"'", 52},          {"grave", 53},    {"`", 53},
    {"comma", 54},     {"period", 55},      {"slash", 56},      {"capslock", 57}, {"printscreen", 70},
    {"insert", 73},    {"home", 74},        {"pageup", 75},     {"delete", 76},   {"end", 77},
    {"pagedown", 78},  {"right", 79},       {"left", 80},       {"down", 81},     {"up", 82},
};

/* Returns 0 for anything that is not a modifier, which tells callers to try the part as a key. */
static uint8_t modifier_bit(const char* name) {
  if (!strcmp(name, "ctrl") || !strcmp(name, "control")) return KH_CTRL;
  if (!strcmp(name, "shift")) return KH_SHIFT;
  if (!strcmp(name, "alt") || !strcmp(name, "option")) return KH_ALT;
  if (!strcmp(name, "gui") || !strcmp(name, "cmd") || !strcmp(name, "command") || !strcmp(name, "win"))
    return KH_GUI;
  return 0;
}

/* name is already lower-cased and NUL-terminated at length. */
static bool key_usage(const char* name, size_t length, uint8_t* usage) {
  /* Usages for letters run from 4 in alphabetical order, so "c" gives 6. */
  if (length == 1 && name[0] >= 'a' && name[0] <= 'z') {
    *usage = (uint8_t)(4 + name[0] - 'a');
    return true;
  }
  if (length == 1 && name[0] >= '1' && name[0] <= '9') {
    *usage = (uint8_t)(30 + name[0] - '1');
    return true;
  }
  /* The digit row is numbered 1 to 9 and then 0, so 0 comes after 9 instead of before 1. */
  if (length == 1 && name[0] == '0') {
    *usage = 39;
    return true;
  }
  /* The first digit may not be 0, so "f05" is refused. */
  if ((length == 2 || length == 3) && name[0] == 'f' && name[1] >= '1' && name[1] <= '9') {
    unsigned n = (unsigned)(name[1] - '0');
    if (length == 3) {
      if (name[2] < '0' || name[2] > '9') return false;
      n = n * 10 + (unsigned)(name[2] - '0');
    }
    /* F1 to F12 are 58 to 69 and F13 to F24 continue at 104 to 115, hence the two formulas. */
    if (n < 1 || n > 24) return false;
    *usage = (uint8_t)(n <= 12 ? 57 + n : 103 + (n - 12));
    return true;
  }
  for (size_t i = 0; i < sizeof NAMED / sizeof NAMED[0]; i++)
    if (strcmp(NAMED[i].name, name) == 0) {
      *usage = NAMED[i].usage;
      return true;
    }
  return false;
}

/* Trims blanks (tabs too when tabs is set) and lower-cases one '+'-separated part into out. */
static bool take_part(const char* p, size_t n, bool tabs, char out[PART_MAX + 1], size_t* out_len) {
  while (n && (*p == ' ' || (tabs && *p == '\t'))) p++, n--;
  while (n && (p[n - 1] == ' ' || (tabs && p[n - 1] == '\t'))) n--;
  /* An empty part fails the whole chord, so "ctrl++" and a trailing plus are errors. The upper
     limit also protects out. */
  if (n == 0 || n > PART_MAX) return false;
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    out[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
  }
  out[n] = '\0';
  *out_len = n;
  return true;
}

/* Accepts exactly one key with any number of different modifiers, in any order: "Ctrl + F5" gives
   KH_CTRL and 62. The outputs may be NULL and are written only on success. */
bool kh_keystroke_parse(const char* text, uint8_t* modifiers, uint8_t* usage) {
  uint8_t mods = 0, key = 0;
  bool have_key = false;
  if (!text) return false;
  const char* p = text;
  for (;;) {
    const char* plus = strchr(p, '+');
    size_t n = plus ? (size_t)(plus - p) : strlen(p);
    char part[PART_MAX + 1];
    size_t len;
    if (!take_part(p, n, true, part, &len)) return false;
    uint8_t bit = modifier_bit(part);
    if (bit) {
      if (mods & bit) return false;
      mods |= bit;
    } else {
      if (have_key || !key_usage(part, len, &key)) return false;
      have_key = true;
    }
    if (!plus) break;
    p = plus + 1;
  }
  if (!have_key) return false;
  if (modifiers) *modifiers = mods;
  if (usage) *usage = key;
  return true;
}

/* Like kh_keystroke_parse, but for up to six different keys, and on a slice that is not
   NUL-terminated, so the plus signs are searched for by length. Modifiers alone are refused.
   report may be NULL for a mere check and stays untouched on failure. */
static bool macro_chord(const char* text, size_t length, uint8_t report[8]) {
  uint8_t mods = 0, keys[6];
  int nkeys = 0;
  size_t at = 0;
  for (;;) {
    size_t end = at;
    while (end < length && text[end] != '+') end++;
    char part[PART_MAX + 1];
    size_t len;
    uint8_t usage;
    if (!take_part(text + at, end - at, false, part, &len)) return false;
    uint8_t bit = modifier_bit(part);
    if (bit) {
      if (mods & bit) return false;
      mods |= bit;
    } else {
      if (!key_usage(part, len, &usage)) return false;
      for (int i = 0; i < nkeys; i++)
        if (keys[i] == usage) return false;
      if (nkeys == 6) return false;
      keys[nkeys++] = usage;
    }
    if (end >= length) break;
    at = end + 1;
  }
  if (nkeys == 0) return false;
  if (report) {
    memset(report, 0, 8);
    report[0] = mods;
    for (int i = 0; i < nkeys; i++) report[2 + i] = keys[i];
  }
  return true;
}

/* "wait N" with N of 1 to 5 digits and 1 to 10000; returns N or 0. */
static uint16_t wait_token(const char* t, size_t n) {
  /* The length test comes first, so memcmp never reads beyond the token. The match is exact: "Wait
     5" or a second blank is refused. */
  if (n < 6 || n > 10 || memcmp(t, "wait ", 5) != 0) return 0;
  unsigned v = 0;
  for (size_t i = 5; i < n; i++) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (unsigned)(t[i] - '0');
  }
  return (v >= 1 && v <= 10000) ? (uint16_t)v : 0;
}

/* Accepts only printable ASCII. A doubled opening brace is a literal one, a closing brace outside
   a token is plain text, and any other opening brace must start a valid wait or chord. */
bool kh_macro_check(const char* text, size_t length) {
  if (!text || length < 1 || length > KH_MACRO_MAX) return false;
  for (size_t i = 0; i < length; i++)
    if ((unsigned char)text[i] < 32 || (unsigned char)text[i] > 126) return false;
  for (size_t i = 0; i < length; i++) {
    if (text[i] != '{') continue;
    if (i + 1 < length && text[i + 1] == '{') {
      i++;
      continue;
    }
    size_t close = i + 1;
    while (close < length && text[close] != '}') close++;
    if (close >= length) return false;
    const char* tok = text + i + 1;
    size_t n = close - i - 1;
    if (!wait_token(tok, n) && !macro_chord(tok, n, NULL)) return false;
    /* The loop's own increment then steps past the closing brace. */
    i = close;
  }
  return true;
}

/* The position in the string is the digit on the same US key, starting with 0. */
static const char SHIFTED_DIGITS[] = ")!@#$%^&*(";

typedef struct plain_key {
  char c;
  uint8_t usage;
  uint8_t shift;
} plain_key;

static const plain_key US[] = {
    {'-', 45, 0}, {'_', 45, 1}, {'=', 46, 0}, {'+', 46, 1}, {'[', 47, 0},  {'{', 47, 1}, {']', 48, 0},
    {'}', 48, 1}, {'\\', 49, 0}, {'|', 49, 1}, {';', 51, 0}, {':', 51, 1}, {'\'', 52, 0}, {'"', 52, 1},
    {'`', 53, 0}, {'~', 53, 1}, {',', 54, 0}, {'<', 54, 1}, {'.', 55, 0},  {'>', 55, 1}, {'/', 56, 0},
    {'?', 56, 1},
};

/* Lists only characters whose key or shift state differs from the US path; the rest fall through
   to it. */
static const plain_key JIS[] = {
    {'"', 31, 1}, {'&', 35, 1}, {'\'', 36, 1}, {'(', 37, 1}, {')', 38, 1}, {'=', 45, 1}, {'^', 46, 0},
    {'~', 46, 1}, {'|', 137, 1}, {'@', 47, 0}, {'`', 47, 1}, {'[', 48, 0}, {'{', 48, 1}, {';', 51, 0},
    {'+', 51, 1}, {':', 52, 0},  {'*', 52, 1}, {']', 50, 0}, {'}', 50, 1}, {'\\', 135, 0}, {'_', 135, 1},
};

/* Layout 1 looks in the JIS table first; any other value means US. Returns false and leaves the
   outputs alone if the character has no key. */
bool kh_char_to_usage_in(char c, uint8_t layout, uint8_t* modifiers, uint8_t* usage) {
  uint8_t m = 0, u = 0;
  if (layout == 1) {
    for (size_t i = 0; i < sizeof JIS / sizeof JIS[0]; i++)
      if (JIS[i].c == c) {
        m = JIS[i].shift ? KH_SHIFT : 0;
        u = JIS[i].usage;
        goto found;
      }
  }
  if (c >= 'a' && c <= 'z') {
    u = (uint8_t)(4 + c - 'a');
  } else if (c >= 'A' && c <= 'Z') {
    m = KH_SHIFT;
    u = (uint8_t)(4 + c - 'A');
  } else if (c >= '1' && c <= '9') {
    u = (uint8_t)(30 + c - '1');
  } else if (c == '0') {
    u = 39;
  } else if (c == '\t') {
    u = 43;
  } else if (c == '\n') {
    u = 40;
  } else if (c == ' ') {
    u = 44;
  } else {
    /* strchr would find the string's own terminator for a zero character and report a key, so zero
       is excluded. */
    const char* d = c ? strchr(SHIFTED_DIGITS, c) : NULL;
    if (d) {
      int k = (int)(d - SHIFTED_DIGITS);
      m = KH_SHIFT;
      /* "#" is at index 3 and gives 32, the usage of the 3 key; index 0 needs its own case because
         0 sits after 9. */
      u = (uint8_t)(k == 0 ? 39 : 29 + k);
      goto found;
    }
    for (size_t i = 0; i < sizeof US / sizeof US[0]; i++)
      if (US[i].c == c) {
        m = US[i].shift ? KH_SHIFT : 0;
        u = US[i].usage;
        goto found;
      }
    return false;
  }
found:
  if (modifiers) *modifiers = m;
  if (usage) *usage = u;
  return true;
}

bool kh_char_to_usage(char c, uint8_t* modifiers, uint8_t* usage) {
  return kh_char_to_usage_in(c, 0, modifiers, usage);
}

void kh_report(uint8_t modifiers, uint8_t usage, uint8_t report[8]) {
  memset(report, 0, 8);
  report[0] = modifiers;
  report[2] = usage;
}

/* Consumes text from *position until it has one report or one wait to hand over, then stores where
   to go on. Reports hold pressed keys only; no release is produced between them. At the end it
   returns KH_STEP_END, also on further calls. */
int kh_macro_step_in(const char* text, size_t length, uint8_t layout, size_t* position, uint8_t report[8],
                     uint16_t* wait) {
  size_t pos = *position;
  while (pos < length) {
    char c = text[pos];
    if (c != '{') {
      uint8_t m, u;
      pos++;
      if (kh_char_to_usage_in(c, layout, &m, &u)) {
        kh_report(m, u, report);
        *position = pos;
        return KH_STEP_REPORT;
      }
      /* Characters without a key are skipped silently. */
      continue;
    }
    if (pos + 1 < length && text[pos + 1] == '{') {
      uint8_t m = 0, u = 0;
      kh_char_to_usage_in('{', layout, &m, &u);
      kh_report(m, u, report);
      *position = pos + 2;
      return KH_STEP_REPORT;
    }
    size_t close = pos + 1;
    while (close < length && text[close] != '}') close++;
    const char* tok = text + pos + 1;
    size_t n = close - pos - 1;
    /* An unclosed brace swallows the rest of the text. A token that is neither a wait nor a chord
       is skipped, and the loop goes on behind it. */
    pos = close < length ? close + 1 : length;
    uint16_t w = wait_token(tok, n);
    if (w) {
      *wait = w;
      *position = pos;
      return KH_STEP_WAIT;
    }
    if (macro_chord(tok, n, report)) {
      *position = pos;
      return KH_STEP_REPORT;
    }
  }
  *position = pos;
  return KH_STEP_END;
}

int kh_macro_step(const char* text, size_t length, size_t* position, uint8_t report[8], uint16_t* wait) {
  return kh_macro_step_in(text, length, 0, position, report, wait);
}
