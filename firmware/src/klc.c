/*
 * Compiles short text formulas into postfix codes and evaluates them in 16.16 fixed point, where
 * 65536 stands for 1.0. klc_compile checks the text and fills a klc_program, which klc_run
 * evaluates on a small stack for one set of inputs. For many LEDs, klc_plan_make works out in
 * advance whatever does not depend on the time, and klc_plan_run redoes only the rest for each t.
 * Both ways share apply for the arithmetic. Angles are in turns, so 1.0 is a full circle.
 */
#include "klc.h"

#include <string.h>

/* 65536 * sin(2 pi k / 256); the extra entry closes the circle for interpolation. */
static const int32_t SINE[257] = {
    0, 1608, 3216, 4821, 6424, 8022, 9616, 11204, 12785, 14359, 15924, 17479,
    19024, 20557, 22078, 23586, 25080, 26558, 28020, 29466, 30893, 32303, 33692, 35062,
    36410, 37736, 39040, 40320, 41576, 42806, 44011, 45190, 46341, 47464, 48559, 49624,
    50660, 51665, 52639, 53581, 54491, 55368, 56212, 57022, 57798, 58538, 59244, 59914,
    60547, 61145, 61705, 62228, 62714, 63162, 63572, 63944, 64277, 64571, 64827, 65043,
    65220, 65358, 65457, 65516, 65536, 65516, 65457, 65358, 65220, 65043, 64827, 64571,
    64277, 63944, 63572, 63162, 62714, 62228, 61705, 61145, 60547, 59914, 59244, 58538,
    57798, 57022, 56212, 55368, 54491, 53581, 52639, 51665, 50660, 49624, 48559, 47464,
    46341, 45190, 44011, 42806, 41576, 40320, 39040, 37736, 36410, 35062, 33692, 32303,
    30893, 29466, 28020, 26558, 25080, 23586, 22078, 20557, 19024, 17479, 15924, 14359,
    12785, 11204, 9616, 8022, 6424, 4821, 3216, 1608, 0, -1608, -3216, -4821,
    -6424, -8022, -9616, -11204, -12785, -14359, -15924, -17479, -19024, -20557, -22078, -23586,
    -25080, -26558, -28020, -29466, -30893, -32303, -33692, -35062, -36410, -37736, -39040, -40320,
    -41576, -42806, -44011, -45190, -46341, -47464, -48559, -49624, -50660, -51665, -52639, -53581,
    -54491, -55368, -56212, -57022, -57798, -58538, -59244, -59914, -60547, -61145, -61705, -62228,
    -62714, -63162, -63572, -63944, -64277, -64571, -64827, -65043, -65220, -65358, -65457, -65516,
    -65536, -65516, -65457, -65358, -65220, -65043, -64827, -64571, -64277, -63944, -63572, -63162,
    -62714, -62228, -61705, -61145, -60547, -59914, -59244, -58538, -57798, -57022, -56212, -55368,
    -54491, -53581, -52639, -51665, -50660, -49624, -48559, -47464, -46341, -45190, -44011, -42806,
    -41576, -40320, -39040, -37736, -36410, -35062, -33692, -32303, -30893, -29466, -28020, -26558,
    -25080, -23586, -22078, -20557, -19024, -17479, -15924, -14359, -12785, -11204, -9616, -8022,
    -6424, -4821, -3216, -1608, 0,
};

/* atan(k / 128) scaled so that 32768 is half a turn. */
static const uint16_t ATAN[129] = {
    0, 81, 163, 244, 326, 407, 489, 570, 651, 732, 813, 894,
    975, 1056, 1136, 1217, 1297, 1377, 1457, 1537, 1617, 1696, 1775, 1854,
    1933, 2012, 2090, 2168, 2246, 2324, 2401, 2478, 2555, 2632, 2708, 2784,
    2860, 2935, 3010, 3085, 3159, 3233, 3307, 3380, 3453, 3526, 3599, 3670,
    3742, 3813, 3884, 3955, 4025, 4095, 4164, 4233, 4302, 4370, 4438, 4505,
    4572, 4639, 4705, 4771, 4836, 4901, 4966, 5030, 5094, 5157, 5220, 5282,
    5344, 5406, 5467, 5528, 5589, 5649, 5708, 5768, 5826, 5885, 5943, 6000,
    6058, 6114, 6171, 6227, 6282, 6337, 6392, 6446, 6500, 6554, 6607, 6660,
    6712, 6764, 6815, 6867, 6917, 6968, 7018, 7068, 7117, 7166, 7214, 7262,
    7310, 7358, 7405, 7451, 7498, 7544, 7589, 7635, 7679, 7724, 7768, 7812,
    7856, 7899, 7942, 7984, 8026, 8068, 8110, 8151, 8192,
};

typedef struct fn_row {
  const char* name;
  uint8_t code;
  uint8_t arity;
} fn_row;

/* The parser reads names of letters only, seven at most; a new name has to keep to that. */
static const fn_row FUNCTIONS[] = {
    {"sin", KLC_SIN, 1},     {"cos", KLC_COS, 1},   {"wave", KLC_WAVE, 1},   {"fract", KLC_FRACT, 1},
    {"floor", KLC_FLOOR, 1}, {"abs", KLC_ABS, 1},   {"sqrt", KLC_SQRT, 1},   {"tri", KLC_TRI, 1},
    {"noise", KLC_NOISE, 1}, {"hash", KLC_HASH, 1}, {"min", KLC_MIN, 2},     {"max", KLC_MAX, 2},
    {"clamp", KLC_CLAMP, 1}, {"step", KLC_STEP, 2}, {"smooth", KLC_SMOOTH, 3}, {"mix", KLC_MIX, 3},
};

static const struct {
  const char* name;
  uint8_t code;
} VARIABLES[] = {{"x", KLC_X}, {"y", KLC_Y}, {"r", KLC_R}, {"a", KLC_A},
                 {"u", KLC_U}, {"v", KLC_V}, {"t", KLC_T}, {"i", KLC_I}};

/* 3.14159265 x 65536, rounded. */
#define PI_16_16 205887
/* Bounds the waiting operators and open parentheses while compiling; KLC_MAX_DEPTH separately
   bounds the values on the stack at run time. */
#define OPSTACK 24

/* The number of values a code takes, or -1 for an unknown code. The range tests rely on the
   numeric order of the codes, so a new one has to be placed within its group. The compiler,
   klc_run and klc_plan_make all base their stack bookkeeping on this. */
static int arity_of(uint8_t code) {
  if (code >= KLC_CONST || (code >= 1 && code <= 8)) return 0;
  if (code == KLC_NEG) return 1;
  if (code >= KLC_ADD && code <= KLC_GT) return 2;
  switch (code) {
    case KLC_MIN:
    case KLC_MAX:
    case KLC_STEP: return 2;
    case KLC_SMOOTH:
    case KLC_MIX: return 3;
    default: return code >= KLC_SIN && code <= KLC_MIX ? 1 : -1;
  }
}

/* Codes that divide, loop or hash twice; emit counts them against KLC_MAX_HEAVY. */
static bool is_heavy(uint8_t code) {
  return code == KLC_DIV || code == KLC_MOD || code == KLC_SQRT || code == KLC_NOISE || code == KLC_SMOOTH;
}

/* A higher number binds tighter, so x < y + 1 compares x with the whole sum. Codes that are not
   operators give 0. */
static int strength(uint8_t code) {
  switch (code) {
    case KLC_LT:
    case KLC_GT: return 1;
    case KLC_ADD:
    case KLC_SUB: return 2;
    case KLC_MUL:
    case KLC_DIV:
    case KLC_MOD: return 3;
    case KLC_NEG: return 4;
    default: return 0;
  }
}

enum { ENTRY_OP, ENTRY_PAREN, ENTRY_FN };

/* An item waiting on the operator stack: an operator, an open parenthesis, or a function whose
   parenthesis is open. args counts the function's arguments begun so far. */
typedef struct entry {
  uint8_t kind;
  uint8_t code;
  uint8_t args;
} entry;

/* depth follows what the run-time stack will hold after each code, and max_depth keeps its peak. */
typedef struct compiler {
  klc_program* prog;
  int depth, max_depth, heavy;
  bool fault; /* a limit was exceeded; reported at the end of the text */
} compiler;

/* Each code takes its operands and leaves one value, so x+1 moves depth through 1, 2 and 1.
   Exceeding a limit only sets fault; klc_compile turns that into a failure. */
static void emit(compiler* c, uint8_t code) {
  int arity = arity_of(code);
  if (c->prog->length >= KLC_MAX_OPS || arity < 0 || c->depth < arity) {
    c->fault = true;
    return;
  }
  if (is_heavy(code) && ++c->heavy > KLC_MAX_HEAVY) c->fault = true;
  c->prog->ops[c->prog->length++] = code;
  c->depth = c->depth - arity + 1;
  if (c->depth > c->max_depth) c->max_depth = c->depth;
}

/* Equal constants share one entry, so 2*x+2 stores a single 2. The entry's index is part of the
   code itself, KLC_CONST + k. */
static bool push_constant(compiler* c, int32_t value) {
  klc_program* p = c->prog;
  int k = 0;
  while (k < p->constants_used && p->constants[k] != value) k++;
  if (k == p->constants_used) {
    if (k >= KLC_MAX_CONSTANTS) {
      c->fault = true;
      return false;
    }
    p->constants[p->constants_used++] = value;
  }
  emit(c, (uint8_t)(KLC_CONST + k));
  return true;
}

static bool is_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
static bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
static bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

/* Reads a number at text[*pos]; false when it is not one. */
static bool read_number(const char* text, size_t* pos, int32_t* out) {
  size_t p = *pos;
  uint32_t whole = 0;
  uint64_t frac = 0, scale = 1;
  int digits = 0, frac_digits = 0;
  bool dot = false;
  for (;; p++) {
    char ch = text[p];
    if (is_digit(ch)) {
      digits++;
      if (!dot) {
        whole = whole * 10 + (uint32_t)(ch - '0');
        /* Checked after each digit, so whole cannot overflow however long the number is. */
        if (whole > 32767) return false;
      } else if (frac_digits < 6) {
        /* Six decimals count; further digits are read past without effect. */
        frac = frac * 10 + (uint64_t)(ch - '0');
        scale *= 10;
        frac_digits++;
      }
    } else if (ch == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  /* A lone dot has no digits and fails, while .5 and 5. are both accepted. */
  if (digits == 0) return false;
  /* Adding scale / 2 rounds to the nearest step: 1.5 gives 65536 + (5 x 65536 + 5) / 10 = 98304. */
  uint64_t value = (uint64_t)whole * 65536u + (frac * 65536u + scale / 2) / scale;
  /* 32767.999999 rounds up to 2^31 and is refused here. */
  if (value > 0x7FFFFFFFu) return false;
  *out = (int32_t)value;
  *pos = p;
  return true;
}

/* Emits waiting operators back to the nearest open parenthesis or function, which stays on the
   stack. False means there is none to go with the comma or closing parenthesis. */
static bool emit_down_to_marker(compiler* c, entry* stack, int* top) {
  while (*top > 0 && stack[*top - 1].kind == ENTRY_OP) emit(c, stack[--*top].code);
  return *top > 0;
}

/* A shunting-yard parser: operands are emitted at once and operators wait until a weaker one, a
   closing parenthesis or the end arrives, so x+2*y becomes x 2 y * +. want_operand tells whether a
   value or an operator must come next. On failure the program is cleared and error_pos, which may
   be null, gets the offset of the offending token, or the text length for an exceeded limit or an
   early end. */
bool klc_compile(const char* text, klc_program* program, int16_t* error_pos) {
  memset(program, 0, sizeof *program);
  size_t len = text ? strlen(text) : 0;
  if (len == 0 || len > KLC_MAX_TEXT) {
    if (error_pos) *error_pos = 0;
    return false;
  }
  compiler c = {program, 0, 0, 0, false};
  entry stack[OPSTACK];
  int top = 0;
  bool want_operand = true;
  size_t pos = 0;
  size_t fail_at = len;
  bool failed = false;

  while (!failed) {
    while (pos < len && is_space(text[pos])) pos++;
    if (pos >= len) break;
    char ch = text[pos];
    size_t start = pos;
    if (want_operand) {
      if (is_digit(ch) || ch == '.') {
        int32_t value;
        if (!read_number(text, &pos, &value) || !push_constant(&c, value)) {
          failed = true;
          fail_at = c.fault ? len : start;
          break;
        }
        want_operand = false;
      } else if (is_letter(ch)) {
        size_t n = 0;
        while (is_letter(text[pos + n])) n++;
        /* name has room for seven letters and the terminator. */
        if (n > 7) {
          failed = true;
          fail_at = start;
          break;
        }
        char name[8];
        memcpy(name, text + pos, n);
        name[n] = '\0';
        pos += n;
        if (strcmp(name, "pi") == 0) {
          if (!push_constant(&c, PI_16_16)) {
            failed = true;
            fail_at = len;
            break;
          }
          want_operand = false;
          continue;
        }
        bool found = false;
        for (size_t k = 0; k < sizeof VARIABLES / sizeof VARIABLES[0]; k++)
          if (strcmp(VARIABLES[k].name, name) == 0) {
            emit(&c, VARIABLES[k].code);
            found = true;
          }
        if (found) {
          want_operand = false;
          continue;
        }
        for (size_t k = 0; k < sizeof FUNCTIONS / sizeof FUNCTIONS[0]; k++)
          if (strcmp(FUNCTIONS[k].name, name) == 0) {
            size_t q = pos;
            while (q < len && is_space(text[q])) q++;
            /* Without the parenthesis found stays false and the name itself is reported.
               want_operand stays true, so sin() is refused at its closing parenthesis. */
            if (q < len && text[q] == '(' && top < OPSTACK) {
              stack[top++] = (entry){ENTRY_FN, FUNCTIONS[k].code, 1};
              pos = q + 1;
              found = true;
            }
            break;
          }
        if (!found) {
          failed = true;
          fail_at = start;
        }
      } else if (ch == '(' || ch == '-') {
        if (top >= OPSTACK) {
          failed = true;
          fail_at = start;
          break;
        }
        /* A minus where a value is due is a negation. Nothing is popped for it, as its operand is
           still to come: 2*-3 becomes 2 3 neg *. */
        stack[top++] = ch == '(' ? (entry){ENTRY_PAREN, 0, 0} : (entry){ENTRY_OP, KLC_NEG, 0};
        pos++;
      } else {
        failed = true;
        fail_at = start;
      }
      continue;
    }
    /* expecting an operator */
    uint8_t op = 0;
    switch (ch) {
      case '+': op = KLC_ADD; break;
      case '-': op = KLC_SUB; break;
      case '*': op = KLC_MUL; break;
      case '/': op = KLC_DIV; break;
      case '%': op = KLC_MOD; break;
      case '<': op = KLC_LT; break;
      case '>': op = KLC_GT; break;
      default: break;
    }
    if (op) {
      /* Popping on equal strength groups to the left: 8-3-2 emits 8 3 - before the second minus
         waits, and so yields 3. */
      while (top > 0 && stack[top - 1].kind == ENTRY_OP && strength(stack[top - 1].code) >= strength(op))
        emit(&c, stack[--top].code);
      if (top >= OPSTACK) {
        failed = true;
        fail_at = start;
        break;
      }
      stack[top++] = (entry){ENTRY_OP, op, 0};
      want_operand = true;
      pos++;
    } else if (ch == ',') {
      /* The order of the tests matters: stack[top - 1] exists only when a marker was found. A
         comma inside plain parentheses is refused. */
      if (!emit_down_to_marker(&c, stack, &top) || stack[top - 1].kind != ENTRY_FN) {
        failed = true;
        fail_at = start;
        break;
      }
      stack[top - 1].args++;
      want_operand = true;
      pos++;
    } else if (ch == ')') {
      if (!emit_down_to_marker(&c, stack, &top)) {
        failed = true;
        fail_at = start;
        break;
      }
      /* A plain parenthesis just disappears, while a function's code follows its arguments.
         want_operand stays false, since the closed group is itself a finished operand. */
      entry m = stack[--top];
      if (m.kind == ENTRY_FN) {
        if (m.args != arity_of(m.code)) {
          failed = true;
          fail_at = start;
          break;
        }
        emit(&c, m.code);
      }
      pos++;
    } else {
      failed = true;
      fail_at = start;
    }
  }

  if (!failed) {
    /* The text stopped where a value was due, as in x+ or in blanks alone. */
    if (want_operand) {
      failed = true;
    } else {
      while (top > 0) {
        entry e = stack[--top];
        /* Anything but an operator left here is a parenthesis that was never closed. */
        if (e.kind != ENTRY_OP) {
          failed = true;
          break;
        }
        emit(&c, e.code);
      }
    }
    if (c.fault || c.depth != 1 || c.max_depth > KLC_MAX_DEPTH) failed = true;
    fail_at = len;
  }
  if (failed) {
    /* A cleared program has length 0, for which both klc_run and a plan give 0. */
    memset(program, 0, sizeof *program);
    if (error_pos) *error_pos = (int16_t)fail_at;
    return false;
  }
  return true;
}

static int32_t sat(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

/* Shifts a signed 64-bit value right by 16 rounding toward minus infinity. */
static int64_t shr16(int64_t v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); }

/* Finds the root bit by bit, starting at the highest power of four not above v, and rounds down.
   For 0, bit runs down to 0 and so does the result. */
int32_t klc_isqrt64(uint64_t v) {
  uint64_t r = 0, bit = (uint64_t)1 << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r > INT32_MAX ? INT32_MAX : (int32_t)r;
}

/* Bits 8 to 15 pick the table entry and the low 8 bits interpolate towards the next; the bits
   above are whole turns and drop out. 0x4000, a quarter turn, gives 65536, and 0x80 gives 804,
   halfway between 0 and 1608. */
int32_t klc_sin(int32_t a) {
  uint32_t u = (uint32_t)a;
  int k = (int)((u >> 8) & 0xFF);
  int32_t f = (int32_t)(u & 0xFF);
  return SINE[k] + (int32_t)shr16((int64_t)(SINE[k + 1] - SINE[k]) * f * 256);
}

/* The sine a quarter turn ahead. Adding 0x4000 leaves the low byte alone, so f can be taken from
   a, and the unsigned sum wraps instead of overflowing. */
static int32_t cos_fx(int32_t a) {
  uint32_t u = (uint32_t)a + 0x4000u;
  int k = (int)((u >> 8) & 0xFF);
  int32_t f = (int32_t)((uint32_t)a & 0xFF);
  return SINE[k] + (int32_t)shr16((int64_t)(SINE[k + 1] - SINE[k]) * f * 256);
}

/* Only the whole part counts, so inputs from 2.0 to just under 3.0 all give the same value. The
   result lies between 0 and 65535, just under 1.0. */
static int32_t hash_fx(int32_t a) {
  uint32_t n = (uint32_t)(int32_t)shr16(a);
  uint32_t h = n ^ (n >> 16);
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return (int32_t)((h & 0xFFFF) ^ (h >> 16));
}

/* Computes 3q^2 - 2q^3 for q from 0 to 0x10000. For 0x8000 that is 0x20000 x 0x4000 >> 16 =
   0x8000. */
static int32_t smoothstep_q(int64_t q) {
  return (int32_t)(((0x30000 - 2 * q) * ((q * q) >> 16)) >> 16);
}

/* The direction of (x, y) as a part of a turn, 0 to 65535. The point is folded into the first
   eighth, where the smaller side over the larger can be looked up, and the angle is then unfolded:
   (-1, 1) finds 0x2000, mirrored to 0x4000 and then across to 0x8000 - 0x2000 = 0x6000, three
   eighths. */
int32_t klc_angle(int32_t x, int32_t y) {
  if (x == 0 && y == 0) return 0;
  /* Negating as unsigned stays defined for INT32_MIN, which becomes 2^31. */
  uint32_t ax = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
  uint32_t ay = y < 0 ? 0u - (uint32_t)y : (uint32_t)y;
  uint32_t lo = ax < ay ? ax : ay, hi = ax < ay ? ay : ax;
  uint32_t q = (uint32_t)(((uint64_t)lo << 15) / hi);
  int32_t base;
  /* Only equal sides reach 0x8000; handling them apart keeps k + 1 inside the table. */
  if (q >= 0x8000) {
    base = ATAN[128];
  } else {
    uint32_t k = q >> 8;
    base = ATAN[k] + (int32_t)(((int32_t)(ATAN[k + 1] - ATAN[k]) * (int32_t)(q & 0xFF)) >> 8);
  }
  int32_t angle = ax < ay ? 0x4000 - base : base;
  if (x < 0) angle = 0x8000 - angle;
  if (y < 0) angle = -angle;
  return (int32_t)((uint32_t)angle & 0xFFFF);
}

/* One operation on its operands; every code with an arity is one of these. */
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline int32_t apply(uint8_t op, int32_t a, int32_t b, int32_t c) {
  /* 64 bits leave room for intermediate results; each case has r back in 32-bit range before the
     final cast. */
  int64_t r;
  switch (op) {
    case KLC_ADD: r = sat((int64_t)a + b); break;
    case KLC_SUB: r = sat((int64_t)a - b); break;
    case KLC_MUL: r = sat(shr16((int64_t)a * b)); break;
    /* Multiplying before dividing keeps the 16 fraction bits. Dividing by zero gives 0. */
    case KLC_DIV: r = b == 0 ? 0 : sat((int64_t)a * 65536 / b); break;
    case KLC_MOD: {
      if (b == 0) {
        r = 0;
        break;
      }
      /* Clearing the low 16 bits rounds the quotient down, so -1 % 3 has the quotient -1 and the
         result -1 + 3 = 2. */
      int64_t q = (int32_t)((uint32_t)sat((int64_t)a * 65536 / b) & 0xFFFF0000u);
      r = sat((int64_t)a - shr16(q * b));
      break;
    }
    case KLC_NEG: r = a == INT32_MIN ? INT32_MAX : -a; break;
    case KLC_LT: r = a < b ? 0x10000 : 0; break;
    case KLC_GT: r = a > b ? 0x10000 : 0; break;
    case KLC_SIN: r = klc_sin(a); break;
    case KLC_COS: r = cos_fx(a); break;
    case KLC_WAVE: r = (0x10000 - (int64_t)cos_fx(a)) / 2; break;
    /* On negative values the mask matches rounding down: -0.25 has the fraction 0.75 and, below,
       the floor -1. */
    case KLC_FRACT: r = a & 0xFFFF; break;
    case KLC_FLOOR: r = (int32_t)((uint32_t)a & 0xFFFF0000u); break;
    case KLC_ABS: r = a == INT32_MIN ? INT32_MAX : (a < 0 ? -a : a); break;
    /* The shift restores the scale after the root: 4.0 becomes the root of 2^34, which is 131072
       or 2.0. */
    case KLC_SQRT: r = a <= 0 ? 0 : klc_isqrt64((uint64_t)a << 16); break;
    case KLC_TRI: {
      int64_t f = a & 0xFFFF;
      /* Rises to 1.0 at one half and falls back: 0.75 gives 0x20000 - 0x18000 = 0x8000. */
      r = f < 0x8000 ? 2 * f : 0x20000 - 2 * f;
      break;
    }
    case KLC_HASH: r = hash_fx(a); break;
    case KLC_NOISE: {
      int64_t h0 = hash_fx(a);
      /* The cap keeps the added 1.0 from overflowing; in the topmost unit both ends then share one
         hash. */
      int64_t h1 = hash_fx((a < 0x7FFEFFFF ? a : 0x7FFEFFFF) + 0x10000);
      int64_t f = a & 0xFFFF;
      if (f == 0) {
        r = h0;
      } else {
        int64_t s = smoothstep_q(f);
        r = h0 + shr16(s * (h1 - h0));
      }
      break;
    }
    case KLC_MIN: r = a < b ? a : b; break;
    case KLC_MAX: r = a > b ? a : b; break;
    case KLC_CLAMP: r = a <= 0 ? 0 : (a >= 0x10000 ? 0x10000 : a); break;
    /* The edge comes first: step(0.5, x) is 1 from x = 0.5 upwards. */
    case KLC_STEP: r = b >= a ? 0x10000 : 0; break;
    case KLC_SMOOTH: {
      /* Equal edges would divide by zero, so they make a hard step instead. Edges in falling order
         are allowed and give a falling ramp. */
      if (a == b) {
        r = c < b ? 0 : 0x10000;
        break;
      }
      int64_t q = ((int64_t)c - a) * 65536 / ((int64_t)b - a);
      r = q <= 0 ? 0 : (q >= 0x10000 ? 0x10000 : smoothstep_q(q));
      break;
    }
    /* c is not clamped, so a value outside 0 to 1 continues the line beyond a or b. */
    case KLC_MIX: r = sat((int64_t)a + shr16((int64_t)c * ((int64_t)b - a))); break;
    default: r = 0; break;
  }
  return (int32_t)r;
}

int32_t klc_run(const klc_program* p, const klc_inputs* in) {
  int32_t st[KLC_MAX_DEPTH + 1];
  int sp = 0;
  if (!p || p->length == 0) return 0;
  /* Codes 1 to 8 index this array, so its order has to match theirs; input_of repeats the same
     order. */
  const int32_t inputs[8] = {in->x, in->y, in->r, in->a, in->u, in->v, in->t, in->i};
  for (int pc = 0; pc < p->length && pc < KLC_MAX_OPS; pc++) {
    uint8_t op = p->ops[pc];
    int arity = arity_of(op);
    /* Programs come from the compiler; a damaged one stops here rather than leaving the stack. */
    if (arity < 0 || sp < arity || sp - arity + 1 > KLC_MAX_DEPTH) return 0;
    int32_t r;
    /* The mask keeps the index within 0 to 15 whatever the code holds. */
    if (op >= KLC_CONST)
      r = p->constants[(op - KLC_CONST) & 15];
    else if (op >= 1 && op <= 8)
      r = inputs[op - 1];
    else
      r = apply(op, arity >= 1 ? st[sp - arity] : 0, arity >= 2 ? st[sp - arity + 1] : 0,
                arity >= 3 ? st[sp - arity + 2] : 0);
    /* The operands lie with the first argument deepest, which is why a was read at sp - arity. */
    sp -= arity;
    st[sp++] = r;
  }
  return sp > 0 ? st[sp - 1] : 0;
}

/* What a value depends on: bit 0 the LED's own inputs, bit 1 the time. */
enum { DEP_NONE = 0, DEP_LED = 1, DEP_TIME = 2 };

static bool same_program(const klc_program* a, const klc_program* b) {
  if (a->length != b->length || memcmp(a->constants, b->constants, sizeof a->constants) != 0) return false;
  unsigned n = a->length < KLC_MAX_OPS ? a->length : KLC_MAX_OPS;
  return memcmp(a->ops, b->ops, n) == 0;
}

static int32_t input_of(const klc_inputs* in, uint8_t code) {
  const int32_t all[8] = {in->x, in->y, in->r, in->a, in->u, in->v, in->t, in->i};
  return all[code - 1];
}

/* Compares the program only. New LED inputs or another count need klc_plan_make again even when
   this returns true. */
bool klc_plan_fits(const klc_plan* plan, const klc_program* program) {
  return plan->made && same_program(&plan->source, program);
}

/* Sorts each code by what its result depends on. Constants and results of the LED's inputs alone
   are computed here and stay in value; the others are queued for klc_plan_run. In x+t, x is filled
   in now, t goes to timed and the sum to per_led. */
void klc_plan_make(klc_plan* plan, const klc_program* program, const klc_inputs* leds, unsigned count) {
  memset(plan, 0, sizeof *plan);
  plan->source = *program;
  plan->made = 1;
  plan->lanes = (uint8_t)(count < KLC_LANES ? count : KLC_LANES);
  /* Cleared only at the very end, so any early return leaves a plan that outputs 0. */
  plan->broken = 1;
  if (program->length == 0) return;
  /* The stack machine's run, once, over value slots instead of values: each code's result gets the slot
   * of its own position, and the operands are the slots the stack held. */
  uint8_t stack[KLC_MAX_DEPTH + 1];
  uint8_t dep[KLC_MAX_OPS];
  int sp = 0;
  for (int pc = 0; pc < program->length && pc < KLC_MAX_OPS; pc++) {
    uint8_t op = program->ops[pc];
    int arity = arity_of(op);
    if (arity < 0 || sp < arity || sp - arity + 1 > KLC_MAX_DEPTH) return;
    /* Operands a code does not take point to slot 0; apply ignores their values. */
    klc_step step = {op, 0, 0, 0, (uint8_t)pc};
    uint8_t d = DEP_NONE;
    if (arity >= 1) step.a = stack[sp - arity];
    if (arity >= 2) step.b = stack[sp - arity + 1];
    if (arity >= 3) step.c = stack[sp - arity + 2];
    for (int k = 0; k < arity; k++) d |= dep[stack[sp - arity + k]];
    if (op >= 1 && op <= 8) d = op == KLC_T ? DEP_TIME : DEP_LED;
    dep[pc] = d;
    int32_t* v = plan->value[pc];
    for (unsigned lane = 0; lane < plan->lanes; lane++) {
      if (op >= KLC_CONST)
        v[lane] = program->constants[(op - KLC_CONST) & 15];
      else if (op >= 1 && op <= 8)
        v[lane] = op == KLC_T ? 0 : input_of(&leds[lane], op);
      else if (d == DEP_NONE || d == DEP_LED)
        v[lane] = apply(op, plan->value[step.a][lane], plan->value[step.b][lane], plan->value[step.c][lane]);
    }
    /* t has no operands but changes with every run, so it is named apart from the other codes
       without operands. Both lists keep program order, which has operands ready before the steps
       that use them. */
    if (op == KLC_T || (d == DEP_TIME && arity > 0))
      plan->timed[plan->timed_count++] = step;
    else if (d == (DEP_TIME | DEP_LED))
      plan->per_led[plan->per_led_count++] = step;
    sp -= arity;
    stack[sp++] = (uint8_t)pc;
  }
  if (sp == 0) return;
  plan->result = stack[sp - 1];
  plan->broken = 0;
}

/* One code over every LED: decoded once, then a plain loop. */
#define EACH(code)                                                       \
  case code:                                                             \
    for (unsigned i = 0; i < n; i++) r[i] = apply(code, a[i], b[i], c[i]); \
    break;

static void apply_lanes(uint8_t op, const int32_t* a, const int32_t* b, const int32_t* c, int32_t* r,
                        unsigned n) {
  switch (op) {
    EACH(KLC_ADD) EACH(KLC_SUB) EACH(KLC_MUL) EACH(KLC_DIV) EACH(KLC_MOD) EACH(KLC_NEG) EACH(KLC_LT)
    EACH(KLC_GT) EACH(KLC_SIN) EACH(KLC_COS) EACH(KLC_WAVE) EACH(KLC_FRACT) EACH(KLC_FLOOR) EACH(KLC_ABS)
    EACH(KLC_SQRT) EACH(KLC_TRI) EACH(KLC_NOISE) EACH(KLC_HASH) EACH(KLC_MIN) EACH(KLC_MAX) EACH(KLC_CLAMP)
    EACH(KLC_STEP) EACH(KLC_SMOOTH) EACH(KLC_MIX)
    default:
      for (unsigned i = 0; i < n; i++) r[i] = 0;
      break;
  }
}

/* Refreshes the values for t and writes one result per lane, so out needs room for lanes entries.
   The timed steps run first because per_led steps read their slots, while no timed step reads a
   per_led one. */
void klc_plan_run(klc_plan* plan, int32_t t, int32_t* out) {
  unsigned n = plan->lanes;
  if (plan->broken) {
    for (unsigned lane = 0; lane < n; lane++) out[lane] = 0;
    return;
  }
  /* What depends on the time alone is the same for every LED: worked out once, then copied along. */
  for (unsigned k = 0; k < plan->timed_count; k++) {
    const klc_step* s = &plan->timed[k];
    int32_t* r = plan->value[s->slot];
    /* Lane 0 can stand for all lanes: the operands here are constants or earlier timed results,
       equal in each lane. */
    int32_t x = s->op == KLC_T ? t
                               : apply(s->op, plan->value[s->a][0], plan->value[s->b][0], plan->value[s->c][0]);
    for (unsigned lane = 0; lane < n; lane++) r[lane] = x;
  }
  for (unsigned k = 0; k < plan->per_led_count; k++) {
    const klc_step* s = &plan->per_led[k];
    apply_lanes(s->op, plan->value[s->a], plan->value[s->b], plan->value[s->c], plan->value[s->slot], n);
  }
  /* The result slot may have been filled when the plan was made, so a formula without t works with
     both lists empty. */
  memcpy(out, plan->value[plan->result], n * sizeof out[0]);
}
