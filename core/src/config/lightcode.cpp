/*
 * Checks a formula in one left-to-right pass that mimics compiling it to a stack program, without
 * keeping the program. check() reads tokens and tracks whether an operand or an operator must come
 * next; operators and open brackets wait on Stack until precedence, a comma, a closing bracket or
 * the end of the text releases them to Emit, which counts operations, depth and heavy operations.
 * A syntax error or one constant too many stops at its token, whereas Emit's limits are judged
 * only at the end.
 */
#include "config/lightcode.hpp"

#include <array>
#include <cstdint>

namespace korven::config::lightcode {
namespace {

// The unit's stack program has these fixed limits.
constexpr std::size_t kMaxPending = 24;
// Operands count too: `x+y*2` takes five operations.
constexpr std::uint64_t kMaxOps = 64;
constexpr int kMaxHeavy = 8;
constexpr std::size_t kMaxConstants = 16;
constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxNameLetters = 7;
// Pi in 16.16 fixed point, 3.14159 * 65536; a written `3.14159` gives the same value and shares
// its constant slot.
constexpr std::int64_t kPi = 205887;

struct Function {
  std::string_view name;
  int args;
};
constexpr std::array<Function, 16> kFunctions{{
    {"sin", 1}, {"cos", 1}, {"wave", 1}, {"fract", 1}, {"floor", 1}, {"abs", 1},
    {"sqrt", 1}, {"tri", 1}, {"noise", 1}, {"hash", 1}, {"min", 2}, {"max", 2},
    {"clamp", 1}, {"step", 2}, {"smooth", 3}, {"mix", 3},
}};

bool is_heavy(std::string_view name) {
  return name == "/" || name == "%" || name == "sqrt" || name == "noise" || name == "smooth";
}

struct Emit {
  std::uint64_t ops = 0;
  std::int32_t depth = 0;
  std::int32_t max_depth = 0;
  std::int32_t heavy_count = 0;
  bool failed = false;

  // Stands for an operation that takes `takes` values off the stack and leaves one; an operand
  // takes none. `x+y*2` goes through depths 1, 2, 3, 2, 1.
  void op(int takes) {
    if (ops >= kMaxOps || depth < takes) {
      failed = true;
      return;
    }
    ++ops;
    depth = depth - takes + 1;
    if (depth > max_depth) max_depth = depth;
  }
  void heavy(std::string_view name) {
    if (!is_heavy(name)) return;
    if (++heavy_count > kMaxHeavy) failed = true;
  }
};

struct Entry {
  std::string_view name;  // "neg", "/", "%" or a function name; empty otherwise
  int takes = 0;
  int precedence = 0;
  int args_seen = 0;
  bool bracket = false;
  bool function = false;
};

struct Constants {
  std::array<std::int64_t, kMaxConstants> values{};
  std::size_t count = 0;

  // False when a new value does not fit.
  bool add(std::int64_t v) {
    // A repeated value costs no new slot, even when all slots are taken.
    for (std::size_t i = 0; i < count; ++i) {
      if (values[i] == v) return true;
    }
    if (count == kMaxConstants) return false;
    values[count++] = v;
    return true;
  }
};

// Does no bounds checks: callers test full() before push, and size before top or pop.
struct Stack {
  std::array<Entry, kMaxPending> entries{};
  std::size_t size = 0;
  bool full() const { return size == kMaxPending; }
  void push(const Entry& e) { entries[size++] = e; }
  Entry& top() { return entries[size - 1]; }
  Entry pop() { return entries[--size]; }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_variable(std::string_view n) {
  return n.size() == 1 && std::string_view("xyrauvti").find(n[0]) != std::string_view::npos;
}

const Function* find_function(std::string_view n) {
  for (const auto& f : kFunctions) {
    if (f.name == n) return &f;
  }
  return nullptr;
}

int precedence_of(char op) {
  switch (op) {
    case '*':
    case '/':
    case '%':
      return 3;
    case '+':
    case '-':
      return 2;
    default:  // '<', '>'
      return 1;
  }
}

void emit_entry(Emit& emit, const Entry& e) {
  emit.op(e.takes);
  emit.heavy(e.name);
}

// Reads the number at pos; the 16.16 value, or -1 when it is not a number the unit takes.
std::int64_t read_number(std::string_view s, std::size_t& pos) {
  std::int64_t integer = 0;
  std::int64_t fraction = 0;
  std::int64_t scale = 1;
  bool digits = false;
  bool point = false;
  bool too_big = false;
  for (; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '.') {
      // A second point ends the number: in `1.2.3` the `.3` is then refused as an operand where an
      // operator is due.
      if (point) break;
      point = true;
    } else if (is_digit(c)) {
      digits = true;
      if (!point) {
        integer = integer * 10 + (c - '0');
        if (integer > 32767) {
          too_big = true;
          integer = 32768;  // keeps reading the run without overflowing
        }
      } else if (scale < 1000000) {
        // Digits past the sixth decimal are read but dropped, which keeps the product below within
        // 64 bits.
        fraction = fraction * 10 + (c - '0');
        scale *= 10;
      }
    } else {
      break;
    }
  }
  if (!digits || too_big) return -1;
  // Adding half the scale rounds to nearest: 0.1 gives (65536 + 5) / 10 = 6554. Rounding can carry
  // past the range: 32767.999999 becomes 2147483648 and is refused.
  std::int64_t value = integer * 65536 + (fraction * 65536 + scale / 2) / scale;
  if (value > INT32_MAX) return -1;
  return value;
}

}  // namespace

Status<std::size_t> check(std::string_view s) {
  const std::size_t len = s.size();
  if (len == 0 || len > kMaxLength) return Err{std::size_t{0}};

  Emit emit;
  Constants constants;
  Stack stack;
  bool want_operand = true;
  std::size_t pos = 0;

  while (pos < len) {
    while (pos < len && is_space(s[pos])) ++pos;
    if (pos == len) break;
    const std::size_t p = pos;
    const char c = s[pos];

    if (is_digit(c) || c == '.') {
      if (!want_operand) return Err{p};
      std::int64_t value = read_number(s, pos);
      if (value < 0 || !constants.add(value)) return Err{p};
      emit.op(0);
      want_operand = false;
    } else if (is_letter(c)) {
      if (!want_operand) return Err{p};
      while (pos < len && is_letter(s[pos])) ++pos;
      std::string_view name = s.substr(p, pos - p);
      if (name.size() > kMaxNameLetters) return Err{p};
      if (is_variable(name)) {
        emit.op(0);
        want_operand = false;
      } else if (name == "pi") {
        if (!constants.add(kPi)) return Err{p};
        emit.op(0);
        want_operand = false;
      } else if (const Function* f = find_function(name)) {
        while (pos < len && s[pos] == ' ') ++pos;
        // Only spaces may stand between name and bracket, not tabs or line breaks.
        if (pos == len || s[pos] != '(' || stack.full()) return Err{p};
        // args_seen starts at 1 because commas add the rest; an empty list fails earlier, as `)`
        // comes while an operand is due.
        stack.push(Entry{f->name, f->args, 0, 1, true, true});
        ++pos;
        want_operand = true;
      } else {
        return Err{p};
      }
    } else if (c == '(') {
      if (!want_operand || stack.full()) return Err{p};
      stack.push(Entry{{}, 0, 0, 1, true, false});
      ++pos;
    } else if (c == ',' || c == ')') {
      if (want_operand || stack.size == 0) return Err{p};
      while (stack.size > 0 && !stack.top().bracket) emit_entry(emit, stack.pop());
      // No bracket was left under the operators just released, so this `,` or `)` has no partner.
      if (stack.size == 0) return Err{p};
      if (c == ',') {
        if (!stack.top().function) return Err{p};
        ++stack.top().args_seen;
        want_operand = true;
      } else {
        Entry bracket = stack.pop();
        if (bracket.function) {
          // `mix(x,y)` counts 2 of 3 and is refused at its closing bracket.
          if (bracket.args_seen != bracket.takes) return Err{p};
          emit_entry(emit, bracket);
        } else if (bracket.args_seen != 1) {
          return Err{p};
        }
        want_operand = false;
      }
      ++pos;
    } else if (c == '*' || c == '/' || c == '%' || c == '+' || c == '-' || c == '<' || c == '>') {
      if (want_operand) {
        if (c != '-' || stack.full()) return Err{p};
        // A prefix minus binds tighter than the binary operators, so `-x*y` negates x first. It
        // releases nothing, since its operand is still to come, and leaves want_operand set, so
        // `--x` passes.
        stack.push(Entry{"neg", 1, 4, 0, false, false});
      } else {
        const int prec = precedence_of(c);
        // With >=, equal precedence groups from the left: in `x-y-t` the first minus is released
        // before the second is pushed.
        while (stack.size > 0 && !stack.top().bracket && stack.top().precedence >= prec) {
          emit_entry(emit, stack.pop());
        }
        // Tested after the releases, which may have made room.
        if (stack.full()) return Err{p};
        std::string_view name = c == '/' ? "/" : c == '%' ? "%" : std::string_view{};
        stack.push(Entry{name, 2, prec, 0, false, false});
        want_operand = true;
      }
      ++pos;
    } else {
      return Err{p};
    }
  }

  // Refuses a text of spaces alone as well as one that ends in an operator.
  if (want_operand) return Err{len};
  while (stack.size > 0) {
    Entry e = stack.pop();
    if (e.bracket) return Err{len};
    emit_entry(emit, e);
  }
  if (emit.failed || emit.depth != 1 || emit.max_depth > kMaxDepth) return Err{len};
  return Unit{};
}

}  // namespace korven::config::lightcode
