/*
 * Feeds short texts to kt_parse and compares the callbacks it makes, its result and its error
 * record with written-out expectations. All tests but the last go through parse(), which passes a
 * Recorder as context and returns the recorded lines, the result and the error record as an
 * Outcome. Accepted texts are mostly judged by their event list, refused ones by message and line.
 * The rest covers size limits, callbacks that return false and calls without ops or an error
 * record.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kt_toml.h"

namespace {

// Every callback becomes one line: "T path array line" or "K table|name=value line".
struct Recorder {
  std::vector<std::string> events;
  // Negative means the callbacks never ask for a stop. Otherwise they return false once this many
  // events are recorded, tables and keys counted together.
  int stop_after = -1;

  static bool on_table(void* ctx, const char* path, bool is_array, uint16_t line) {
    auto* r = static_cast<Recorder*>(ctx);
    r->events.push_back("T " + std::string(path) + (is_array ? " [] " : " ") + std::to_string(line));
    // The event is pushed before the count is checked, so the one that causes the stop is in the
    // list too: stop_after 2 leaves two events.
    return r->stop_after < 0 || (int)r->events.size() < r->stop_after;
  }
  static bool on_key(void* ctx, const char* table, const char* name, const kt_value* v, uint16_t line) {
    auto* r = static_cast<Recorder*>(ctx);
    std::string value;
    switch (v->kind) {
      case KT_INTEGER: value = std::to_string(v->integer); break;
      // A boolean arrives in the integer field and has to be exactly 0 or 1; another number gives
      // "?", which no expected line contains.
      case KT_BOOLEAN: value = v->integer == 1 ? "true" : v->integer == 0 ? "false" : "?"; break;
      case KT_STRING: value = "'" + std::string(v->text, v->length) + "'"; break;
    }
    r->events.push_back("K " + std::string(table) + "|" + name + "=" + value + " " + std::to_string(line));
    return r->stop_after < 0 || (int)r->events.size() < r->stop_after;
  }
};

// Holds what is left of one run. The tests read error.message after the text has been freed, so it
// must not point into the text.
struct Outcome {
  bool ok;
  kt_error error;
  std::vector<std::string> events;
};

// The text goes in a heap block of its exact size, so that a read past its end is caught.
Outcome parse(const std::string& text, int stop_after = -1) {
  Recorder r;
  r.stop_after = stop_after;
  kt_ops ops{&Recorder::on_table, &Recorder::on_key};
  Outcome o;
  o.error = {77, "left from before"};
  // An empty text still gives a non-null pointer here, so that case tests length 0; a null text is
  // tried in the last test.
  std::unique_ptr<char[]> exact(new char[text.size()]);
  std::copy(text.begin(), text.end(), exact.get());
  o.ok = kt_parse(exact.get(), text.size(), &ops, &r, &o.error);
  o.events = r.events;
  return o;
}

TEST(TomlSubset, ReadsDocumentsInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> events;
  } cases[] = {
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"  # comment\n\n\t\n# another\n", {}},
      {"a = 1", {"K |a=1 1"}},
      {"[led]", {"T led 1"}},
      {"\n\n[led]", {"T led 3"}},
      {"a = 1\r\n[b]\r\nc = true # x\r\n", {"K |a=1 1", "T b 2", "K b|c=true 3"}},
      {"# a CR\r inside a comment\n", {}},
      {"[ preset . key ]\n", {"T preset.key 1"}},
      {"[[preset]]\n[[ preset.key ]]\n", {"T preset [] 1", "T preset.key [] 2"}},
      {"[t]\na.b.c = 1\n", {"T t 1", "K t.a.b|c=1 2"}},
      {"\"a.b\" = 1\n", {"K a|b=1 1"}},
      {"\"\" = 1\n", {"K |=1 1"}},
      {"x = +007\ny = -1_000\nz = 1_\n", {"K |x=7 1", "K |y=-1000 2", "K |z=1 3"}},
      {"n = 999999999999999999\n", {"K |n=999999999999999999 1"}},
      {"b = true   # on\nc = false\n", {"K |b=true 1", "K |c=false 2"}},
      {"s = \"a\\tb\\\"\\\\\\u00e9\"\n", {"K |s='a\tb\"\\\xC3\xA9' 1"}},
      {"s = \"\\U0001F600\"\n", {"K |s='\xF0\x9F\x98\x80' 1"}},
      {"s = 'C:\\path'\n", {"K |s='C:\\path' 1"}},
      {"s = \"\"\n", {"K |s='' 1"}},
      {std::string("a = 1\n\0\0\0", 9), {"K |a=1 1"}},
      {"key-with_dash = 2", {"K |key-with_dash=2 1"}},
      {"AZaz09 = 1", {"K |AZaz09=1 1"}},
      // Texts that end right after a value, a blank, a comment or a CR.
      {"a = 1 ", {"K |a=1 1"}},
      {"a = 1 #", {"K |a=1 1"}},
      {"a = 1\r", {"K |a=1 1"}},
      {"b = true", {"K |b=true 1"}},
      {"b = false", {"K |b=false 1"}},
      {"s = ''", {"K |s='' 1"}},
      {"s = \"\"", {"K |s='' 1"}},
      {"n = -9\nm = 0", {"K |n=-9 1", "K |m=0 2"}},
      {"[a] ", {"T a 1"}},
      {"[[a]]", {"T a [] 1"}},
      // Escapes at each boundary of the UTF-8 lengths, and with uneven bit patterns.
      {"s = \"\\u0041\\u007F\"\n", {"K |s='A\x7F' 1"}},
      {"s = \"\\u0080\\u07FF\\u0123\"\n", {"K |s='\xC2\x80\xDF\xBF\xC4\xA3' 1"}},
      {"s = \"\\u0800\\uFFFF\\u1234\"\n", {"K |s='\xE0\xA0\x80\xEF\xBF\xBF\xE1\x88\xB4' 1"}},
      {"s = \"\\U00010000\\U0010FFFF\\U00050000\"\n",
       {"K |s='\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xF1\x90\x80\x80' 1"}},
      {"s = \"\\u09af\\u0AFA\"\n", {"K |s='\xE0\xA6\xAF\xE0\xAB\xBA' 1"}},
  };
  for (const auto& c : cases) {
    Outcome o = parse(c.text);
    EXPECT_TRUE(o.ok) << c.text << ": " << (o.error.message ? o.error.message : "");
    EXPECT_EQ(o.events, c.events) << c.text;
    EXPECT_EQ(o.error.message, nullptr);
    EXPECT_EQ(o.error.line, 0);
  }
}

// The expected line is where the parser gives up, e.g. 3 for "\n\na = 1 b\n". Texts with a NUL
// inside carry an explicit byte count, because a std::string built from a plain literal would end
// at the NUL: "a = 1\n", the NUL and "b = 2\n" make 6 + 1 + 6 = 13.
TEST(TomlSubset, RefusesWithMessageAndLine) {
  const std::string s128(128, 's');
  // A path or name may hold 63 bytes, and joining dots count: tt, a dot and 61 k make 2 + 1 + 61 =
  // 64. A quoted part that is too long by itself reports "bad quoted key" instead.
  const std::string k63(63, 'k');
  struct Case {
    std::string text;
    const char* message;
    int line;
  } cases[] = {
      {std::string("a = 1\n\0b = 2\n", 13), "NUL in file", 2},
      {"[led\n", "expected ]", 1},
      {"[[led]\n", "expected ]]", 1},
      {"[", "expected key", 1},
      {"[[led] ]\n", "expected ]]", 1},
      {"[ [led]]\n", "expected key", 1},
      {"a 1\n", "expected =", 1},
      {"a", "expected =", 1},
      {"= 1\n", "expected key", 1},
      {"a. = 1\n", "expected key", 1},
      {"a =", "bad value", 1},
      {"a = ", "bad value", 1},
      {"\n\na = 1 b\n", "unexpected text after value", 3},
      {"a = 1\rb = 2\n", "unexpected text after value", 1},
      {"[led] x\n", "unexpected text after value", 1},
      {"a = 1 # bell\x07\n", "control character in comment", 1},
      {"a = 1 # del\x7F\n", "control character in comment", 1},
      {"\"a\nb\" = 1\n", "bad quoted key", 1},
      {"\"ab", "unterminated quoted key", 1},
      {"\"" + std::string(64, 'q') + "\" = 1\n", "bad quoted key", 1},
      {k63 + "x = 1\n", "key too long", 1},
      {"[" + k63 + "]\nb.c = 1\n", "key too long", 2},
      {"[tt]\n" + std::string(61, 'k') + ".x = 1\n", "key too long", 2},  // joins to 64 bytes
      {"a = \"\"\"x\"\"\"\n", "multi-line strings unsupported", 1},
      {"a = '''x'''\n", "multi-line strings unsupported", 1},
      {"a = truex\n", "bad value", 1},
      {"a = True\n", "bad value", 1},
      {"a = inf\n", "bad value", 1},
      {"a = nan\n", "bad value", 1},
      {"a = +x\n", "bad number", 1},
      {"a = -\n", "bad number", 1},
      {"a = 0x10\n", "prefixed numbers unsupported", 1},
      {"a = -0b1\n", "prefixed numbers unsupported", 1},
      {"a = 0o7\n", "prefixed numbers unsupported", 1},
      {"a = 1234567890123456789\n", "number too large", 1},
      {"a = 1.5\n", "floats and dates unsupported", 1},
      {"a = 1e3\n", "floats and dates unsupported", 1},
      {"a = 2024-01-01\n", "floats and dates unsupported", 1},
      {"a = 12:30\n", "floats and dates unsupported", 1},
      {"a = 12ab\n", "unexpected text after value", 1},
      {"a = [1, 2]\n", "arrays unsupported", 1},
      {"a = {b = 1}\n", "inline tables unsupported", 1},
      {"\na = \"x\ny\"\n", "newline in string", 2},
      {"a = \"x\ry\"\n", "control character in string", 1},
      {"a = 'x\x01'\n", "control character in string", 1},
      {"a = \"x\x7F\"\n", "control character in string", 1},
      {"a = \"x\\", "bad escape", 1},
      {"a = \"\\u00e\"\n", "bad unicode escape", 1},
      {"a = \"\\U0000e9\"\n", "bad unicode escape", 1},
      {"a = \"\\x41\"\n", "unknown escape", 1},
      {"a = \"\\u0000\"\n", "NUL in string", 1},
      {"a = \"" + s128 + "s\"\n", "string too long", 1},
      {"a = \"" + std::string(127, 's') + "\\u00e9\"\n", "string too long", 1},
      {"a = '" + s128 + "s'\n", "string too long", 1},
      {"a = \"abc", "unterminated string", 1},
      {"a = 'abc", "unterminated string", 1},
      {"a = '''", "multi-line strings unsupported", 1},
      {"a = \"\\u00", "bad unicode escape", 1},
      {"a = \"\\u00eg\"\n", "bad unicode escape", 1},
      {"a = \"\\u00eG\"\n", "bad unicode escape", 1},
      {"a = \"x\x1F\"\n", "control character in string", 1},
      {std::string("a = \"x\0\"\n", 9), "control character in string", 1},
      {"a = 0x", "prefixed numbers unsupported", 1},
      {"a = tru", "bad value", 1},
      {"a = tru\n", "bad value", 1},
      {"a = fals", "bad value", 1},
      {k63 + ".\"\" = 1\n", "key too long", 1},
  };
  for (const auto& c : cases) {
    Outcome o = parse(c.text);
    EXPECT_FALSE(o.ok) << c.text;
    // A missing message ends the whole test here, so later cases do not run; a wrong message or
    // line fails only its own case.
    ASSERT_NE(o.error.message, nullptr) << c.text;
    EXPECT_STREQ(o.error.message, c.message) << c.text;
    EXPECT_EQ(o.error.line, c.line) << c.text;
  }
}

// These lengths sit one byte below the refused ones, so a limit that moves by one either way fails
// one of the two tests.
TEST(TomlSubset, LimitsAcceptTheirLargestValue) {
  const std::string s128(128, 's');
  const std::string q63(63, 'q'), k62(62, 'k');
  EXPECT_EQ(parse("\"" + q63 + "\" = 1\n").events, std::vector<std::string>{"K |" + q63 + "=1 1"});
  // The dot that makes a path of 63 bytes is still taken, and the empty quoted key after it.
  EXPECT_EQ(parse(k62 + ".\"\" = 1\n").events, std::vector<std::string>{"K " + k62 + "|=1 1"});
  // A table and a dotted key that join to 63 bytes.
  const std::string k61(61, 'k');
  // The path is 1 + 1 + 61 = 63 bytes; the name x is reported apart and takes nothing from that
  // sum.
  EXPECT_EQ(parse("[t]\n" + k61 + ".x = 1\n").events, (std::vector<std::string>{"T t 1", "K t." + k61 + "|x=1 2"}));
  Outcome o = parse("a = \"" + s128 + "\"\n" + std::string(63, 'k') + " = 1\n[" + std::string(63, 't') + "]\n");
  EXPECT_TRUE(o.ok) << (o.error.message ? o.error.message : "");
  ASSERT_EQ(o.events.size(), 3u);
  // A two-byte escape that ends exactly at 128 bytes fits.
  EXPECT_TRUE(parse("a = \"" + std::string(126, 's') + "\\u00e9\"\n").ok);
}

TEST(TomlSubset, CallbackStopsTheReading) {
  Outcome o = parse("a = 1\n\nb = 2\nc = 3\n", 2);
  EXPECT_FALSE(o.ok);
  EXPECT_STREQ(o.error.message, "callback");
  EXPECT_EQ(o.error.line, 3);
  EXPECT_EQ(o.events.size(), 2u);

  // The table callback stops the run in the same way: the first header ends it, so [b] is not
  // reported.
  Outcome t = parse("[a]\n\n[b]\n", 1);
  EXPECT_FALSE(t.ok);
  EXPECT_STREQ(t.error.message, "callback");
  EXPECT_EQ(t.error.line, 1);
}

TEST(TomlSubset, NoOpsAndNoErrorRecordAreAllowed) {
  const char text[] = "[a]\nb = 1\n";
  EXPECT_TRUE(kt_parse(text, sizeof text - 1, nullptr, nullptr, nullptr));
  // Syntax is checked even with no ops to call, and the false result is the only sign of the error
  // when there is no record.
  EXPECT_FALSE(kt_parse("a = [", 5, nullptr, nullptr, nullptr));
  EXPECT_TRUE(kt_parse(nullptr, 5, nullptr, nullptr, nullptr));  // no text: nothing to read
}

}  // namespace
