/*
 * Parses a restricted subset of TOML in one forward pass, without allocating, and reports what it
 * finds through callbacks. The main loop looks at the first non-blank byte of a line and hands
 * over to the header reader, the key/value reader or the line-end reader, all of which advance one
 * shared cursor. A header stores its path in the state, and later keys are reported under it. The
 * first failure stops the parse, but callbacks made for earlier lines are not undone, so a caller
 * may have received part of a document that is then rejected.
 */
#include "kt_toml.h"

#include <string.h>

typedef struct kt_state {
  /* Unsigned, so bytes such as 0xEF compare as positive values. */
  const unsigned char* p;
  const unsigned char* end;
  uint16_t line;
  /* Path of the current header; empty until the first one, which means the root table. */
  char table[KT_PATH_MAX + 1];
  const kt_ops* ops;
  void* context;
  kt_error fault;
} kt_state;

/* Keeps the first message and its line, and returns false so that callers can fail and return in
   one statement. */
static bool fail(kt_state* s, const char* message) {
  if (!s->fault.message) {
    s->fault.message = message;
    s->fault.line = s->line;
  }
  return false;
}

static bool at_end(const kt_state* s) { return s->p >= s->end; }

static void skip_blanks(kt_state* s) {
  while (s->p < s->end && (*s->p == ' ' || *s->p == '\t')) s->p++;
}

static bool is_bare(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

/* Tab is allowed and newline counts as control. Bytes from 0x80 up pass, so UTF-8 text goes
   through without being validated. */
static bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

/* Consumes the rest of a line: blanks, an optional comment or carriage return, then the newline.
   End of input also counts, so the last line needs no newline. */
static bool end_of_line(kt_state* s) {
  skip_blanks(s);
  if (s->p < s->end && *s->p == '#') {
    s->p++;
    while (s->p < s->end && *s->p != '\n') {
      unsigned char c = *s->p;
      if (is_control(c) && c != '\r') return fail(s, "control character in comment");
      s->p++;
    }
  } else if (s->p < s->end && *s->p == '\r') {
    s->p++;
  }
  if (at_end(s)) return true;
  if (*s->p != '\n') return fail(s, "unexpected text after value");
  s->p++;
  s->line++;
  return true;
}

/* Reads a dotted key path into out (64 bytes), stored with single dots and no blanks. */
static bool read_key_path(kt_state* s, char* out) {
  size_t n = 0;
  for (;;) {
    skip_blanks(s);
    if (at_end(s)) return fail(s, "expected key");
    if (*s->p == '"') {
      s->p++;
      for (;;) {
        if (at_end(s)) return fail(s, "unterminated quoted key");
        unsigned char c = *s->p;
        if (c == '"') break;
        /* At most KT_PATH_MAX bytes are stored, which leaves the last byte of out for the
           terminator. */
        if (c == '\n' || n + 1 > KT_PATH_MAX) return fail(s, "bad quoted key");
        out[n++] = (char)c;
        s->p++;
      }
      s->p++;
    } else {
      if (!is_bare(*s->p)) return fail(s, "expected key");
      while (s->p < s->end && is_bare(*s->p)) {
        if (n + 1 > KT_PATH_MAX) return fail(s, "key too long");
        out[n++] = (char)*s->p++;
      }
    }
    skip_blanks(s);
    if (s->p < s->end && *s->p == '.') {
      s->p++;
      if (n + 1 > KT_PATH_MAX) return fail(s, "key too long");
      out[n++] = '.';
      /* A dot demands another segment, so "a. = 1" fails with "expected key" at the equals sign. */
      continue;
    }
    out[n] = '\0';
    return true;
  }
}

/* Stops at KT_STRING_MAX bytes; read_string then writes the terminator at text[length], so text
   needs one byte more than that. */
static bool put_byte(kt_state* s, kt_value* v, unsigned char c) {
  if (v->length >= KT_STRING_MAX) return fail(s, "string too long");
  v->text[v->length++] = (char)c;
  return true;
}

static int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Appends cp as UTF-8. For example 0xE9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 |
   0x29 gives A9. */
static bool put_code_point(kt_state* s, kt_value* v, uint32_t cp) {
  unsigned char b[4];
  int n;
  /* Surrogates and values above U+10FFFF are written in the same bit patterns, unchecked. */
  if (cp < 0x80) {
    b[0] = (unsigned char)cp;
    n = 1;
  } else if (cp < 0x800) {
    b[0] = (unsigned char)(0xC0 | (cp >> 6));
    b[1] = (unsigned char)(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = (unsigned char)(0xE0 | (cp >> 12));
    b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    b[2] = (unsigned char)(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = (unsigned char)(0xF0 | ((cp >> 18) & 0x07));
    b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
    b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    b[3] = (unsigned char)(0x80 | (cp & 0x3F));
    n = 4;
  }
  /* Checked for the whole sequence before the first byte is written, so a character is not stored
     in part. */
  if (v->length + n > KT_STRING_MAX) return fail(s, "string too long");
  for (int i = 0; i < n; i++) v->text[v->length++] = (char)b[i];
  return true;
}

static bool read_escape(kt_state* s, kt_value* v) {
  s->p++; /* the backslash */
  if (at_end(s)) return fail(s, "bad escape");
  unsigned char c = *s->p++;
  switch (c) {
    case '"': return put_byte(s, v, '"');
    case '\\': return put_byte(s, v, '\\');
    case 'b': return put_byte(s, v, '\b');
    case 'f': return put_byte(s, v, '\f');
    case 'n': return put_byte(s, v, '\n');
    case 'r': return put_byte(s, v, '\r');
    case 't': return put_byte(s, v, '\t');
    case 'u':
    case 'U': {
      int digits = c == 'u' ? 4 : 8;
      uint32_t cp = 0;
      for (int i = 0; i < digits; i++) {
        int d = at_end(s) ? -1 : hex_digit(*s->p);
        if (d < 0) return fail(s, "bad unicode escape");
        /* Four bits per digit: eight digits fill the 32 bits exactly and nothing is shifted out. */
        cp = (cp << 4) | (uint32_t)d;
        s->p++;
      }
      if (cp == 0) return fail(s, "NUL in string");
      return put_code_point(s, v, cp);
    }
    default: return fail(s, "unknown escape");
  }
}

static bool read_string(kt_state* s, kt_value* v, unsigned char quote) {
  /* An empty string has two quotes in a row and passes; a third one is what marks the multi-line
     form. */
  if (s->end - s->p >= 3 && s->p[1] == quote && s->p[2] == quote) return fail(s, "multi-line strings unsupported");
  s->p++;
  v->kind = KT_STRING;
  for (;;) {
    if (at_end(s)) return fail(s, "unterminated string");
    unsigned char c = *s->p;
    if (c == quote) {
      s->p++;
      break;
    }
    /* Tested before is_control, which would also match a newline, to give the more precise
       message. */
    if (c == '\n') return fail(s, "newline in string");
    if (is_control(c)) return fail(s, "control character in string");
    /* Backslash is an ordinary byte between single quotes. read_escape moves the cursor past the
       whole escape, hence the continue. */
    if (c == '\\' && quote == '"') {
      if (!read_escape(s, v)) return false;
      continue;
    }
    if (!put_byte(s, v, c)) return false;
    s->p++;
  }
  v->text[v->length] = '\0';
  return true;
}

static bool read_integer(kt_state* s, kt_value* v) {
  bool negative = false;
  if (*s->p == '+' || *s->p == '-') {
    negative = *s->p == '-';
    s->p++;
    /* With this check, and read_value's own test for unsigned numbers, the loop below starts on a
       digit. */
    if (at_end(s) || *s->p < '0' || *s->p > '9') return fail(s, "bad number");
  }
  if (*s->p == '0' && s->end - s->p >= 2 && (s->p[1] == 'b' || s->p[1] == 'o' || s->p[1] == 'x'))
    return fail(s, "prefixed numbers unsupported");
  int64_t value = 0;
  int digits = 0;
  while (s->p < s->end) {
    unsigned char c = *s->p;
    if (c == '_' && digits > 0) {
      s->p++;
      continue;
    }
    if (c < '0' || c > '9') break;
    /* Counted before the multiplication to bound the size of value; leading zeros count too,
       underscores do not. */
    if (++digits > KT_DIGITS_MAX) return fail(s, "number too large");
    value = value * 10 + (c - '0');
    s->p++;
  }
  if (s->p < s->end) {
    unsigned char c = *s->p;
    /* Gives 1.5 or 1979-05 a specific message. Other leftovers, as in 12ab, are rejected later by
       end_of_line. */
    if (c == '-' || c == '.' || c == ':' || c == 'E' || c == 'e') return fail(s, "floats and dates unsupported");
  }
  v->kind = KT_INTEGER;
  v->integer = negative ? -value : value;
  return true;
}

static bool read_word(kt_state* s, kt_value* v, const char* word, int64_t value) {
  size_t n = strlen(word);
  if ((size_t)(s->end - s->p) < n || memcmp(s->p, word, n) != 0) return fail(s, "bad value");
  /* The word must end here: "true#" is accepted, "trueish" is not. */
  if ((size_t)(s->end - s->p) > n && is_bare(s->p[n])) return fail(s, "bad value");
  s->p += n;
  v->kind = KT_BOOLEAN;
  v->integer = value;
  return true;
}

static bool read_value(kt_state* s, kt_value* v) {
  /* put_byte appends at length, so it has to start from zero. */
  memset(v, 0, sizeof *v);
  if (at_end(s)) return fail(s, "bad value");
  unsigned char c = *s->p;
  if (c == '"' || c == '\'') return read_string(s, v, c);
  if (c == '+' || c == '-' || (c >= '0' && c <= '9')) return read_integer(s, v);
  if (c == 't') return read_word(s, v, "true", 1);
  if (c == 'f') return read_word(s, v, "false", 0);
  if (c == '[') return fail(s, "arrays unsupported");
  if (c == '{') return fail(s, "inline tables unsupported");
  return fail(s, "bad value");
}

static bool read_header(kt_state* s) {
  /* Saved because end_of_line moves on to the next line before the callback runs. */
  uint16_t line = s->line;
  s->p++;
  bool is_array = false;
  if (s->p < s->end && *s->p == '[') {
    is_array = true;
    s->p++;
  }
  if (!read_key_path(s, s->table)) return false;
  skip_blanks(s);
  if (at_end(s) || *s->p != ']') return fail(s, "expected ]");
  s->p++;
  if (is_array) {
    if (at_end(s) || *s->p != ']') return fail(s, "expected ]]");
    s->p++;
  }
  if (!end_of_line(s)) return false;
  /* The callback runs after the whole line has been checked. Without ops or this callback, the
     header is still parsed and stored. */
  if (s->ops && s->ops->table && !s->ops->table(s->context, s->table, is_array, line)) {
    s->line = line;
    return fail(s, "callback");
  }
  return true;
}

static bool read_key_value(kt_state* s) {
  char key[KT_PATH_MAX + 1];
  kt_value value;
  if (!read_key_path(s, key)) return false;
  skip_blanks(s);
  if (at_end(s) || *s->p != '=') return fail(s, "expected =");
  s->p++;
  skip_blanks(s);
  uint16_t line = s->line;
  if (!read_value(s, &value)) return false;
  if (!end_of_line(s)) return false;

  char joined[KT_PATH_MAX + 1];
  const char* table = s->table;
  const char* name = key;
  /* Splits at the last dot: under [net], "a.b = 1" is reported as table "net.a" and name "b". */
  char* dot = strrchr(key, '.');
  if (dot) {
    *dot = '\0';
    name = dot + 1;
    size_t tl = strlen(s->table), pl = strlen(key);
    /* The joining dot counts only when there is a current table: "net" and "a" need 3 + 1 + 1 = 5
       bytes. */
    size_t total = tl ? tl + 1 + pl : pl;
    if (total > KT_PATH_MAX) {
      s->line = line;
      return fail(s, "key too long");
    }
    size_t n = 0;
    if (tl) {
      memcpy(joined, s->table, tl);
      joined[tl] = '.';
      n = tl + 1;
    }
    memcpy(joined + n, key, pl);
    joined[n + pl] = '\0';
    table = joined;
  }
  /* The name, the value and any joined path live on this stack frame, so a callback must copy what
     it wants to keep. */
  if (s->ops && s->ops->key && !s->ops->key(s->context, table, name, &value, line)) {
    s->line = line;
    return fail(s, "callback");
  }
  return true;
}

bool kt_parse(const char* text, size_t length, const kt_ops* ops, void* context, kt_error* error) {
  kt_state s;
  /* Zeroing also gives the empty root table and the null message that fail relies on. */
  memset(&s, 0, sizeof s);
  s.p = (const unsigned char*)text;
  s.end = text ? s.p + length : s.p; /* no pointer arithmetic on a null text */
  s.line = 1;
  s.ops = ops;
  s.context = context;
  /* Cleared first, so after a successful parse the message is null and the line is 0. */
  if (error) {
    error->line = 0;
    error->message = NULL;
  }
  /* Skips a UTF-8 byte order mark, which would otherwise be rejected as a key. */
  if (s.end - s.p >= 3 && s.p[0] == 0xEF && s.p[1] == 0xBB && s.p[2] == 0xBF) s.p += 3;

  bool ok = true;
  while (ok) {
    skip_blanks(&s);
    if (at_end(&s)) break;
    unsigned char c = *s.p;
    if (c == 0) {
      const unsigned char* q = s.p;
      while (q < s.end && *q == 0) q++;
      /* A run of NULs reaching the end of the input is accepted as padding; one followed by any
         other byte is an error. */
      if (q == s.end) break;
      ok = fail(&s, "NUL in file");
    } else if (c == '\n' || c == '\r' || c == '#') {
      ok = end_of_line(&s);
    } else if (c == '[') {
      ok = read_header(&s);
    } else {
      ok = read_key_value(&s);
    }
  }
  if (!ok && error) *error = s.fault;
  return ok;
}
