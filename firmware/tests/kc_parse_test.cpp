/*
 * Feeds small TOML documents to kc_parse and checks two results: the report of errors and
 * warnings, and the values left in the kc_config model. Case tables hold document fragments; doc()
 * wraps a fragment into a complete document with eight full presets, while range and length tests
 * build shorter ones and look at a single line. parse() runs on one static reader and one static
 * model shared by all tests, so model() shows the latest parse alone and has to be read before the
 * next one. The report comes back by value and stays valid after later parses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kc_config.h"
#include "kc_parse.h"
#include "kh_keyboard.h"
#include "klc.h"
#include "kt_toml.h"

namespace {

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Writes a bare [[preset.key]] table for each key id that the given text does not already name. A
// preset with keys left out draws a W05 warning and a repeated id is an E06 error, so the filler
// has to complete the set without overlapping it.
std::string keys_except(const std::string& taken) {
  std::string out;
  for (unsigned i = 0; i < KC_KEYS; i++) {
    char id[12];
    kc_key_id_format(i, id);
    // The search is for the literal text id = "...", so a case must spell its ids with exactly
    // this spacing. The closing quote is part of the match, which keeps one id from matching as
    // the start of a longer one.
    if (taken.find("id = \"" + std::string(id) + "\"") != std::string::npos) continue;
    out += "[[preset.key]]\nid = \"" + std::string(id) + "\"\n";
  }
  return out;
}

// A whole document: 8 presets with 24 keys each, so only the case's own text raises findings.
std::string doc(const std::string& globals, const std::string& preset1 = "") {
  // The globals go before the first [[preset]] header, so a bare key such as colour = 1 still
  // belongs to the root and a header such as [preset.effect] is seen before any preset exists.
  std::string d = "schema_version = 1\n" + globals;
  // The case's text comes straight after the first preset header and before the filler keys. That
  // way a bare name = "Live" is read as the preset's own key and not as a key of the last filler
  // table.
  for (int n = 1; n <= 8; n++) d += "[[preset]]\n" + (n == 1 ? preset1 : "") + keys_except(n == 1 ? preset1 : "");
  return d;
}

// Returns the 1-based line of the first occurrence, or -1 when the text is absent. A case that
// means a later occurrence needs text found nowhere earlier, which is why repeated headers carry a
// trailing comment such as # second.
int line_of(const std::string& text, const std::string& needle) {
  size_t at = text.find(needle);
  if (at == std::string::npos) return -1;
  int line = 1;
  for (size_t i = 0; i < at; i++) line += text[i] == '\n';
  return line;
}

// One parse's outcome: ok is the return value of kc_parse, and rep is a private copy of the
// report, so pointers into its arrays last as long as this object does.
struct Parsed {
  bool ok;
  kc_report rep;
};

// Holds the result of the latest parse(). Two parses in one test overwrite each other here, so
// expectations about values stand between them.
kc_config& model() {
  static kc_config c;
  return c;
}

// Reused from parse to parse without being cleared here, so kc_parse has to set it up itself. A
// state left over from a document that stopped half way would show in the next case.
kc_reader& reader() {
  static kc_reader r;
  return r;
}

// With adc_max left at 0, as in all the tests here, the calibration cases expect a converter top
// of 4095: that is the default raw_max, and 4096 is refused.
Parsed parse(const std::string& text, uint16_t adc_max = 0) {
  Parsed p;
  p.ok = kc_parse(&reader(), text.data(), text.size(), &model(), &p.rep, adc_max);
  return p;
}

// Renders a report as, for example, "total 1: E04@3 led.brightness |", with warnings after the bar
// in the same form. Failure messages use it, but PresetWarningsAtTheirEdges also compares the part
// after the bar as text, so changing the format breaks that test.
std::string describe(const kc_report& r) {
  std::string s = "total " + std::to_string(r.error_total) + ":";
  // error_total may exceed error_count, since only the first eight errors are stored; the loop
  // stays within the stored ones.
  for (int i = 0; i < r.error_count; i++)
    s += " " + std::string(r.errors[i].code) + "@" + std::to_string(r.errors[i].line) + " " + r.errors[i].path;
  s += " |";
  for (int i = 0; i < r.warning_count; i++)
    s += " " + std::string(r.warnings[i].code) + "@" + std::to_string(r.warnings[i].line) + " " +
         r.warnings[i].path;
  return s;
}

// A document without a single preset is accepted and draws no warning. This is the one exception
// to the count of eight that PresetCountAndStops checks.
TEST(ConfigReader, SchemaOnlyGivesTheDefaults) {
  static kc_config defaults;
  kc_defaults(&defaults);
  Parsed p = parse("schema_version = 1\n");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.rep.warning_count, 0);
  // The comparison covers all bytes of the model, padding included, so it also notices a field
  // that no other test names.
  EXPECT_EQ(0, std::memcmp(&defaults, &model(), sizeof defaults));
}

TEST(ConfigReader, WholeDocumentFindingsReplaceEverythingElse) {
  struct Case {
    std::string text;
    const char* code;
    int line;
    const char* path;
  } cases[] = {
      {"", "E01", 0, "schema_version"},
      {"schema_version = 2\n[bogus]\n", "E01", 0, "schema_version"},
      {"schema_version = \"1\"\n", "E01", 0, "schema_version"},
      {"[led]\nbrightness = 500\n", "E01", 0, "schema_version"},
      {"[led]\nschema_version = 1\n", "E01", 0, "schema_version"},
      {"schema_version = 1\n[led]\nbrightness = 1.5\n", "E02", 3, "floats and dates unsupported"},
      {"schema_version = 1\n[led]\nbrightness = 50\nx = [1]\n", "E02", 4, "arrays unsupported"},
      {"schema_version = 1\r\nbrightness = bogus\r\n", "E02", 2, "bad value"},
      {"[[calibration.fader]]\nindex = 1\nraw_max = 100\n[led]\n", "E01", 0, "schema_version"},  // after a W04
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    // An ASSERT, because errors[0] is read below; on failure it leaves the whole test and the
    // remaining cases are not run.
    ASSERT_EQ(p.rep.error_total, 1) << c.text << " " << describe(p.rep);
    EXPECT_EQ(p.rep.error_count, 1) << c.text;
    EXPECT_EQ(p.rep.warning_count, 0) << c.text;
    EXPECT_STREQ(p.rep.errors[0].code, c.code) << c.text;
    EXPECT_EQ(p.rep.errors[0].line, c.line) << c.text;
    EXPECT_STREQ(p.rep.errors[0].path, c.path) << c.text;
  }
}

// One case per finding: the document, then the first error (or, for warning cases, the first warning).
struct Finding {
  // globals is placed before the first preset and preset1 inside it; a case leaves the one it does
  // not need empty.
  std::string globals, preset1;
  const char* code;
  const char* needle;  // text whose line the finding names; null for line 0
  const char* path;
  // Zero in the warning cases, where the document must still be accepted. It is 2 where an index
  // or color is refused: the bad value is the first error, and the record left without it raises
  // the second.
  int errors;          // error_total
};

void check(const Finding& c) {
  std::string text = doc(c.globals, c.preset1);
  Parsed p = parse(text);
  int line = c.needle ? line_of(text, c.needle) : 0;
  std::string what = c.globals + c.preset1 + " -> " + describe(p.rep);
  // Acceptance depends on errors alone: a document with warnings still returns true.
  EXPECT_EQ(p.ok, c.errors == 0) << what;
  EXPECT_EQ(p.rep.error_total, c.errors) << what;
  const kc_finding* f = nullptr;
  // The first letter of the code selects the list to look in. The ASSERTs guard the access to
  // entry 0; they return from this helper only, so the calling loop goes on with its next case.
  if (c.code[0] == 'E') {
    ASSERT_GT(p.rep.error_count, 0) << what;
    f = &p.rep.errors[0];
  } else {
    ASSERT_GT(p.rep.warning_count, 0) << what;
    f = &p.rep.warnings[0];
  }
  EXPECT_STREQ(f->code, c.code) << what;
  EXPECT_EQ(f->line, line) << what;
  EXPECT_STREQ(f->path, c.path) << what;
}

// Paths tell where a finding arose: (table).x for a header, (root).x for a key before the first
// header, led.x for a key inside a table. Checks between two keys, such as E13 for the ports or
// E15 for the brightness pair, have no single line and report 0. E13 appears although the case
// sets send_port alone, so the default of recv_port takes part in the comparison.
TEST(ConfigReader, GlobalSectionFindings) {
  // A fault in one value names that value's line, while a fault of a whole record names its
  // header: color = "#FFF" is reported at the color, but raw_min and raw_max both at 1000 are
  // reported at [[calibration.fader]]. The needle "[led]\n" needs its newline, because in [[led]]
  // the same letters are followed by another bracket. For current_budget_ma the two ends differ:
  // 99 is E04 and 801 is E16.
  const Finding cases[] = {
      {"[device]\n[device]\nname = \"x\"\n", "", "E02", "[device]\nname", "(table).device", 1},
      {"[led]\nbrightness = 50\nbrightness = 40\n", "", "E02", "brightness = 40", "led.brightness", 1},
      {"[led]\nbrightness = \"high\"\n", "", "E02", "brightness", "led.brightness", 1},
      {"[led]\nhost_control = 1\n", "", "E02", "host_control", "led.host_control", 1},
      {"[bogus]\n", "", "E03", "[bogus]", "(table).bogus", 1},
      {"[led.bogus]\n", "", "E03", "[led.bogus]", "(table).led.bogus", 1},
      {"[[led]]\n[led]\n", "", "E02", "[led]\n", "(table).led", 1},
      {"led.brightness = 50\n", "", "E03", "led.brightness", "led.brightness", 1},
      {"[led]\nfoo = 1\n", "", "E03", "foo", "led.foo", 1},
      // qoxnpqdj has the key-name hash of name, but it is another key: unknown, not repeated.
      {"[device]\nname = \"x\"\nqoxnpqdj = 1\n", "", "E03", "qoxnpqdj", "device.qoxnpqdj", 1},
      {"colour = 1\n", "", "E03", "colour", "(root).colour", 1},
      {"[calibration]\nx = 1\n", "", "E03", "x = 1", "calibration.x", 1},
      {"[led]\ncurrent_budget_ma = 99\n", "", "E04", "current_budget", "led.current_budget_ma", 1},
      {"[led]\ncurrent_budget_ma = 801\n", "", "E16", "current_budget", "led.current_budget_ma", 1},
      {"[device]\nmidi_channel = 17\n", "", "E04", "midi_channel", "device.midi_channel", 1},
      {"[device]\nheld_keys = \"Keep\"\n", "", "E04", "held_keys", "device.held_keys", 1},
      {"[device]\nname = \"\"\n", "", "E04", "name", "device.name", 1},
      {"[device]\nname = \"caf\\u00e9\"\n", "", "E04", "name", "device.name", 1},
      {"[usb]\nname = \"KORVEN/x\"\n", "", "E04", "name", "usb.name", 1},
      {"[usb]\nname = 5\n", "", "E02", "name", "usb.name", 1},
      {"[osc]\nsend_port = 9001\n", "", "E13", nullptr, "osc.recv_port", 1},
      {"[osc]\nprefix = \"korven\"\n", "", "E14", "prefix", "osc.prefix", 1},
      {"[osc]\nprefix = \"/korven/\"\n", "", "E14", "prefix", "osc.prefix", 1},
      {"[led]\nbrightness = 40\nidle_brightness = 41\n", "", "E15", nullptr, "led.idle_brightness", 1},
      {"[[led.palette]]\nindex = 200\ncolor = \"#FFFFFF\"\n", "", "E05", "[[led.palette]]", "led.palette.index", 1},
      {"[[led.palette]]\nindex = 128\ncolor = \"#FFFFFF\"\n", "", "E05", "[[led.palette]]", "led.palette.index", 1},
      {"[preset.effect]\n", "", "E03", "[preset.effect]", "(table).preset.effect", 1},  // before any preset
      {"[[led.palette]]\nindex = 3\ncolor = \"#FFFFFF\"\n[[led.palette]] # second\nindex = 4\n", "", "E10", "# second",
       "led.palette[4].color", 1},
      {"[led]\n" + std::string(KT_PATH_MAX, 'k') + " = 1\n", "", "E03", "kkk", "led.kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", 1},
      {"[" + std::string(KT_PATH_MAX, 't') + "]\n", "", "E03", "[ttt", "(table).ttttttttttttttttttttttttttttttttttttttt", 1},  // cut to the finding's field
      {"[[led.palette]]\nindex = 8\ncolor = \"#FFFFFF\"\n[[led.palette]] # second\nindex = 8\ncolor = \"#FFFFFF\"\n", "",
       "E05", "# second", "led.palette.index", 1},
      {"[[calibration.fader]]\nindex = 2\nraw_max = 4000\n[[calibration.fader]] # second\nindex = 2\nraw_max = 4000\n", "",
       "E05", "# second", "calibration.fader.index", 1},
      {"[[led.palette]]\nindex = \"1\"\ncolor = \"#FFFFFF\"\n", "", "E02", "index", "led.palette.index", 2},
      {"[[led.palette]]\nindex = 3\n", "", "E10", "[[led.palette]]", "led.palette[3].color", 1},
      {"[[led.palette]]\nindex = 3\ncolor = \"#FFF\"\n", "", "E17", "color", "led.palette.color", 2},
      {"[[calibration.fader]]\nindex = 1\nraw_min = 1000\nraw_max = 1000\n", "", "E18", "[[calibration.fader]]",
       "calibration.fader[1]", 1},
      {"[[calibration.fader]]\nindex = 1\nraw_max = 5000\n", "", "E04", "[[calibration.fader]]",
       "calibration.fader[1]", 1},
      {"[[calibration.pot]]\nindex = 2\nraw_min = 100\nraw_max = 4000\nraw_center = 50\n", "", "E04",
       "[[calibration.pot]]", "calibration.pot[2]", 1},
      {"[[calibration.pot]]\nindex = 5\n", "", "E05", "[[calibration.pot]]", "calibration.pot.index", 1},
      {"[[calibration.fader]]\nindex = \"1\"\n", "", "E02", "index", "calibration.fader.index", 2},
      {"[[calibration.fader]]\nindex = 1\nraw_center = 5\n", "", "E03", "raw_center", "calibration.fader.raw_center", 1},
      {"[[calibration.fader]]\nindex = 1\ndetent_width = 5\n", "", "E03", "detent_width",
       "calibration.fader.detent_width", 1},
      {"[[calibration.pot]]\nindex = 1\ndeadband = 5\n", "", "E03", "deadband", "calibration.pot.deadband", 1},
      {"[[calibration.pot]]\nindex = 1\nbogus = 5\n", "", "E03", "bogus", "calibration.pot.bogus", 1},
      {"[[calibration.fader]]\nindex = 1\nraw_min = 100\nraw_max = 1000\n", "", "W04", "[[calibration.fader]]",
       "calibration.fader[1]", 0},
      {"[usb]\nkeyboard_enabled = false\n", "[[preset.key]]\nid = \"fn:1\"\nmode = \"keyboard\"\nkeystroke = \"a\"\n",
       "W03", nullptr, "usb.keyboard_enabled", 0},
  };
  for (const auto& c : cases) check(c);
}

TEST(ConfigReader, PresetFindings) {
  // A 14-bit control sends its low half on the cc 32 above, so its cc must be 31 or less and 32 is
  // already E08. For the same reason cc 1 in 14-bit clashes with a pot on 33 (W02). The single
  // extra on cc 17 draws W01 because fader 2, which the case does not mention, has 17 as its
  // default. Feedback with source cc does not borrow the key's cc = 9 here, since the key is not
  // in cc mode; that gives E10.
  const Finding cases[] = {
      {"", "[[preset.fader]]\nindex = 5\n", "E05", "[[preset.fader]]", "preset[1].fader.index", 1},
      {"", "[[preset.fader]]\nindex = 2\n[[preset.fader]] # second\nindex = 2\n", "E05", "# second",
       "preset[1].fader.index", 1},
      {"", "[[preset.pot]]\ncc = 3\n", "E05", "[[preset.pot]]", "preset[1].pot.index", 1},
      {"", "[[preset.key]]\nid = \"pad:5:1\"\n", "E06", "[[preset.key]]", "preset[1].key.id", 1},
      {"", "[[preset.key]]\nid = \"fn:1\"\n[[preset.key]] # second\nid = \"fn:1\"\n", "E06", "# second",
       "preset[1].key.id", 1},
      {"", "[[preset.fader]]\nindex = 1\nresolution = \"14bit\"\ncc = 40\n", "E08", nullptr, "preset[1].fader[1].cc", 1},
      {"", "[[preset.fader]]\nindex = 1\nresolution = \"14bit\"\ncc = 32\n", "E08", nullptr, "preset[1].fader[1].cc", 1},
      {"", "[[preset.pot]]\nindex = 1\nmode = \"split\"\n", "E10", "[[preset.pot]]", "preset[1].pot[1].cc_left", 1},
      {"", "[[preset.pot]]\nindex = 1\nmode = \"split\"\ncc_left = 40\nresolution = \"14bit\"\ncc = 1\n", "E08", nullptr,
       "preset[1].pot[1].cc_left", 1},
      {"", "[[preset.pot]]\nindex = 1\nmode = \"split\"\ncc_left = 32\nresolution = \"14bit\"\ncc = 1\n", "E08", nullptr,
       "preset[1].pot[1].cc_left", 1},
      {"", "[[preset.fader]]\nindex = 1\nmin = 200\n", "E04", nullptr, "preset[1].fader[1].min", 1},
      {"", "[[preset.fader]]\nindex = 1\nmax = 200\n", "E04", nullptr, "preset[1].fader[1].max", 1},
      {"", "[[preset.fader]]\nindex = 1\ncurve = \"steep\"\n", "E04", "curve", "preset.fader.curve", 1},
      {"", "[[preset.fader]]\nindex = 1\ncurve = 101\n", "E04", "curve", "preset.fader.curve", 1},
      {"", "[[preset.fader]]\nindex = true\n", "E02", "index", "preset.fader.index", 2},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"cc\"\n", "E10", "[[preset.key]]", "preset[1].key[pad:1:1].cc", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"program\"\n", "E10", "[[preset.key]]",
       "preset[1].key[pad:1:1].program", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"preset\"\n", "E10", "[[preset.key]]",
       "preset[1].key[pad:1:1].preset", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"sysex\"\n", "E10", "[[preset.key]]",
       "preset[1].key[pad:1:1].sysex", 1},
      {"[usb]\nkeyboard_enabled = true\n", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"keyboard\"\n", "E10",
       "[[preset.key]]", "preset[1].key[pad:1:1].keystroke", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\n", "E04", "[[preset.key]]", "preset[1].key[pad:1:1]", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\nshift_preset = 2\n[[preset.key.extra]]\nnote = 1\n",
       "E20", "[[preset.key]]", "preset[1].key[pad:1:1]", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nkeystroke = \"ctrl+shift\"\n", "E12", "keystroke", "preset.key.keystroke", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmacro = \"{wait 0}\"\n", "E12", "macro", "preset.key.macro", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmacro = \"\"\n", "E12", "macro", "preset.key.macro", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nsysex = \"F0 7D 80 F7\"\n", "E04", "sysex", "preset.key.sysex", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nsysex = \"F 07D01F7\"\n", "E04", "sysex", "preset.key.sysex", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nsysex = \"F1 7D 01 F7\"\n", "E04", "sysex", "preset.key.sysex", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nsysex = \"F0 7D 01 F6\"\n", "E04", "sysex", "preset.key.sysex", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\ntext = \"tab\\there\"\n", "E04", "text", "preset.key.text", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.led]\nidle = \"red\"\n", "E17", "idle", "preset.key.led.idle", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.feedback]\nsource = \"cc\"\n", "E10", "[[preset.key]]",
       "preset[1].key[pad:1:1].feedback.cc", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\ncc = 9\n[preset.key.feedback]\nsource = \"cc\"\n", "E10", "[[preset.key]]",
       "preset[1].key[pad:1:1].feedback.cc", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nprogram = 9\n[preset.key.feedback]\nsource = \"program\"\n", "E10",
       "[[preset.key]]", "preset[1].key[pad:1:1].feedback.program", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.led]\n[preset.key.led] # second\n", "E02", "# second",
       "(table).preset.key.led", 1},
      {"", "[preset.key.led]\n", "E03", "[preset.key.led]", "(table).preset.key.led", 1},
      {"", "[preset] # plain\n", "E03", "# plain", "(table).preset", 1},
      {"", "[preset.effect]\nbogus = 1\n", "E03", "bogus", "preset.effect.bogus", 1},
      {"", "[preset.effect]\n[preset.effect] # second\n", "E02", "# second", "(table).preset.effect", 1},
      {"", "[preset.effect]\n[[preset.key]]\nid = \"pad:1:1\"\n[preset.effect] # second\n", "E02", "# second",
       "(table).preset.effect", 1},
      {"", "[preset.ambient]\n[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.led]\n[preset.key.feedback]\n"
           "[preset.ambient] # second\n",
       "E02", "# second", "(table).preset.ambient", 1},
      {"", "[[preset.scene]]\nkind = 1\n", "E02", "kind", "preset.scene.kind", 1},
      {"", "[preset.effect]\nspeed = 10\n", "E04", "speed", "preset.effect.speed", 1},
      {"", "[preset.ambient]\nkind = \"code\"\ncode = \"sin(\"\n", "E04", "code = ", "preset.ambient.code", 1},
      {"", "[[preset.scene]]\nkind = \"showcase\"\n", "E04", "kind", "preset.scene.kind", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nkind = \"zone\"\ncc = 3\nfrom = 40\nto = 40\n", "E04",
       "[[preset.fader.extra]]", "preset[1].fader[1].extra[1].to", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nkind = \"zone\"\nmode = \"note\"\nfrom = 1\nto = 4\n",
       "E10", "[[preset.fader.extra]]", "preset[1].fader[1].extra[1].note", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nkind = \"zone\"\nfrom = 1\nto = 4\n", "E10", "[[preset.fader.extra]]",
       "preset[1].fader[1].extra[1].cc", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nkind = \"zone\"\ncc = 3\nto = 4\n", "E10", "[[preset.fader.extra]]", "preset[1].fader[1].extra[1].from", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nkind = \"zone\"\ncc = 3\nfrom = 1\n", "E10", "[[preset.fader.extra]]", "preset[1].fader[1].extra[1].to", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nmin = 1\n", "E10", "[[preset.fader.extra]]",
       "preset[1].fader[1].extra[1].cc", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 40\nresolution = \"14bit\"\n", "E08",
       "[[preset.fader.extra]]", "preset[1].fader[1].extra[1].cc", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 32\nresolution = \"14bit\"\n", "E08",
       "[[preset.fader.extra]]", "preset[1].fader[1].extra[1].cc", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 4\nmax = 200\n", "E04", "[[preset.fader.extra]]",
       "preset[1].fader[1].extra[1].max", 1},
      {"", "[[preset.pot]]\nindex = 1\n[[preset.fader.extra]]\n", "E03", "[[preset.fader.extra]]",
       "(table).preset.fader.extra", 1},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nmode = \"program\"\ncc = 3\n", "E04", "mode = ",
       "preset.fader.extra.mode", 1},
      {"", "[[preset.fader]]\nindex = 1\n" + repeat("[[preset.fader.extra]]\ncc = 3\n", 4) + "[[preset.fader.extra]] # fifth\n",
       "E19", "# fifth", "preset[1].fader.extra", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\n[[preset.key.extra]]\nnote = 60\n[[preset.key]]\nid = \"pad:1:2\"\n"
           "[[preset.key.extra]] # fresh\n",
       "E10", "# fresh", "preset[1].key[pad:1:2].extra[1].note", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\n[[preset.key.extra]]\nmode = \"bogus\"\nnote = 1\n", "E04", "mode = ",
       "preset.key.extra.mode", 1},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\n[[preset.key.extra]]\nmode = \"program\"\n", "E10",
       "[[preset.key.extra]]", "preset[1].key[pad:1:1].extra[1].program", 1},
      {"", "[[preset.fader]]\nindex = 1\ncc = 7\n[[preset.fader]]\nindex = 2\ncc = 7\n", "W01", nullptr,
       "preset[1].cc", 0},
      {"", "[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 17\n", "W01", nullptr, "preset[1].cc", 0},
      {"", "[[preset.fader]]\nindex = 1\ncc = 1\nresolution = \"14bit\"\n[[preset.pot]]\nindex = 1\ncc = 33\n", "W02",
       nullptr, "preset[1].cc", 0},
      {"", "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\nshift_preset = 2\nshift_keys = 0\nshift_faders = 0\n"
           "shift_pots = 0\n",
       "W07", "[[preset.key]]", "preset[1].key[pad:1:1]", 0},
      {"", "[[preset.fader]]\nindex = 3\ndead_low = 50\ndead_high = 41\n", "W08", nullptr, "preset[1].fader[3]", 0},
      {"", "[[preset.pot]]\nindex = 2\nmode = \"bipolar\"\ndead_center = 95\n", "W08", nullptr, "preset[1].pot[2]", 0},
      {"[usb]\nkeyboard_enabled = true\n", "[[preset.key]]\nid = \"fn:2\"\nmode = \"keyboard\"\nbehavior = \"toggle\"\n"
       "text = \"hi\"\n", "W12", "[[preset.key]]", "preset[1].key[fn:2].behavior", 0},
  };
  for (const auto& c : cases) check(c);
}

// Covers the number of presets, which is none or eight, and the findings after which reading
// stops. A stop shows in the total staying 1 although the text behind it holds a value that would
// be an error, or the presets are too few.
TEST(ConfigReader, PresetCountAndStops) {
  Parsed three = parse("schema_version = 1\n[[preset]]\n[[preset]]\n[[preset]]\n");
  ASSERT_EQ(three.rep.error_total, 1) << describe(three.rep);
  EXPECT_STREQ(three.rep.errors[0].code, "E07");
  // Too few presets is known only at the end of the document, so the finding has no line.
  EXPECT_EQ(three.rep.errors[0].line, 0);
  EXPECT_STREQ(three.rep.errors[0].path, "preset");

  std::string nine = "schema_version = 1\n";
  // The ninth header is one too many. The out-of-range brightness behind it must not add a second
  // error.
  for (int i = 0; i < 9; i++) nine += "[[preset]]\n";
  nine += "[led]\nbrightness = 900\n";
  Parsed p = parse(nine);
  ASSERT_EQ(p.rep.error_total, 1) << describe(p.rep);
  EXPECT_STREQ(p.rep.errors[0].code, "E07");
  EXPECT_EQ(p.rep.errors[0].line, 10);

  // Reading stops at a repeated table: nothing behind it is read.
  Parsed stopped = parse("schema_version = 1\n[device]\n[device]\n[led]\nbrightness = 900\n");
  EXPECT_EQ(stopped.rep.error_total, 1) << describe(stopped.rep);

  std::string scenes = "schema_version = 1\n[[preset]]\n";
  for (int i = 0; i < 13; i++) scenes += "[[preset.scene]]\n";
  Parsed s = parse(scenes);
  // The document has one preset, which alone would be E07; that the total is still 1 shows that
  // reading ended at the scene header.
  ASSERT_EQ(s.rep.error_total, 1) << describe(s.rep);
  EXPECT_STREQ(s.rep.errors[0].code, "E04");
  EXPECT_STREQ(s.rep.errors[0].path, "(table).preset.scene");
  EXPECT_EQ(s.rep.errors[0].line, 15);
}

// Nine keys are set to -1, five under [led] and four under [oled], and all nine are below their
// ranges.
TEST(ConfigReader, CountsEveryErrorAndListsEight) {
  std::string g = "[led]\n";
  for (const char* k : {"brightness", "host_timeout_ms", "local_press_ms", "light_channel", "feedback_timeout_ms"})
    g += std::string(k) + " = -1\n";
  g += "[oled]\n";
  for (const char* k : {"contrast", "timeout_s", "dim_after_s", "midi_in_channel"}) g += std::string(k) + " = -1\n";
  Parsed p = parse(doc(g));
  EXPECT_EQ(p.rep.error_total, 9);
  EXPECT_EQ(p.rep.error_count, 8);
  // Entry 7 is the eighth error: five from [led], then contrast, timeout_s and dim_after_s. The
  // ninth, midi_in_channel, is in the total but not in the list.
  EXPECT_STREQ(p.rep.errors[7].path, "oled.dim_after_s");
}

// Two limits apply to extras: four for one control, and 128 in the array that the whole document
// shares. Both give E19, but with different paths.
TEST(ConfigReader, ExtrasLimits) {
  std::string five = "[[preset.key]]\nid = \"pad:2:2\"\n";
  // The notes run from 60 to 64, so the extra that is refused is the one with note = 64.
  for (int i = 0; i < 5; i++) five += "[[preset.key.extra]]\nnote = " + std::to_string(60 + i) + "\n";
  std::string text = doc("", five);
  Parsed p = parse(text);
  ASSERT_EQ(p.rep.error_total, 1) << describe(p.rep);
  EXPECT_STREQ(p.rep.errors[0].code, "E19");
  EXPECT_STREQ(p.rep.errors[0].path, "preset[1].key.extra");
  // The finding names the fifth [[preset.key.extra]] header, which is the line just before its
  // note.
  EXPECT_EQ(p.rep.errors[0].line, line_of(text, "note = 64") - 1);
  // Key indexes run along the pad rows of four: pad:2:2 is one full row plus one, which is 5.
  const kc_key& k = model().preset[0].key[5];
  EXPECT_EQ(k.extra_count, 4);
  // A key's extras lie next to each other in the model's shared array from first_extra on. The
  // fourth one holds note 63, so the refused fifth did not overwrite it.
  EXPECT_EQ(model().extra[k.first_extra + 3].number, 63);

  // 32 keys of four extras each fill the document's 128; a 33rd key's extras pass the limit.
  auto keys_with_extras = [](unsigned count) {
    // Builds the presets by hand, since doc() can add text to the first preset alone and these
    // extras must run over into the second.
    std::string many;
    for (int n = 1; n <= 8; n++) {
      many += "[[preset]]\n";
      for (unsigned i = 0; i < KC_KEYS; i++) {
        char id[12];
        kc_key_id_format(i, id);
        many += "[[preset.key]]\nid = \"" + std::string(id) + "\"\n";
        // Numbers the keys through all presets, 24 to each, and gives the first count of them four
        // extras. With 33 the last such key is index 8 of preset 2 (24 + 8 = 32, counted from 0),
        // which is pad:3:1.
        if ((n - 1) * KC_KEYS + i < count)
          for (int e = 0; e < 4; e++) many += "[[preset.key.extra]]\nmode = \"cc\"\ncc = " + std::to_string(e) + "\n";
      }
    }
    return "schema_version = 1\n" + many;
  };
  Parsed full = parse(keys_with_extras(32));
  // The extras repeat the same four cc numbers from key to key. That can raise warnings, which do
  // not affect ok.
  EXPECT_TRUE(full.ok) << describe(full.rep);
  EXPECT_EQ(model().extra_count, 128);
  const std::string over = keys_with_extras(33);
  Parsed q = parse(over);
  ASSERT_EQ(q.rep.error_total, 1) << describe(q.rep);
  EXPECT_STREQ(q.rep.errors[0].code, "E19");
  EXPECT_STREQ(q.rep.errors[0].path, "preset[2].key[pad:3:1].extra");
  // Starts past the end and steps back four headers. The 33rd key is the last one with extras, so
  // its four are the last four in the text and the fourth step lands on its first.
  size_t first = over.size();  // the finding names that key's first extra
  for (int e = 0; e < 4; e++) first = over.rfind("[[preset.key.extra]]", first - 1);
  EXPECT_EQ(q.rep.errors[0].line, 1 + std::count(over.begin(), over.begin() + (long)first, '\n'));
  // The array stays at its full size, with nothing of the 33rd key's extras counted in.
  EXPECT_EQ(model().extra_count, 128);
}

// The palette has indexes up to 127, but a document may set no more than 64 of them. The 65th
// entry is refused even though index 64 is in range and not yet taken.
TEST(ConfigReader, PaletteLimits) {
  std::string g;
  for (int i = 0; i < 64; i++) g += "[[led.palette]]\nindex = " + std::to_string(i) + "\ncolor = \"#010203\"\n";
  EXPECT_TRUE(parse(doc(g)).ok);  // every entry once
  g += "[[led.palette]]\nindex = 64\ncolor = \"#010203\"\n";
  Parsed p = parse(doc(g));
  ASSERT_EQ(p.rep.error_total, 1) << describe(p.rep);
  EXPECT_STREQ(p.rep.errors[0].code, "E19");
  EXPECT_STREQ(p.rep.errors[0].path, "led.palette");

  // The two entries include the highest index, 127, and leave index 4 alone to show that it keeps
  // its default.
  Parsed q = parse(doc("[[led.palette]]\nindex = 3\ncolor = \"#123456\"\n[[led.palette]]\nindex = 127\ncolor = \"#010203\"\n"));
  EXPECT_TRUE(q.ok);
  // The packed form has red in the lowest byte, so #123456 becomes 0x563412.
  EXPECT_EQ(kc_rgb_pack(model().palette[3]), 0x563412u);
  EXPECT_EQ(kc_rgb_pack(model().palette[127]), 0x030201u);
  // An entry that the document does not set: the default, red FF, green C0 and blue 00, is
  // unchanged.
  EXPECT_EQ(kc_rgb_pack(model().palette[4]), 0x00C0FFu);
}

// One document with many kinds of table at once, read back field by field. The keys are given out
// of index order, which shows that a table's place comes from its id or index and not from its
// position in the text.
TEST(ConfigReader, ValuesLandInTheModel) {
  std::string preset1 =
      "name = \"Live\"\n"
      "[[preset.key]]\nid = \"ch:4\"\nmode = \"cc\"\ncc = 7\nchannel = 1\n"
      "[[preset.key]]\nid = \"pad:4:1\"\n"
      "[[preset.key]]\nid = \"pad:1:2\"\nmode = \"sysex\"\nsysex = \"F07D01F7\"\n"
      "[[preset.key]]\nid = \"pad:1:3\"\nmode = \"sysex\"\nsysex = \"F0 7D\t01 F7\"\n"
      "[[preset.key]]\nid = \"fn:3\"\nmode = \"keyboard\"\nkeystroke = \" Ctrl + Shift + A \"\n"
      "[preset.key.feedback]\nsource = \"note\"\n"
      "[[preset.fader]]\nindex = 2\n"
      "[[preset.fader]]\nindex = 1\ncc = 7\n"
      "[[preset.pot]]\nindex = 4\nmode = \"split\"\ncc_left = 9\ncurve = \"log\"\ncurve_left = \"log\"\n"
      "[preset.ambient]\nkind = \"code\"\ncode = \"wave(t + x)\"\n";
  // midi_thru is set under [usb], and idle_brightness is left out on purpose: both are checked
  // below for where they end up.
  std::string g = "[usb]\nkeyboard_enabled = true\nname = \"KORVEN\"\nmidi_thru = true\n[led]\nbrightness = 30\n";
  Parsed p = parse(doc(g, preset1));
  ASSERT_TRUE(p.ok) << describe(p.rep);
  // Two faders on CC 7 (device channel 1) and a key on CC 7 channel 1: one W01.
  ASSERT_EQ(p.rep.warning_count, 1) << describe(p.rep);
  EXPECT_STREQ(p.rep.warnings[0].code, "W01");
  const kc_config& m = model();
  const kc_preset& pr = m.preset[0];
  EXPECT_STREQ(pr.name, "Live");
  // A name of exactly this form is stored as an empty string; LongestStringsLeaveTheNextFieldAlone
  // shows that a longer one is kept whole.
  EXPECT_EQ(m.usb_name[0], '\0');
  // midi_thru under [usb] and usb_to_trs under [midi] write the same field.
  EXPECT_EQ(m.usb_to_trs, 1);
  // idle_brightness is not in the document and comes out equal to the brightness given, so
  // lowering brightness alone does not run into E15.
  EXPECT_EQ(m.idle_brightness, 30);
  // ch:4 is the last of the 24 keys, index 23.
  EXPECT_EQ(pr.key[23].mode, (uint32_t)KC_KEY_CC);
  // pad:4:1 has three rows of four before it, so its index is 12. It gives no note and gets 36,
  // while pad:1:1 gets 48, as checked for preset 2 below.
  EXPECT_EQ(pr.key[12].note, 36);
  EXPECT_EQ(pr.key[12].channel, 0);
  EXPECT_EQ(pr.key[0].channel, 0);  // keys given in the document start from channel 0
  // A fader without a cc gets 15 plus its number: 17 for fader 2, and 16 for fader 1 where that is
  // left to its default.
  EXPECT_EQ(pr.fader[1].cc, 17);
  EXPECT_EQ(pr.fader[0].cc, 7);
  // curve_left repeats the value of curve, and it then counts as not given.
  // PresetKeysLandInTheirFields sets a different one, 30, and expects the flag to be 1.
  EXPECT_EQ(pr.pot[3].curve_left_given, 0);
  // The word log is stored as the number -50; CurveWordsAndNumbers has the other words.
  EXPECT_EQ(pr.pot[3].c.curve, -50);
  // The formula is kept in compiled form, so its length is checked for being there at all and not
  // for an exact size.
  EXPECT_GT(pr.code.length, 0);
  const kc_key& a = pr.key[1];
  const kc_key& b = pr.key[2];
  ASSERT_EQ(a.sysex_len, 4);
  ASSERT_EQ(b.sysex_len, 4);
  // One sysex is written without gaps and the other with a space and a tab. Both must give the
  // same four bytes, which lie in the shared pool at the offset the key stores.
  EXPECT_EQ(0, std::memcmp(m.pool + a.sysex_at, m.pool + b.sysex_at, 4));
  EXPECT_EQ(m.pool[a.sysex_at + 1], 0x7D);
  // Index 18 is fn:3, the third key after the sixteen pads.
  const kc_key& kb = pr.key[18];
  // Ctrl is bit 0 and Shift is bit 1 of the USB HID modifier byte, which makes 3; usage 4 is the
  // letter A. The spaces around the parts and their capital letters make no difference.
  EXPECT_EQ(kb.key_modifiers, 0x03);
  EXPECT_EQ(kb.key_usage, 4);
  // Feedback from notes without a note of its own takes the default note of the key's position,
  // even though this key sends keystrokes.
  EXPECT_EQ(kb.fb_note, kc_default_note(18));
  EXPECT_EQ(m.preset[1].key[0].note, 48);
}

// Checks how often the parser calls the hook. An empty doc() has 8 preset headers and 192 key
// headers, 200 in all, so about 25 calls are expected and 24 to 26 are accepted.
TEST(ConfigReader, YieldHookRunsEveryEighthHeader) {
  int calls = 0;
  kc_set_parse_yield([](void* u) { ++*static_cast<int*>(u); }, &calls);
  std::string d = doc("");
  parse(d);
  // The hook stays set for later parses and holds a pointer to the local calls, so it has to be
  // cleared before this test returns.
  kc_set_parse_yield(nullptr, nullptr);
  int headers = 0;
  // Counts headers as a newline followed by a bracket. The first line is schema_version, so no
  // header is missed at the start of the text, and the step of one keeps the search from finding
  // the same place again.
  for (size_t at = 0; (at = d.find("\n[", at)) != std::string::npos; at++) headers++;
  EXPECT_GE(calls, headers / 8 - 1);
  EXPECT_LE(calls, headers / 8 + 1);
}

}  // namespace

namespace {

// The code of the first error reported for the given line, or "" when that line raised none.
std::string error_on(const kc_report& r, int line) {
  // Looks at the stored errors alone. In a document with more than eight, an error on the wanted
  // line may have been counted but not listed, and the answer would be "".
  for (int i = 0; i < r.error_count; i++)
    if (r.errors[i].line == line) return r.errors[i].code;
  return "";
}

// The number of newlines is the number of the last line because the text ends with a newline;
// without that final one the result would be one too low.
int last_line(const std::string& text) { return (int)std::count(text.begin(), text.end(), '\n'); }

const std::string kFader = "[[preset]]\n[[preset.fader]]\nindex = 1\n";
const std::string kPot = "[[preset]]\n[[preset.pot]]\nindex = 1\n";
// pad:1:1 is key index 0, which tests that read the stored value back rely on.
const std::string kKey = "[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\n";

// Each number one below, at and one above both ends of its range, as the last line of a small document.
TEST(ConfigReader, NumbersAreTakenUpToTheirRangeEnds) {
  // The key under test is the last line of its document, so findings about the context around it,
  // or about the record as a whole, fall on other lines and are ignored. For example raw_max =
  // 65535 is above the converter's top, but that error names the record's header; on the key's own
  // line the value is within its range and counts as taken.
  struct Case {
    std::string context;
    const char* key;
    // Wide and signed, so lo - 1 can be -1 and hi + 1 can be 65536 or 16777216 without wrapping.
    int64_t lo, hi;
    // The code expected above hi. A case overrides it where the upper end has a code of its own,
    // as current_budget_ma does with E16.
    const char* above = "E04";
  } cases[] = {
      {"[device]\n", "midi_channel", 1, 16},
      {"[device]\n", "active_preset", 1, 8},
      {"[led]\n", "brightness", 0, 100},
      {"[led]\nbrightness = 100\n", "idle_brightness", 0, 100},
      {"[led]\n", "current_budget_ma", 100, 800, "E16"},
      {"[led]\n", "host_timeout_ms", 0, 60000},
      {"[led]\n", "feedback_timeout_ms", 0, 60000},
      {"[led]\n", "local_press_ms", 0, 5000},
      {"[led]\n", "light_channel", 0, 16},
      {"[oled]\n", "contrast", 0, 255},
      {"[oled]\n", "timeout_s", 0, 3600},
      {"[oled]\n", "dim_after_s", 0, 3600},
      {"[oled]\n", "midi_in_channel", 0, 16},
      {"[osc]\n", "send_port", 1, 65535},
      {"[osc]\n", "recv_port", 1, 65535},
      {"[osc]\n", "send_rate_hz", 1, 200},
      {"[[calibration.fader]]\nindex = 1\n", "raw_min", 0, 65535},
      {"[[calibration.fader]]\nindex = 1\n", "raw_max", 0, 65535},
      {"[[calibration.fader]]\nindex = 1\n", "deadband", 0, 255},
      {"[[calibration.pot]]\nindex = 1\n", "raw_center", 0, 65535},
      {"[[calibration.pot]]\nindex = 1\n", "detent_width", 0, 1024},
      {kFader, "channel", 0, 16},
      {kFader, "cc", 0, 127},
      {kFader, "curve", -100, 100},
      {kFader, "dead_low", 0, 100},
      {kFader, "dead_high", 0, 100},
      {kFader, "min", 0, 16383},
      {kFader, "max", 0, 16383},
      {kPot, "dead_center", 0, 100},
      {kPot, "cc_left", 0, 127},
      {kPot, "channel_left", 0, 16},
      {kPot, "curve_left", -100, 100},
      {kKey, "channel", 0, 16},
      {kKey, "note", 0, 127},
      {kKey, "velocity", 1, 127},
      {kKey, "cc", 0, 127},
      {kKey, "cc_on", 0, 127},
      {kKey, "cc_off", 0, 127},
      {kKey, "program", 0, 127},
      {kKey, "preset", 1, 8},
      {kKey, "shift_preset", 1, 8},
      {kKey, "shift_keys", 0, 0xFFFFFF},
      {kKey, "shift_faders", 0, 15},
      {kKey, "shift_pots", 0, 15},
      {kKey + "[preset.key.feedback]\n", "channel", 0, 16},
      {kKey + "[preset.key.feedback]\n", "note", 0, 127},
      {kKey + "[preset.key.feedback]\n", "cc", 0, 127},
      {kKey + "[preset.key.feedback]\n", "program", 0, 127},
      {kKey + "[preset.key.feedback]\n", "threshold", 1, 127},
      {"[[preset]]\n[preset.effect]\n", "speed", 20, 2000},
      {"[[preset]]\n[preset.effect]\n", "width", 5, 100},
      {"[[preset]]\n[preset.effect]\n", "decay_ms", 50, 5000},
      {"[[preset]]\n[preset.ambient]\n", "period_ms", 200, 30000},
      {"[[preset]]\n[preset.ambient]\n", "period_beats", 1, 64},
      {"[[preset]]\n[preset.ambient]\n", "length", 20, 1000},
      {"[[preset]]\n[[preset.scene]]\n", "time_ms", 500, 60000},
      {"[[preset]]\n[[preset.scene]]\n", "blend_ms", 0, 10000},
      {"[[preset]]\n[[preset.scene]]\n", "period_ms", 200, 30000},
      {kKey + "[[preset.key.extra]]\n", "channel", 0, 16},
      {kKey + "[[preset.key.extra]]\n", "note", 0, 127},
      {kKey + "[[preset.key.extra]]\n", "velocity", 1, 127},
      {kKey + "[[preset.key.extra]]\n", "cc", 0, 127},
      {kKey + "[[preset.key.extra]]\n", "cc_on", 0, 127},
      {kKey + "[[preset.key.extra]]\n", "cc_off", 0, 127},
      {kKey + "[[preset.key.extra]]\n", "program", 0, 127},
      {kFader + "[[preset.fader.extra]]\n", "min", 0, 16383},
      {kFader + "[[preset.fader.extra]]\n", "max", 0, 16383},
      {kFader + "[[preset.fader.extra]]\n", "curve", -100, 100},
      {kFader + "[[preset.fader.extra]]\n", "dead_low", 0, 100},
      {kFader + "[[preset.fader.extra]]\n", "dead_high", 0, 100},
      {kFader + "[[preset.fader.extra]]\n", "from", 0, 100},
      {kFader + "[[preset.fader.extra]]\n", "to", 0, 100},
  };
  // Four values per key. For midi_channel, 1 to 16, these are 0, 1, 16 and 17, and the first and
  // last must be refused.
  for (const auto& c : cases)
    for (int64_t v : {c.lo - 1, c.lo, c.hi, c.hi + 1}) {
      std::string text = "schema_version = 1\n" + c.context + c.key + " = " + std::to_string(v) + "\n";
      Parsed p = parse(text);
      // An empty string means that no error was reported on the key's line; warnings are not
      // looked at.
      const char* want = v < c.lo ? "E04" : v > c.hi ? c.above : "";
      EXPECT_EQ(error_on(p.rep, last_line(text)), want) << c.context << c.key << " = " << v << " -> " << describe(p.rep);
    }
}

// Strings one byte short of, at and one byte past their length limits.
TEST(ConfigReader, StringsAreTakenUpToTheirLengthLimits) {
  // Returns a function from length to string, so a table entry can state which character fills it
  // and leave the lengths to the loop.
  auto fill = [](char c) { return [c](size_t n) { return std::string(n, c); }; };
  // A prefix has to begin with a slash, so that is counted in the length: 32 gives a slash and 31
  // letters. Length 0 is the empty prefix, which is accepted.
  auto prefix = [](size_t n) { return n ? "/" + std::string(n - 1, 'p') : std::string(); };
  // A 1 followed by spaces is a valid formula at any length from 1 up, so the length is the one
  // thing that can get it refused.
  auto formula = [](size_t n) { return n ? "1" + std::string(n - 1, ' ') : std::string(); };
  struct Case {
    std::string context;
    const char* key;
    size_t lo, hi;
    std::function<std::string(size_t)> make;
    // The code expected for a wrong length; the OSC prefix reports E14 where the others use E04.
    const char* code = "E04";
    bool below = true;  // one byte short of lo is tried too
  } cases[] = {
      {"[device]\n", "name", 1, 16, fill('n')},
      {"[osc]\n", "host", 1, 63, fill('h')},
      {"[osc]\n", "prefix", 0, 32, prefix, "E14"},
      {"[[preset]]\n", "name", 1, 12, fill('n')},
      {kKey, "text", 0, 64, fill('t')},
      {kKey, "macro", 1, KH_MACRO_MAX, fill('m'), "E04", false},  // an empty macro is no macro (E12)
      {"[[preset]]\n[preset.ambient]\n", "code", 1, KLC_MAX_TEXT, formula},
      {"[[preset]]\n[[preset.key]]\n", "id", 1, 12, fill('i')},
  };
  // As in the number test, only the string's own line counts. An id of twelve letters i names no
  // key, but an unknown id is reported at the [[preset.key]] header, so its line stays without an
  // error as long as the length is accepted.
  for (const auto& c : cases) {
    std::vector<size_t> lengths = {c.lo, c.hi};
    // The check for lo above 0 comes first because the lengths are unsigned: 0 - 1 would ask for
    // an enormous string.
    if (c.lo > 0 && c.below) lengths.push_back(c.lo - 1);
    // The longer string is tried only while it stays within KT_STRING_MAX, so that it is the
    // field's limit being tested and not the reader's.
    if (c.hi < KT_STRING_MAX) lengths.push_back(c.hi + 1);
    for (size_t n : lengths) {
      std::string text = "schema_version = 1\n" + c.context + c.key + " = \"" + c.make(n) + "\"\n";
      Parsed p = parse(text);
      const char* want = n < c.lo || n > c.hi ? c.code : "";
      EXPECT_EQ(error_on(p.rep, last_line(text)), want) << c.context << c.key << " of " << n << " -> " << describe(p.rep);
    }
  }
}

// A string as long as its field leaves the field after it alone.
TEST(ConfigReader, LongestStringsLeaveTheNextFieldAlone) {
  // In each table the number comes before the string. A string written past the end of its field
  // would then overwrite a value already stored, and the check of the number would fail; in the
  // other order the number would cover up the damage. The lengths are the limits themselves: 16,
  // 63, and 32 with the slash counted.
  Parsed p = parse(doc("[device]\nmidi_channel = 5\nname = \"" + std::string(16, 'n') + "\"\n"
                       "[osc]\nsend_port = 9100\nhost = \"" + std::string(63, 'h') + "\"\n"
                       "send_rate_hz = 50\nprefix = \"/" + std::string(31, 'p') + "\"\n"));
  ASSERT_TRUE(p.ok) << describe(p.rep);
  EXPECT_EQ(std::string(model().name), std::string(16, 'n'));
  EXPECT_EQ(model().midi_channel, 5);
  EXPECT_EQ(std::string(model().osc_host), std::string(63, 'h'));
  EXPECT_EQ(model().send_port, 9100);
  EXPECT_EQ(std::string(model().prefix), "/" + std::string(31, 'p'));
  EXPECT_EQ(model().send_rate_hz, 50);

  // The same order for the USB name: usb_to_trs is set first, then a name of 7 + 17 = 24
  // characters.
  Parsed usb = parse(doc("[midi]\nusb_to_trs = true\n[usb]\nname = \"KORVEN " + std::string(17, 'u') + "\"\n"));
  ASSERT_TRUE(usb.ok) << describe(usb.rep);
  EXPECT_EQ(std::string(model().usb_name), "KORVEN " + std::string(17, 'u'));
  EXPECT_EQ(model().usb_to_trs, 1);

  // Strings shorter than the defaults they replace end where they should.
  Parsed shorter = parse(doc("[device]\nname = \"n\"\n[osc]\nhost = \"h\"\nprefix = \"/p\"\n"));
  ASSERT_TRUE(shorter.ok) << describe(shorter.rep);
  // The comparison runs up to the terminator, so characters of a longer default left behind the
  // new text would make it fail.
  EXPECT_STREQ(model().name, "n");
  EXPECT_STREQ(model().osc_host, "h");
  EXPECT_STREQ(model().prefix, "/p");
}

// Tries the characters at and just outside the accepted ranges. Names take space to ~, and 1F and
// 7F lie directly next to those ends; 1F is tried both first and last in the string. In a prefix,
// @ and [ surround the capital letters, ` and { the small ones, : follows 9, and . comes just
// before the slash that precedes 0.
TEST(ConfigReader, TextCharactersAndPrefixCharacters) {
  struct Case {
    std::string globals;
    const char* code;  // "" when taken
  } cases[] = {
      {"[device]\nname = \" ~\"\n", ""},
      {"[device]\nname = \"a\\u001F\"\n", "E04"},
      {"[device]\nname = \"\\u001Fa\"\n", "E04"},
      {"[device]\nname = \"a\\u007F\"\n", "E04"},
      {"[osc]\nprefix = \"/AZaz09-_/x\"\n", ""},
      {"[osc]\nprefix = \"\"\n", ""},
      {"[osc]\nprefix = \"/\"\n", "E14"},
      {"[osc]\nprefix = \"/a@\"\n", "E14"},
      {"[osc]\nprefix = \"/a[\"\n", "E14"},
      {"[osc]\nprefix = \"/a`\"\n", "E14"},
      {"[osc]\nprefix = \"/a{\"\n", "E14"},
      {"[osc]\nprefix = \"/a.\"\n", "E14"},
      {"[osc]\nprefix = \"/a:\"\n", "E14"},
  };
  for (const auto& c : cases) {
    std::string text = doc(c.globals);
    Parsed p = parse(text);
    // The globals follow directly on the first line of the document, so counting the newlines of
    // just these two pieces gives the line of the value.
    EXPECT_EQ(error_on(p.rep, last_line("schema_version = 1\n" + c.globals)), c.code) << c.globals << describe(p.rep);
  }
}

// The words are stored as numbers on the same scale as a numeric curve: log is -50, exp is 50, and
// linear and s are both 0. Both ends of the numeric range are accepted as well.
TEST(ConfigReader, CurveWordsAndNumbers) {
  struct Case {
    const char* value;
    int curve;
  } cases[] = {{"\"linear\"", 0}, {"\"log\"", -50}, {"\"exp\"", 50}, {"\"s\"", 0}, {"-100", -100}, {"100", 100}};
  for (const auto& c : cases) {
    // Fader 2 gets curve 7 first. As linear and s come out as 0, a value carried over from the
    // table before or one left unwritten could otherwise go unnoticed.
    Parsed p = parse(doc("", "[[preset.fader]]\nindex = 2\ncurve = 7\n[[preset.fader]]\nindex = 1\ncurve = " +
                             std::string(c.value) + "\n"));
    EXPECT_TRUE(p.ok) << c.value << describe(p.rep);
    EXPECT_EQ(model().preset[0].fader[0].curve, c.curve) << c.value;
  }
}

// Calibration records: the converter's top, a center at either end of the span, the narrowest span
// that raises no warning, and where each value lands.
TEST(ConfigReader, CalibrationLimitsAndFields) {
  using F = int64_t (*)(const kc_config&);
// Turns an expression on the model m into a function without captures, which converts to the plain
// function pointer F. The result is widened to int64_t so that fields of different sizes fit in
// one table. The macro is undefined again right after the table.
#define CAL(expr) [](const kc_config& m) -> int64_t { return (expr); }
  const std::string fader = "[[calibration.fader]]\nindex = 1\nraw_min = 100\n";
  const std::string pot = "[[calibration.pot]]\nindex = 2\nraw_min = 100\nraw_max = 4000\n";
  // The same text appears in several entries because each one reads a single field. A span of half
  // the top raises no warning: from 100 to 2147 is 2047, half of 4095 rounded down, and 2146 is
  // one short, which is W04 with the values still stored. A pot without raw_center gets the
  // middle, (100 + 4000) / 2 = 2050, and center_set stays 0. A record refused with E04 is left
  // with valid at 0.
  struct Case {
    std::string text;
    const char* finding;  // the first error, else the first warning, else ""
    F field;
    int64_t value;
  } cases[] = {
      {fader + "raw_max = 4095\ndeadband = 7\n", "", CAL(m.fader_cal[0].valid), 1},
      {fader + "raw_max = 4095\ndeadband = 7\n", "", CAL(m.fader_cal[0].raw_min), 100},
      {fader + "raw_max = 4095\ndeadband = 7\n", "", CAL(m.fader_cal[0].raw_max), 4095},
      {fader + "raw_max = 4095\ndeadband = 7\n", "", CAL(m.fader_cal[0].deadband), 7},
      {fader + "raw_max = 4096\n", "E04", CAL(m.fader_cal[0].valid), 0},
      {fader + "raw_max = 2147\n", "", CAL(m.fader_cal[0].raw_max), 2147},  // a span of half the converter's top
      {fader + "raw_max = 2146\n", "W04", CAL(m.fader_cal[0].raw_max), 2146},
      {pot, "", CAL(m.pot_cal[1].valid), 1},
      {pot, "", CAL(m.pot_cal[1].raw_min), 100},
      {pot, "", CAL(m.pot_cal[1].raw_max), 4000},
      {pot, "", CAL(m.pot_cal[1].raw_center), 2050},
      {pot, "", CAL(m.pot_cal[1].center_set), 0},
      {pot, "", CAL(m.pot_cal[1].detent_width), 24},
      {"[[calibration.fader]]\nindex = 1\n", "", CAL(m.fader_cal[0].raw_max), 4095},
      {"[[calibration.fader]]\nindex = 1\n", "", CAL(m.fader_cal[0].deadband), 6},
      {pot + "detent_width = 30\n", "", CAL(m.pot_cal[1].detent_width), 30},
      {pot + "raw_center = 100\n", "", CAL(m.pot_cal[1].raw_center), 100},
      {pot + "raw_center = 4000\n", "", CAL(m.pot_cal[1].raw_center), 4000},
      {pot + "raw_center = 4000\n", "", CAL(m.pot_cal[1].center_set), 1},
      {pot + "raw_center = 99\n", "E04", CAL(m.pot_cal[1].valid), 0},
      {pot + "raw_center = 4001\n", "E04", CAL(m.pot_cal[1].valid), 0},
  };
#undef CAL
  for (const auto& c : cases) {
    Parsed p = parse(doc(c.text));
    // Errors take precedence over warnings, and a report without either gives "".
    const char* first = p.rep.error_count ? p.rep.errors[0].code : p.rep.warning_count ? p.rep.warnings[0].code : "";
    EXPECT_STREQ(first, c.finding) << c.text << describe(p.rep);
    // Read even after an error, because the refused cases check that valid is 0.
    EXPECT_EQ(c.field(model()), c.value) << c.text;
  }
}

// Each cc a preset sends is counted once: keys from the first, key extras in cc mode, one warning for a
// cc used three times, the first control as a 14-bit cc's partner, 7-bit uses never paired, and nothing
// carried over from the preset before; and the travel a control keeps, at the edge of its warning.
TEST(ConfigReader, PresetWarningsAtTheirEdges) {
  // Some cases put pad12 before pad11 so that the key with the extra is not the first key table in
  // the text.
  const std::string pad11 = "[[preset.key]]\nid = \"pad:1:1\"\n", pad12 = "[[preset.key]]\nid = \"pad:1:2\"\n";
  struct Case {
    std::string preset1;
    // Written exactly as describe() prints the part after the bar, with a space before each entry.
    const char* warnings;
  } cases[] = {
      {pad11 + "mode = \"cc\"\ncc = 16\n", " W01@0 preset[1].cc"},  // the first fader's cc
      {pad11 + "mode = \"cc\"\ncc = 1\n" + pad12 + "mode = \"cc\"\ncc = 33\n", ""},
      {pad12 + pad11 + "[[preset.key.extra]]\nmode = \"cc\"\ncc = 16\n", " W01@0 preset[1].cc"},
      {pad12 + pad11 + "[[preset.key.extra]]\nmode = \"cc\"\ncc = 5\n", ""},
      {pad11 + "mode = \"cc\"\ncc = 16\n" + pad12 + "mode = \"cc\"\ncc = 16\n", " W01@0 preset[1].cc"},  // one warning for three
      {"[[preset.fader]]\nindex = 1\ncc = 40\n[[preset.fader]]\nindex = 2\ncc = 8\nresolution = \"14bit\"\n",
       " W02@0 preset[1].cc"},
      {"[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 1\n[[preset.fader]]\nindex = 2\ncc = 33\n", ""},
      {"[[preset.fader]]\nindex = 3\ndead_low = 50\ndead_high = 40\n", ""},  // a travel of 10
      {"[[preset.pot]]\nindex = 1\ndead_low = 50\ndead_high = 41\n", " W08@0 preset[1].pot[1]"},
      {"[[preset.pot]]\nindex = 2\nmode = \"bipolar\"\ndead_center = 90\n", ""},
      {"[[preset.pot]]\nindex = 2\nmode = \"bipolar\"\ndead_center = 91\n", " W08@0 preset[1].pot[2]"},
      {"[[preset.pot]]\nindex = 2\nmode = \"bipolar\"\ndead_center = 90\ndead_low = 1\n", " W08@0 preset[1].pot[2]"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(doc("", c.preset1));
    ASSERT_TRUE(p.ok) << c.preset1 << describe(p.rep);
    const std::string all = describe(p.rep);
    // The whole list is compared, so a second warning for the same cc fails the case just as a
    // missing one does.
    EXPECT_EQ(all.substr(all.find('|') + 1), c.warnings) << c.preset1;
  }
  // A preset with fewer uses than the one before it sees none of that one's: a 7-bit key (with a
  // 14-bit partner next door) and a 14-bit knob.
  const std::pair<std::string, std::string> pairs[] = {
      {pad11 + "mode = \"cc\"\ncc = 41\n", "[[preset.fader]]\nindex = 1\ncc = 9\nresolution = \"14bit\"\n"},
      {"[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 5\n[[preset.pot]]\nindex = 4\ncc = 2\nresolution = \"14bit\"\n",
       "[[preset.fader]]\nindex = 1\ncc = 34\n"},
  };
  // The two parts would clash inside one preset: 9 in 14-bit also uses 41, and 2 in 14-bit also
  // uses 34. Placed in neighbouring presets they must raise nothing.
  for (const auto& [first, second] : pairs) {
    std::string d = doc("", first);
    // Finds the second preset header and inserts the text after its 11 characters, newline
    // included. Preset 2 already has all 24 filler keys, so the inserted text may hold faders or
    // pots but no key tables, whose ids would then be repeated.
    d.insert(d.find("[[preset]]\n", d.find("[[preset]]\n") + 1) + 11, second);
    Parsed p = parse(d);
    ASSERT_TRUE(p.ok) << second << describe(p.rep);
    EXPECT_EQ(p.rep.warning_count, 0) << second << describe(p.rep);
  }
}

// A sysex string: every hex digit of either case, the characters next to the digit ranges, data bytes at
// both ends of their range, the shortest and longest texts, and the most bytes.
TEST(ConfigReader, SysexDigitsAndLimits) {
  // Builds a sysex text of n bytes: F0, n - 2 times 01, then F7, with gap between them. With
  // single spaces 32 bytes take 64 + 31 = 95 characters, so one trailing space makes 96, the
  // longest text accepted, and two make 97.
  auto pairs = [](int n, const char* gap) {
    std::string s = "F0";
    for (int i = 1; i < n - 1; i++) s += gap + std::string("01");
    return s + gap + "F7";
  };
  struct Case {
    std::string text;
    // A vector of one byte is shorthand for the 32-byte message, which the loop fills in; no
    // accepted text is that short, since F0 and F7 already make two.
    std::vector<uint8_t> bytes;  // empty when refused (E04)
  } cases[] = {
      {"F0F7", {0xF0, 0xF7}},
      {"f0 09 1a 2f 3A 4F 5b 6C 7d 7E 77 f7", {0xF0, 0x09, 0x1A, 0x2F, 0x3A, 0x4F, 0x5B, 0x6C, 0x7D, 0x7E, 0x77, 0xF7}},
      {"F0 00 7F F7", {0xF0, 0x00, 0x7F, 0xF7}},
      {"F0 80 01 F7", {}},
      {"F0 01 80 F7", {}},
      {"F0 7G F7", {}},
      {"F0 7g F7", {}},
      {"F0 7: F7", {}},
      {"F0 7/ F7", {}},
      {"F0 7@ F7", {}},
      {"F0 7` F7", {}},
      {"F0 G1 F7", {}},
      {pairs(32, " ") + " ", std::vector<uint8_t>(1, 0xF0)},  // 96 characters
      {pairs(32, " ") + "  ", {}},                               // 97
      {pairs(32, ""), std::vector<uint8_t>(1, 0xF0)},
      {pairs(33, ""), {}},
  };
  // Not const, because the shorthand entries are expanded in place.
  for (auto& c : cases) {
    // Expands to F0, thirty times 01 and F7, the bytes that pairs(32, ...) writes as text.
    if (c.bytes.size() == 1) {
      c.bytes.assign(32, 0x01);
      c.bytes.front() = 0xF0;
      c.bytes.back() = 0xF7;
    }
    const std::string text = "schema_version = 1\n" + kKey + "sysex = \"" + c.text + "\"\n";
    Parsed p = parse(text);
    // Refused texts include data bytes of 80, which is above the 7F limit, and the characters next
    // to the digit ranges: / and : around 0 to 9, @ and G around A to F, ` and g around a to f.
    EXPECT_EQ(error_on(p.rep, last_line(text)), c.bytes.empty() ? "E04" : "") << c.text << describe(p.rep);
    // After a refusal there are no bytes to compare.
    if (c.bytes.empty()) continue;
    const kc_key& k = model().preset[0].key[0];
    ASSERT_EQ(k.sysex_len, c.bytes.size()) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(model().pool + k.sysex_at, model().pool + k.sysex_at + k.sysex_len), c.bytes) << c.text;
  }
}

// The pool of sysex bytes, macros and texts takes exactly its size.
TEST(ConfigReader, PoolFillsToItsLastByte) {
  // The test fills the pool with macros of the greatest length, which comes out even only if the
  // pool's size is a multiple of that length.
  static_assert(KC_POOL % KH_MACRO_MAX == 0);
  std::string preset1;
  const int keys = KC_POOL / KH_MACRO_MAX;
  // Key i gets a macro made of one letter, a for the first, b for the next, so the bytes in the
  // pool show which key they belong to.
  for (int i = 0; i < keys; i++) {
    char id[12];
    kc_key_id_format(i, id);
    preset1 += "[[preset.key]]\nid = \"" + std::string(id) + "\"\nmacro = \"" + std::string(KH_MACRO_MAX, 'a' + i) + "\"\n";
  }
  Parsed full = parse(doc("", preset1));
  ASSERT_TRUE(full.ok) << describe(full.rep);
  // A full pool is still a valid document; the limit is passed only by the byte after it.
  EXPECT_EQ(model().pool_used, KC_POOL);
  for (int i = 0; i < keys; i++) {
    const kc_key& k = model().preset[0].key[i];
    ASSERT_EQ(k.macro_len, KH_MACRO_MAX);
    // Checking the first and the last byte of each macro finds one that is shifted or that
    // overlaps its neighbour.
    EXPECT_EQ(model().pool[k.macro_at], 'a' + i) << i;
    EXPECT_EQ(model().pool[k.macro_at + KH_MACRO_MAX - 1], 'a' + i) << i;
  }
  // The next unused key, with a text of one byte: the smallest addition that no longer fits.
  char id[12];
  kc_key_id_format(keys, id);
  std::string more = preset1 + "[[preset.key]]\nid = \"" + std::string(id) + "\"\ntext = \"x\"\n";
  std::string text = doc("", more);
  Parsed over = parse(text);
  ASSERT_EQ(over.rep.error_total, 1) << describe(over.rep);
  EXPECT_STREQ(over.rep.errors[0].code, "E04");
  // The error names the line of the value that did not fit, not the key's header.
  EXPECT_EQ(over.rep.errors[0].line, line_of(text, "text = \"x\""));
}

TEST(ConfigReader, ReportLimits) {
  // Eight findings of each kind are listed; the count of errors stops at its ceiling.
  std::string presets = "schema_version = 1\n";
  for (int n = 0; n < 8; n++) presets += "[[preset]]\n";
  // This key belongs to the last of the eight presets. Its keystroke brings W03, as the keyboard
  // is off by default, and each preset lacks keys and brings a W05. That makes nine warnings for
  // eight places.
  presets += "[[preset.key]]\nid = \"fn:1\"\nmode = \"keyboard\"\nkeystroke = \"a\"\n";
  Parsed w = parse(presets);
  EXPECT_EQ(w.rep.warning_count, KC_REPORT_MAX) << describe(w.rep);  // W03 and a W05 per preset
  // W03 comes first in the list, so the W05 of preset 1 is at index 1.
  EXPECT_STREQ(w.rep.warnings[1].path, "preset[1].key");
  EXPECT_EQ(w.rep.warnings[1].line, 0);

  std::string many = "schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"fn:1\"\n";
  // Four extras fit the key, and the 65536 after them are refused. That is one more than a
  // uint16_t can hold, so a counter that wrapped would end at a small number and not at
  // UINT16_MAX.
  for (int i = 0; i < 4 + 65536; i++) many += "[[preset.key.extra]]\n";
  Parsed e = parse(many);
  EXPECT_EQ(e.rep.error_total, UINT16_MAX);
  EXPECT_EQ(e.rep.error_count, KC_REPORT_MAX);

  // A path longer than the finding's field is cut to it.
  const std::string name(KC_FINDING_PATH, 'k');
  // The path is "led." and the name, and the field holds KC_FINDING_PATH - 1 characters and a
  // terminator. The first length gives a path that just fits, the second is one character too
  // long, and the third is well beyond.
  for (size_t len : {(size_t)KC_FINDING_PATH - 5, (size_t)KC_FINDING_PATH - 4, (size_t)KC_FINDING_PATH}) {
    Parsed p = parse("schema_version = 1\n[led]\n" + name.substr(0, len) + " = 1\n");
    ASSERT_EQ(p.rep.error_count, 1) << len;
    EXPECT_EQ(std::string(p.rep.errors[0].path), ("led." + name.substr(0, len)).substr(0, KC_FINDING_PATH - 1)) << len;
  }
}

}  // namespace

namespace {

// Every global key, given a value other than its default, lands in its own field.
TEST(ConfigReader, GlobalKeysLandInTheirFields) {
  using F = int64_t (*)(const kc_config&);
  // Some keys do not map one to one. latched_toggles = "off" is stored as 1. palette_base also
  // changes the palette itself, so entry 5 is read back besides the setting. midi_thru and
  // usb_to_trs share a field, and with midi_thru = false first and usb_to_trs = true after it, the
  // field ends at 1.
  struct Case {
    const char* text;
    F field;
    int64_t value;
  } cases[] = {
      {"[device]\nmidi_channel = 16\n", [](const kc_config& m) -> int64_t { return m.midi_channel; }, 16},
      {"[device]\nactive_preset = 8\n", [](const kc_config& m) -> int64_t { return m.active_preset; }, 8},
      {"[device]\nheld_keys = \"follow\"\n", [](const kc_config& m) -> int64_t { return m.held_keys; }, KC_HELD_FOLLOW},
      {"[device]\nlatched_toggles = \"off\"\n", [](const kc_config& m) -> int64_t { return m.latched_toggles; }, 1},
      {"[device]\nshift_pickup = \"scale\"\n", [](const kc_config& m) -> int64_t { return m.shift_pickup; },
       KC_SHIFT_PICKUP_SCALE},
      {"[usb]\nkeyboard_enabled = true\n", [](const kc_config& m) -> int64_t { return m.keyboard_enabled; }, 1},
      {"[usb]\nmsc_enabled = false\n", [](const kc_config& m) -> int64_t { return m.msc_enabled; }, 0},
      {"[usb]\nkeyboard_layout = \"jis\"\n", [](const kc_config& m) -> int64_t { return m.keyboard_layout; },
       KC_LAYOUT_JIS},
      {"[usb]\nmidi_thru = true\n", [](const kc_config& m) -> int64_t { return m.usb_to_trs; }, 1},
      {"[midi]\nusb_to_trs = true\n", [](const kc_config& m) -> int64_t { return m.usb_to_trs; }, 1},
      {"[midi]\ntrs_to_usb = false\n", [](const kc_config& m) -> int64_t { return m.trs_to_usb; }, 0},
      {"[midi]\ntrs_thru = true\n", [](const kc_config& m) -> int64_t { return m.trs_thru; }, 1},
      {"[led]\nbrightness = 7\n", [](const kc_config& m) -> int64_t { return m.brightness; }, 7},
      {"[led]\nidle_brightness = 7\n", [](const kc_config& m) -> int64_t { return m.idle_brightness; }, 7},
      {"[led]\ncurrent_budget_ma = 777\n", [](const kc_config& m) -> int64_t { return m.current_budget_ma; }, 777},
      {"[led]\nhost_control = false\n", [](const kc_config& m) -> int64_t { return m.host_control; }, 0},
      {"[led]\nhost_timeout_ms = 59999\n", [](const kc_config& m) -> int64_t { return m.host_timeout_ms; }, 59999},
      {"[led]\nmidi_feedback = false\n", [](const kc_config& m) -> int64_t { return m.midi_feedback; }, 0},
      {"[led]\nfeedback_timeout_ms = 59999\n", [](const kc_config& m) -> int64_t { return m.feedback_timeout_ms; },
       59999},
      {"[led]\nlocal_press = \"off\"\n", [](const kc_config& m) -> int64_t { return m.local_press; }, KC_LOCAL_OFF},
      {"[led]\nlocal_press_ms = 4999\n", [](const kc_config& m) -> int64_t { return m.local_press_ms; }, 4999},
      {"[led]\ndemo = true\n", [](const kc_config& m) -> int64_t { return m.demo; }, 1},
      {"[led]\nlight_channel = 15\n", [](const kc_config& m) -> int64_t { return m.light_channel; }, 15},
      {"[led]\npalette_base = \"rgb\"\n", [](const kc_config& m) -> int64_t { return m.palette_base; }, KC_PALETTE_RGB},
      {"[led]\npalette_base = \"rgb\"\n", [](const kc_config& m) -> int64_t { return kc_rgb_pack(m.palette[5]); }, 0x181800},
      {"[usb]\nmidi_thru = false\n[midi]\nusb_to_trs = true\n", [](const kc_config& m) -> int64_t { return m.usb_to_trs; }, 1},
      {"[oled]\ncontrast = 254\n", [](const kc_config& m) -> int64_t { return m.contrast; }, 254},
      {"[oled]\ntimeout_s = 3599\n", [](const kc_config& m) -> int64_t { return m.timeout_s; }, 3599},
      {"[oled]\ndim_after_s = 3599\n", [](const kc_config& m) -> int64_t { return m.dim_after_s; }, 3599},
      {"[oled]\nshow_midi_in = true\n", [](const kc_config& m) -> int64_t { return m.show_midi_in; }, 1},
      {"[oled]\nmidi_in_channel = 15\n", [](const kc_config& m) -> int64_t { return m.midi_in_channel; }, 15},
      {"[osc]\nenabled = true\n", [](const kc_config& m) -> int64_t { return m.osc_enabled; }, 1},
      {"[osc]\nsend_port = 65534\n", [](const kc_config& m) -> int64_t { return m.send_port; }, 65534},
      {"[osc]\nrecv_port = 65534\n", [](const kc_config& m) -> int64_t { return m.recv_port; }, 65534},
      {"[osc]\nsend_rate_hz = 199\n", [](const kc_config& m) -> int64_t { return m.send_rate_hz; }, 199},
  };
  for (const auto& c : cases) {
    Parsed p = parse(doc(c.text));
    // A full document is used here, so the value must also pass the checks against the other keys'
    // defaults, not just its own range.
    EXPECT_TRUE(p.ok) << c.text << describe(p.rep);
    EXPECT_EQ(c.field(model()), c.value) << c.text;
  }
}

}  // namespace

namespace {

// Gives a key's position in a preset's key array. The id passed must be a valid one, because the
// result of the parse is not looked at.
uint8_t key_index(const char* id) {
  uint8_t i = 0;
  kc_key_id_parse(id, &i);
  return i;
}

// Every key of a preset's tables, given a value other than its default, lands in its own field.
TEST(ConfigReader, PresetKeysLandInTheirFields) {
  using F = int64_t (*)(const kc_preset&, const kc_config&);
// Like a getter for one field, given both the preset and the whole model, since extras, texts and
// macros live in the model. Many expressions use just one of the two; the casts to void keep the
// compiler quiet about the other.
#define FIELD(expr) [](const kc_preset& p, const kc_config& m) -> int64_t { (void)p, (void)m; return (expr); }
// Reads a field of fader 1's first extra. The fader stores only the index of that extra in the
// model's shared array.
#define FADER_EXTRA(field) FIELD(m.extra[p.fader[0].first_extra].field)
  // Static, so that the lambdas can use it without capturing it. With a capture they would no
  // longer convert to the function pointer F.
  static const uint8_t k = key_index("pad:1:1");
  const std::string F1 = "[[preset.fader]]\nindex = 1\n", P1 = "[[preset.pot]]\nindex = 1\n",
                    K = "[[preset.key]]\nid = \"pad:1:1\"\n";
  const std::string led = K + "[preset.key.led]\n", fb = K + "[preset.key.feedback]\n";
  // The two kinds of fader extra. The zone text already holds from and to, so a case adds just its
  // target and the option under test.
  const std::string follow = F1 + "[[preset.fader.extra]]\n", zone = follow + "kind = \"zone\"\nfrom = 10\nto = 20\n";
  // Feedback that borrows the number of a key in that mode.
  auto borrow = [&K](const std::string& mode) {
    // The mode's name is also the name of the key holding its number, so borrow("cc") writes mode
    // = "cc", cc = 9 and a feedback source of cc with no number of its own. This works for cc and
    // program alike.
    return K + "mode = \"" + mode + "\"\n" + mode + " = 9\n[preset.key.feedback]\nsource = \"" + mode + "\"\n";
  };
  // Not all given values are kept as written. A zone stores from and to in min and max, 10 and 20
  // here, and drops its resolution, curve and dead_low. An extra without a curve holds -128, which
  // is outside the range of -100 to 100. A pot's curve_left is ignored unless the mode is split,
  // and a key in keyboard mode becomes momentary despite behavior = "toggle". Left out, an extra's
  // max is 127 in 7-bit and 16383 in 14-bit.
  struct Case {
    std::string text;
    F field;
    int64_t value;
  } cases[] = {
      {"name = \"Live set\"\n", FIELD(p.name[7]), 't'},
      {F1 + "enabled = false\n", FIELD(p.fader[0].enabled), 0},
      {F1 + "channel = 5\n", FIELD(p.fader[0].channel), 5},
      {F1 + "cc = 99\n", FIELD(p.fader[0].cc), 99},
      {F1 + "resolution = \"14bit\"\ncc = 1\n", FIELD(p.fader[0].resolution), KC_RES_14BIT},
      {F1 + "invert = true\n", FIELD(p.fader[0].invert), 1},
      {F1 + "pickup = \"scale\"\n", FIELD(p.fader[0].pickup), KC_PICKUP_SCALE},
      {F1 + "dead_low = 7\n", FIELD(p.fader[0].dead_low), 7},
      {F1 + "dead_high = 8\n", FIELD(p.fader[0].dead_high), 8},
      {F1 + "min = 3\n", FIELD(p.fader[0].min), 3},
      {F1 + "max = 100\n", FIELD(p.fader[0].max), 100},
      {F1 + "max = 100\n", FIELD(p.fader[0].max_given), 1},
      {F1 + "min = 127\nmax = 127\n", FIELD(p.fader[0].min + p.fader[0].max), 254},  // the 7-bit top
      {F1 + "resolution = \"14bit\"\ncc = 31\n", FIELD(p.fader[0].cc), 31},
      {follow + "mode = \"cc\"\ncc = 3\n", FADER_EXTRA(number), 3},
      {follow + "cc = 3\n", FADER_EXTRA(max), 127},
      {follow + "cc = 3\nresolution = \"14bit\"\n", FADER_EXTRA(max), 16383},
      {zone + "cc = 3\ndirection = \"down\"\n", FADER_EXTRA(direction), 3},
      {zone + "mode = \"note\"\nnote = 60\n", FADER_EXTRA(number), 60},
      {zone + "cc = 61\n", FADER_EXTRA(number), 61},
      {zone + "cc = 61\n", FADER_EXTRA(mode), 1},
      {zone + "cc = 61\n", FADER_EXTRA(min), 10},
      {zone + "cc = 61\n", FADER_EXTRA(max), 20},
      {zone + "cc = 61\nresolution = \"14bit\"\n", FADER_EXTRA(resolution), KC_RES_7BIT},
      {zone + "cc = 61\ncurve = 5\n", FADER_EXTRA(curve), -128},
      {zone + "cc = 61\ndead_low = 5\n", FADER_EXTRA(dead_low), 0},
      {follow + "cc = 3\n", FADER_EXTRA(mode), 1},
      {follow + "cc = 3\n", FADER_EXTRA(curve), -128},
      {follow + "cc = 3\n", FADER_EXTRA(direction), 0},
      {follow + "cc = 3\nmin = 127\n", FADER_EXTRA(min), 127},
      {follow + "cc = 31\nresolution = \"14bit\"\n", FADER_EXTRA(number), 31},
      {P1 + "enabled = false\n", FIELD(p.pot[0].c.enabled), 0},
      {P1 + "[[preset.pot.extra]]\ncc = 3\n", FIELD(m.extra[p.pot[0].c.first_extra].number), 3},
      {P1, FIELD(p.pot[0].c.cc), 20},
      {P1 + "curve_left = 30\n", FIELD(p.pot[0].curve_left), 0},
      {P1 + "mode = \"bipolar\"\n", FIELD(p.pot[0].mode), KC_POT_BIPOLAR},
      {P1 + "detent_snap = false\n", FIELD(p.pot[0].detent_snap), 0},
      {P1 + "dead_center = 9\n", FIELD(p.pot[0].dead_center), 9},
      {P1 + "mode = \"split\"\ncc_left = 44\n", FIELD(p.pot[0].cc_left), 44},
      {P1 + "mode = \"split\"\ncc_left = 31\nresolution = \"14bit\"\ncc = 1\n", FIELD(p.pot[0].cc_left), 31},
      {P1 + "mode = \"split\"\ncc_left = 44\nchannel_left = 6\n", FIELD(p.pot[0].channel_left), 6},
      {P1 + "mode = \"split\"\ncc_left = 44\ncurve_left = 30\n", FIELD(p.pot[0].curve_left), 30},
      {P1 + "mode = \"split\"\ncc_left = 44\ncurve_left = 30\n", FIELD(p.pot[0].curve_left_given), 1},
      {K + "mode = \"cc\"\ncc = 9\n", FIELD(p.key[k].mode), KC_KEY_CC},
      {K + "mode = \"cc\"\ncc = 9\n", FIELD(p.key[k].cc), 9},
      {K + "channel = 4\n", FIELD(p.key[k].channel), 4},
      {K + "[[preset.key.extra]]\nnote = 60\n", FIELD(m.extra[p.key[k].first_extra].velocity), 127},
      {K + "[[preset.key.extra]]\nmode = \"cc\"\ncc = 5\n", FIELD(m.extra[p.key[k].first_extra].mode), 1},
      {K + "[[preset.key.extra]]\nmode = \"cc\"\ncc = 5\n", FIELD(m.extra[p.key[k].first_extra].number), 5},
      {K + "mode = \"keyboard\"\nkeystroke = \"a\"\nbehavior = \"toggle\"\n", FIELD(p.key[k].behavior),
       KC_BEHAVIOR_MOMENTARY},
      {borrow("cc"), FIELD(p.key[k].fb_cc), 9},
      {borrow("cc"), FIELD(p.key[k].fb_cc_given), 1},
      {borrow("program"), FIELD(p.key[k].fb_program), 9},
      {borrow("program"), FIELD(p.key[k].fb_program_given), 1},
      {K + "[[preset.key.extra]]\nmode = \"program\"\nprogram = 5\n", FIELD(m.extra[p.key[k].first_extra].number), 5},
      {K + "behavior = \"toggle\"\n", FIELD(p.key[k].behavior), KC_BEHAVIOR_TOGGLE},
      {K + "note = 70\n", FIELD(p.key[k].note), 70},
      {K + "velocity = 99\n", FIELD(p.key[k].velocity), 99},
      {K + "cc_on = 100\n", FIELD(p.key[k].cc_on), 100},
      {K + "cc_off = 5\n", FIELD(p.key[k].cc_off), 5},
      {K + "mode = \"program\"\nprogram = 12\n", FIELD(p.key[k].program), 12},
      {K + "mode = \"preset\"\npreset = 3\n", FIELD(p.key[k].preset), 3},
      {K + "mode = \"shift\"\nshift_preset = 2\n", FIELD(p.key[k].shift_preset), 2},
      {K + "mode = \"shift\"\nshift_preset = 2\nshift_keys = 5\n", FIELD(p.key[k].shift_keys), 5},
      {K + "mode = \"shift\"\nshift_preset = 2\nshift_faders = 3\n", FIELD(p.key[k].shift_faders), 3},
      {K + "mode = \"shift\"\nshift_preset = 2\nshift_pots = 2\n", FIELD(p.key[k].shift_pots), 2},
      {K + "text = \"hi\"\n", FIELD(p.key[k].text_len), 2},
      {K + "text = \"hi\"\n", FIELD(m.pool[p.key[k].text_at + 1]), 'i'},
      {K + "macro = \"ab\"\n", FIELD(p.key[k].macro_len), 2},
      {K + "macro = \"ab\"\n", FIELD(m.pool[p.key[k].macro_at + 1]), 'b'},
      {led + "idle = \"#010203\"\n", FIELD(kc_rgb_pack(p.key[k].idle)), 0x030201},
      {led + "pressed = \"#010203\"\n", FIELD(kc_rgb_pack(p.key[k].pressed)), 0x030201},
      {led + "host = \"#010203\"\n", FIELD(kc_rgb_pack(p.key[k].host)), 0x030201},
      {led + "press = \"cross\"\n", FIELD(p.key[k].press), KC_PRESS_CROSS},
      {fb + "source = \"note\"\n", FIELD(p.key[k].fb_source), KC_FB_NOTE},
      {fb + "map = \"palette\"\n", FIELD(p.key[k].fb_map), KC_FBMAP_PALETTE},
      {fb + "channel = 3\n", FIELD(p.key[k].fb_channel), 3},
      {fb + "omni = true\n", FIELD(p.key[k].fb_omni), 1},
      {fb + "source = \"note\"\nnote = 10\n", FIELD(p.key[k].fb_note), 10},
      {fb + "source = \"cc\"\ncc = 11\n", FIELD(p.key[k].fb_cc), 11},
      {fb + "source = \"program\"\nprogram = 12\n", FIELD(p.key[k].fb_program), 12},
      {fb + "threshold = 50\n", FIELD(p.key[k].fb_threshold), 50},
      {fb + "color = \"#0A0B0C\"\n", FIELD(kc_rgb_pack(p.key[k].fb_color)), 0x0C0B0A},
      {fb + "color = \"#0A0B0C\"\n", FIELD(p.key[k].fb_color_given), 1},
      {"[preset.effect]\nkind = \"cross\"\n", FIELD(p.effect.kind), 2},
      {"[preset.effect]\ncolor = \"#010203\"\n", FIELD(kc_rgb_pack(p.effect.color)), 0x030201},
      {"[preset.effect]\ncolor = \"#010203\"\n", FIELD(p.effect.color_given), 1},
      {"[preset.effect]\ncolor2 = \"#010203\"\n", FIELD(kc_rgb_pack(p.effect.color2)), 0x030201},
      {"[preset.effect]\ncolor2 = \"#010203\"\n", FIELD(p.effect.color2_given), 1},
      {"[preset.effect]\nspeed = 300\n", FIELD(p.effect.speed), 300},
      {"[preset.effect]\nwidth = 30\n", FIELD(p.effect.width), 30},
      {"[preset.effect]\ndecay_ms = 700\n", FIELD(p.effect.decay_ms), 700},
      {"[preset.ambient]\nkind = \"scan\"\n", FIELD(p.ambient.kind), KC_AMBIENT_SCAN},
      {"[preset.ambient]\ncolor = \"#010203\"\n", FIELD(kc_rgb_pack(p.ambient.color)), 0x030201},
      {"[preset.ambient]\ncolor2 = \"#010203\"\n", FIELD(kc_rgb_pack(p.ambient.color2)), 0x030201},
      {"[preset.ambient]\nperiod_ms = 1000\n", FIELD(p.ambient.period_ms), 1000},
      {"[preset.ambient]\nperiod_beats = 4\n", FIELD(p.ambient.period_beats), 4},
      {"[preset.ambient]\ndirection = \"in\"\n", FIELD(p.ambient.direction), KC_DIR_IN},
      {"[preset.ambient]\nlength = 50\n", FIELD(p.ambient.length), 50},
      {"[[preset.scene]]\nkind = \"breathe\"\n", FIELD(p.scene[0].a.kind), KC_AMBIENT_BREATHE},
      {"[[preset.scene]]\ntime_ms = 900\n", FIELD(p.scene[0].time_ms), 900},
      {"[[preset.scene]]\nblend_ms = 100\n", FIELD(p.scene[0].blend_ms), 100},
      {"[[preset.scene]]\nperiod_ms = 1000\n", FIELD(p.scene[0].a.period_ms), 1000},
      {"[[preset.scene]]\n[[preset.scene]]\n", FIELD(p.scene_count), 2},
      {"", FIELD(p.name[7]), '1'},
      {P1, FIELD(p.pot[0].detent_snap), 1},
      {"[[preset.scene]]\n", FIELD(p.scene[0].a.kind), KC_AMBIENT_WAVE},
      {"[[preset.scene]]\n", FIELD(p.scene[0].a.period_ms), 4000},
      {"[[preset.scene]]\n", FIELD(p.scene[0].a.length), 120},
      {"[[preset.scene]]\n", FIELD(kc_rgb_pack(p.scene[0].a.color)), 0xFFFFFF},
      {"[[preset.scene]]\n", FIELD(kc_rgb_pack(p.scene[0].a.color2) + p.scene[0].a.period_beats), 0},
      {"[[preset.scene]]\n", FIELD(p.scene[0].time_ms), 8000},
      {"[[preset.scene]]\n", FIELD(p.scene[0].blend_ms), 2000},
  };
#undef FADER_EXTRA
#undef FIELD
  for (const auto& c : cases) {
    // The text goes into preset 1, which is why preset[0] is read below; the other presets hold
    // filler keys alone.
    Parsed r = parse(doc("", c.text));
    // Warnings are allowed here, such as the one for a toggle on a keyboard key; what matters is
    // that nothing was refused.
    EXPECT_TRUE(r.ok) << c.text << describe(r.rep);
    EXPECT_EQ(c.field(model().preset[0], model()), c.value) << c.text;
  }
}

}  // namespace
