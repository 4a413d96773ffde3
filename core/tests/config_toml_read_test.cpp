/*
 * Checks how parsed TOML becomes a Config or a PresetFile, and the exact text of each refusal.
 * Documents for a Config pass through a shared helper that parses and reads them, and tables of
 * bad documents compare the error text in full, including the closing line that names the key
 * path. The later tests read valid documents and check defaults, saturation, positional arrays and
 * the root keys of the preset file. The cases share no state, so tests and rows can be reordered
 * freely.
 */
#include <gtest/gtest.h>

#include "config/config_toml.hpp"
#include "encoding/toml_reader.hpp"

namespace korven::config {
namespace {

using encoding::parse_toml;

// A syntax error and a reader refusal come back through the same error type, so callers handle one
// result. The parse is also checked on its own, which makes a typing slip in a test document show
// up as a parse failure and not just as an unexpected refusal text.
Result<Config, encoding::ReadError> read(std::string_view text) {
  auto tree = parse_toml(text);
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns a Result.
  EXPECT_TRUE(tree.ok()) << text;
  // The check above does not stop the function, so this return keeps the tree from being
  // dereferenced when parsing failed.
  if (!tree.ok()) return Err{tree.error()};
  return read_config_toml(*tree);
}

// A document that reads without error gives a marker text that matches no expected refusal, so a
// case that is wrongly accepted fails with a readable message.
std::string refusal(std::string_view text) {
  auto got = read(text);
  if (got.ok()) return "(read without refusal)";
  return got.error().text();
}

// Both members are borrowed pointers. A row built from a std::string needs that string to stay
// alive until expect_refusals returns.
struct Refusal {
  const char* document;
  const char* text;
};

// Compares whole strings, so wording, backquotes, the order of listed names and the final newline
// all count. A mismatch prints the document and the loop goes on, so one run reports every failing
// row.
void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const auto& c : cases) EXPECT_EQ(refusal(c.document), c.text) << c.document;
}

}  // namespace

// Errors about the root itself carry no closing "in" line, as with an unknown or missing root key,
// while an error in a value names its key. An integer outside the range is an "invalid value", as
// -1 is for u32, but a wrong kind of value is an "invalid type", as the string "1" is.
TEST(ConfigTomlRead, RootKeysAndSections) {
  // The row with only `foo = 1` lacks schema_version too, yet the unknown key is what gets
  // reported. With [device] alone, where the keys are known, the missing version is reported. The
  // key `binding` is refused here although a preset file accepts it.
  expect_refusals({
      {"schema_version = 1\nfoo = 1\n",
       "unknown field `foo`, expected one of `schema_version`, `device`, `usb`, `midi`, `led`, `oled`, `osc`, "
       "`calibration`, `preset`\n"},
      {"foo = 1\n", "unknown field `foo`, expected one of `schema_version`, `device`, `usb`, `midi`, `led`, "
                    "`oled`, `osc`, `calibration`, `preset`\n"},
      {"schema_version = 1\nbinding = []\n",
       "unknown field `binding`, expected one of `schema_version`, `device`, `usb`, `midi`, `led`, `oled`, "
       "`osc`, `calibration`, `preset`\n"},
      {"[device]\nname = \"x\"\n", "missing field `schema_version`\n"},
      {"schema_version = -1\n", "invalid value: integer `-1`, expected u32\nin `schema_version`\n"},
      {"schema_version = \"1\"\n", "invalid type: string \"1\", expected u32\nin `schema_version`\n"},
      {"schema_version = 1\nosc = 5\n", "invalid type: integer `5`, expected struct OscSection\nin `osc`\n"},
      {"schema_version = 1\nmidi = \"x\"\n",
       "invalid type: string \"x\", expected struct MidiSection\nin `midi`\n"},
      {"schema_version = 1\n[preset]\nname = \"a\"\n", "invalid type: map, expected a sequence\nin `preset`\n"},
  });
}

// Integers are held to the width of their field: 300 is above the u8 limit of 255, 65536 is one
// above the u16 limit of 65535, and -1 is below zero for u32. Nothing is converted on the way, so
// 1.0 is no integer, 1 is no boolean and "true" is no boolean either.
TEST(ConfigTomlRead, GlobalSectionValues) {
  // A bad value is located by its full path, such as `device.midi_channel`, while an unknown key
  // or an array of the wrong length is located at the section that holds it. A TOML date reaches
  // the reader as a string, so the refusal quotes `1979-05-27` as one. The four-value midi array
  // is one longer than the section's three fields.
  expect_refusals({
      {"schema_version = 1\n[device]\nmidi_channel = 300\n",
       "invalid value: integer `300`, expected u8\nin `device.midi_channel`\n"},
      {"schema_version = 1\n[device]\ncolour = 1\n",
       "unknown field `colour`, expected one of `name`, `midi_channel`, `active_preset`, `held_keys`, "
       "`latched_toggles`, `shift_pickup`\nin `device`\n"},
      {"schema_version = 1\n[device]\nmidi_channel = 1979-05-27\n",
       "invalid type: string \"1979-05-27\", expected u8\nin `device.midi_channel`\n"},
      {"schema_version = 1\n[device]\nmidi_channel = 1.0\n",
       "invalid type: floating point `1.0`, expected u8\nin `device.midi_channel`\n"},
      {"schema_version = 1\n[device]\nmidi_channel = true\n",
       "invalid type: boolean `true`, expected u8\nin `device.midi_channel`\n"},
      {"schema_version = 1\n[osc]\nsend_port = 65536\n",
       "invalid value: integer `65536`, expected u16\nin `osc.send_port`\n"},
      {"schema_version = 1\n[oled]\ncontrast = 300\n",
       "invalid value: integer `300`, expected u8\nin `oled.contrast`\n"},
      {"schema_version = 1\n[oled]\ndim_after_s = -1\n",
       "invalid value: integer `-1`, expected u32\nin `oled.dim_after_s`\n"},
      {"schema_version = 1\n[oled]\nbrightness = 1\n",
       "unknown field `brightness`, expected one of `contrast`, `timeout_s`, `dim_after_s`, `show_midi_in`, "
       "`midi_in_channel`\nin `oled`\n"},
      {"schema_version = 1\n[osc]\nenabled = \"true\"\n",
       "invalid type: string \"true\", expected a boolean\nin `osc.enabled`\n"},
      {"schema_version = 1\n[osc]\nhost = 127\n", "invalid type: integer `127`, expected a string\nin `osc.host`\n"},
      {"schema_version = 1\nmidi = [false, false, true, true]\n",
       "invalid length 4, expected fewer elements in array\nin `midi`\n"},
      {"schema_version = 1\n[midi]\nusb_to_trs = 1\n",
       "invalid type: integer `1`, expected a boolean\nin `midi.usb_to_trs`\n"},
      {"schema_version = 1\n[midi]\nthru = true\n",
       "unknown field `thru`, expected one of `usb_to_trs`, `trs_to_usb`, `trs_thru`\nin `midi`\n"},
      {"schema_version = 1\n[usb]\nname = 5\n", "invalid type: integer `5`, expected a string\nin `usb.name`\n"},
  });
}

// An enumeration is written as a string or as a table with exactly one key, the variant name,
// whose value is an empty table or array. Names are case-sensitive, so `Hold` is unknown where
// `hold` is accepted. Integers and plain arrays are refused whatever they contain, so `["follow"]`
// fails although the name in it is valid.
TEST(ConfigTomlRead, EnumerationForms) {
  // In the table form the name is checked before its value: `{ Hold = 1 }` reports the unknown
  // variant, while `{ follow = 1 }` has a known name and reports the integer. Two names are listed
  // with "or", longer lists with "one of". The mode of a key's extra has its own shorter list, so
  // `keyboard` is refused there.
  expect_refusals({
      {"schema_version = 1\n[device]\nheld_keys = 1\n",
       "invalid type: unit variant, expected string only\nin `device.held_keys`\n"},
      {"schema_version = 1\n[device]\nheld_keys = [\"follow\"]\n",
       "invalid type: unit variant, expected string only\nin `device.held_keys`\n"},
      {"schema_version = 1\n[device]\nheld_keys = { follow = 1 }\n",
       "expected table, found integer\nin `device.held_keys`\n"},
      {"schema_version = 1\n[device]\nshift_pickup = \"hold\"\n",
       "unknown variant `hold`, expected one of `control`, `jump`, `pickup`, `scale`\nin `device.shift_pickup`\n"},
      {"schema_version = 1\n[device]\nlatched_toggles = \"on\"\n",
       "unknown variant `on`, expected `keep` or `off`\nin `device.latched_toggles`\n"},
      {"schema_version = 1\n[led]\nlocal_press = \"Hold\"\n",
       "unknown variant `Hold`, expected one of `flash`, `hold`, `off`\nin `led.local_press`\n"},
      {"schema_version = 1\n[led]\nlocal_press = {}\n",
       "wanted exactly 1 element, found 0 elements\nin `led.local_press`\n"},
      {"schema_version = 1\n[led]\nlocal_press = { hold = {}, off = {} }\n",
       "wanted exactly 1 element, more than 1 element\nin `led.local_press`\n"},
      {"schema_version = 1\n[led]\nlocal_press = { hold = { a = 1 } }\n", "expected empty table\nin `led.local_press`\n"},
      {"schema_version = 1\n[led]\nlocal_press = { hold = [1] }\n", "expected empty array\nin `led.local_press`\n"},
      {"schema_version = 1\n[led]\nlocal_press = { Hold = 1 }\n",
       "unknown variant `Hold`, expected one of `flash`, `hold`, `off`\nin `led.local_press`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\nresolution = 7\n",
       "invalid type: unit variant, expected string only\nin `preset.fader.resolution`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\n[[preset.key.extra]]\nmode = "
       "\"keyboard\"\n",
       "unknown variant `keyboard`, expected one of `note`, `cc`, `program`\nin `preset.key.extra.mode`\n"},
  });

  // The accepted side of the table form: an empty table and an empty array both serve as the value
  // of the single key, and the result is the same as for the plain string.
  auto one_entry = read("schema_version = 1\n[led]\nlocal_press = { hold = {} }\npalette_base = { rgb = [] }\n");
  ASSERT_TRUE(one_entry.ok());
  EXPECT_EQ(one_entry->led.local_press, LocalPress::Hold);
  EXPECT_EQ(one_entry->led.palette_base, PaletteBase::Rgb);
}

// Rows can be written as tables or as arrays by position, and each form has its own refusals. A
// table lacking several required keys reports the first in field order, so an empty palette row
// names `index` and one with an index names `color`. A single table where a list belongs is
// refused as a map, not taken as a list of one.
TEST(ConfigTomlRead, LedAndCalibrationRows) {
  // Array values are read in order before surplus ones are counted. The led array has 15 values
  // for 13 fields, yet the refusal is about the integer 4, which falls on host_control, the fourth
  // field. By position there is no key to name, so the path ends at `led`. The `center` row shows
  // that near misses of raw_center are not accepted.
  expect_refusals({
      {"schema_version = 1\n[[led.palette]]\nindex = 1\n", "missing field `color`\nin `led.palette`\n"},
      {"schema_version = 1\n[[led.palette]]\n", "missing field `index`\nin `led.palette`\n"},
      {"schema_version = 1\n[led]\npalette = [[1]]\n",
       "invalid length 1, expected struct PaletteEntry with 2 elements\nin `led.palette`\n"},
      {"schema_version = 1\n[led]\npalette = [[1, \"#FFFFFF\", 3]]\n",
       "invalid length 3, expected fewer elements in array\nin `led.palette`\n"},
      {"schema_version = 1\n[[led.palette]]\nindex = 300\ncolor = \"#FFFFFF\"\n",
       "invalid value: integer `300`, expected u8\nin `led.palette.index`\n"},
      {"schema_version = 1\n[led]\npalette = { index = 1, color = \"#FFFFFF\" }\n",
       "invalid type: map, expected a sequence\nin `led.palette`\n"},
      {"schema_version = 1\n[led]\ncolor_base = 1\n",
       "unknown field `color_base`, expected one of `brightness`, `idle_brightness`, `current_budget_ma`, "
       "`host_control`, `host_timeout_ms`, `midi_feedback`, `feedback_timeout_ms`, `local_press`, "
       "`local_press_ms`, `demo`, `palette_base`, `light_channel`, `palette`\nin `led`\n"},
      {"schema_version = 1\nled = [1, 2, 3, 4, true, 5, true, 6, \"flash\", 7, false, \"korven\", 0, [], 9]\n",
       "invalid type: integer `4`, expected a boolean\nin `led`\n"},
      {"schema_version = 1\n[calibration]\nknob = []\n",
       "unknown field `knob`, expected `fader` or `pot`\nin `calibration`\n"},
      {"schema_version = 1\n[calibration]\nfader = [[]]\n",
       "invalid length 0, expected struct FaderCalibration with 4 elements\nin `calibration.fader`\n"},
      {"schema_version = 1\n[calibration]\nfader = [[1, 2, 3, 4, 5]]\n",
       "invalid length 5, expected fewer elements in array\nin `calibration.fader`\n"},
      {"schema_version = 1\n[calibration]\npot = [[1, 2, 3, 4, 5, 6]]\n",
       "invalid length 6, expected fewer elements in array\nin `calibration.pot`\n"},
      {"schema_version = 1\n[[calibration.fader]]\nindex = 1\ndeadband = 256\n",
       "invalid value: integer `256`, expected u8\nin `calibration.fader.deadband`\n"},
      {"schema_version = 1\n[[calibration.pot]]\nindex = 1\ncenter = 2\n",
       "unknown field `center`, expected one of `index`, `raw_min`, `raw_max`, `raw_center`, "
       "`detent_width`\nin `calibration.pot`\n"},
      {"schema_version = 1\n[[calibration.fader]]\nraw_max = 5\n",
       "missing field `index`\nin `calibration.fader`\n"},
      {"schema_version = 1\n[calibration]\nfader = { index = 1 }\n",
       "invalid type: map, expected a sequence\nin `calibration.fader`\n"},
      {"schema_version = 1\ncalibration = 1\n",
       "invalid type: integer `1`, expected struct CalibrationSection\nin `calibration`\n"},
  });
}

// Paths into lists carry no row number: cc = 300 in the second fader of the second preset is
// reported just as `preset.fader.cc`. In array rows, the length in a "with N elements" refusal is
// the zero-based position of the first required value that is absent. An extra needs cc at
// position 2, so both `[]` and `["follow", 0]` report length 2.
TEST(ConfigTomlRead, PresetRecords) {
  // The 13 names in field order, which is also the order of values in an array row. They agree
  // with "FaderMap with 13 elements" below, so adding a field means changing this list, that count
  // and the 14-value row that must be one too long.
  const std::string kFaderKeys =
      "one of `index`, `enabled`, `channel`, `cc`, `resolution`, `curve`, `invert`, `pickup`, `dead_low`, "
      "`dead_high`, `min`, `max`, `extra`";
  // The 17 names of an extra, matching "ContinuousExtra with 17 elements" and the row of 18 values
  // that is one too long.
  const std::string kExtraKeys =
      "one of `kind`, `channel`, `cc`, `resolution`, `min`, `max`, `curve`, `dead_low`, `dead_high`, `from`, "
      "`to`, `direction`, `mode`, `note`, `velocity`, `cc_on`, `cc_off`";
  // These two strings are named locals because the rows keep just their c_str() pointers. Calling
  // c_str() on a temporary inside a row would work only until the end of that full expression, and
  // these also keep the long key lists out of the table.
  const std::string deadband = "unknown field `deadband`, expected " + kFaderKeys + "\nin `preset.fader`\n";
  const std::string veloxity = "unknown field `veloxity`, expected " + kExtraKeys + "\nin `preset.pot.extra`\n";
  // A curve has three outcomes besides a plain integer: a known name is translated, an unknown
  // string is quoted back, and a float or boolean gets the untagged message. Digits inside a
  // string count as a name, so "30" is refused. Oversized integers are refused only for an extra's
  // curve; for a fader they saturate, as AbsentValuesAndDefaults shows.
  expect_refusals({
      {"schema_version = 1\n[[preset]]\nfaders = []\n",
       "unknown field `faders`, expected one of `name`, `fader`, `pot`, `key`, `effect`, `ambient`, "
       "`scene`\nin `preset`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\n[[preset]]\n[[preset.fader]]\nindex = "
       "2\n[[preset.fader]]\nindex = 3\ncc = 300\n",
       "invalid value: integer `300`, expected u8\nin `preset.fader.cc`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\ndeadband = 2\n", deadband.c_str()},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nenabled = true\n",
       "missing field `index`\nin `preset.fader`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nenabled = 1\n",
       "invalid type: integer `1`, expected a boolean\nin `preset.fader.enabled`\n"},
      {"schema_version = 1\n[[preset]]\nfader = [[]]\n",
       "invalid length 0, expected struct FaderMap with 13 elements\nin `preset.fader`\n"},
      {"schema_version = 1\n[[preset]]\npot = [[]]\n",
       "invalid length 0, expected struct PotMap with 19 elements\nin `preset.pot`\n"},
      {"schema_version = 1\n[[preset]]\nfader = [[1,true,0,1,\"7bit\",0,false,\"jump\",1,1,1,1,[],1]]\n",
       "invalid length 14, expected fewer elements in array\nin `preset.fader`\n"},
      {"schema_version = 1\n[[preset]]\nfader = [\"x\"]\n",
       "invalid type: string \"x\", expected struct FaderMap\nin `preset.fader`\n"},
      {"schema_version = 1\n[[preset]]\n[preset.fader]\nindex = 1\n",
       "invalid type: map, expected a sequence\nin `preset.fader`\n"},
      // Curve amounts: names, saturation and the untagged refusal.
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\ncurve = \"Log\"\n",
       "curve `Log` is not a number or a known name\nin `preset.fader.curve`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\ncurve = \"30\"\n",
       "curve `30` is not a number or a known name\nin `preset.fader.curve`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\ncurve = \"\"\n",
       "curve `` is not a number or a known name\nin `preset.fader.curve`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\ncurve = 1.5\n",
       "data did not match any variant of untagged enum Raw\nin `preset.fader.curve`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\ncurve = true\n",
       "data did not match any variant of untagged enum Raw\nin `preset.fader.curve`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.pot]]\nindex = 1\ncurve_left = \"Log\"\n",
       "curve `Log` is not a number or a known name\nin `preset.pot.curve_left`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.pot]]\nindex = 1\nmode = \"Split\"\n",
       "unknown variant `Split`, expected one of `absolute`, `bipolar`, `split`\nin `preset.pot.mode`\n"},
      // The extra's curve is a plain i32.
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 1\ncurve = "
       "\"log\"\n",
       "invalid type: string \"log\", expected i32\nin `preset.fader.extra.curve`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\ncc = 1\ncurve = "
       "5000000000\n",
       "invalid value: integer `5000000000`, expected i32\nin `preset.fader.extra.curve`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\n[[preset.fader.extra]]\nkind = \"zone\"\n",
       "missing field `cc`\nin `preset.fader.extra`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\nextra = [[]]\n",
       "invalid length 2, expected struct ContinuousExtra with 17 elements\nin `preset.fader.extra`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\nextra = [[\"follow\", 0]]\n",
       "invalid length 2, expected struct ContinuousExtra with 17 elements\nin `preset.fader.extra`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.fader]]\nindex = 1\nextra = "
       "[[\"zone\",0,1,\"7bit\",0,0,0,0,0,0,0,\"up\",\"cc\",0,0,0,0,0]]\n",
       "invalid length 18, expected fewer elements in array\nin `preset.fader.extra`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.pot]]\nindex = 1\n[[preset.pot.extra]]\ncc = 1\nveloxity = 2\n",
       veloxity.c_str()},
  });
}

// Key, effect, ambient and scene records. Effect and ambient are single tables, while scene is a
// list, so `[preset.scene]` is refused as a map and `[[preset.scene]]` is the right form. The
// integer 4294967296 is one above the u32 limit and is used for both shift_keys and the effect
// speed.
TEST(ConfigTomlRead, KeyAndLightRecords) {
  // The light records look alike but accept different keys: `code` belongs to ambient and is
  // unknown in effect and scene, while `time_ms` belongs to scene and is unknown in ambient. The
  // counts follow the field lists, 22 for a key, 4 for its led and 6 for an effect, so the rows
  // with 5 and 7 values are one too long and must change with the records.
  expect_refusals({
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nmode = \"cc\"\n", "missing field `id`\nin `preset.key`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\nvelocity = 300\n",
       "invalid value: integer `300`, expected u8\nin `preset.key.velocity`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\nshift_keys = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32\nin `preset.key.shift_keys`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\ncolour = 1\n",
       "unknown field `colour`, expected one of `id`, `mode`, `channel`, `behavior`, `note`, `velocity`, `cc`, "
       "`cc_on`, `cc_off`, `program`, `keystroke`, `text`, `macro`, `sysex`, `preset`, `shift_preset`, "
       "`shift_keys`, `shift_faders`, `shift_pots`, `led`, `feedback`, `extra`\nin `preset.key`\n"},
      {"schema_version = 1\n[[preset]]\nkey = [[]]\n",
       "invalid length 0, expected struct KeyMap with 22 elements\nin `preset.key`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.led]\nidle = 1\n",
       "invalid type: integer `1`, expected a string\nin `preset.key.led.idle`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\nled = [\"a\", \"b\", \"c\", \"none\", 5]\n",
       "invalid length 5, expected fewer elements in array\nin `preset.key.led`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.feedback]\nchannel = 1.0\n",
       "invalid type: floating point `1.0`, expected u8\nin `preset.key.feedback.channel`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\n[preset.key.feedback]\nomni = 1\n",
       "invalid type: integer `1`, expected a boolean\nin `preset.key.feedback.omni`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\nextra = { mode = \"cc\" }\n",
       "invalid type: map, expected a sequence\nin `preset.key.extra`\n"},
      {"schema_version = 1\n[[preset]]\n[preset.effect]\ncode = \"x\"\n",
       "unknown field `code`, expected one of `kind`, `color`, `color2`, `speed`, `width`, `decay_ms`\nin "
       "`preset.effect`\n"},
      {"schema_version = 1\n[[preset]]\n[preset.effect]\nspeed = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32\nin `preset.effect.speed`\n"},
      {"schema_version = 1\n[[preset]]\neffect = \"ripple\"\n",
       "invalid type: string \"ripple\", expected struct Effect\nin `preset.effect`\n"},
      {"schema_version = 1\n[[preset]]\neffect = [\"ripple\", \"#FFFFFF\", \"#000000\", 1, 2, 3, 4]\n",
       "invalid length 7, expected fewer elements in array\nin `preset.effect`\n"},
      {"schema_version = 1\n[[preset]]\n[preset.ambient]\ntime_ms = 1\n",
       "unknown field `time_ms`, expected one of `kind`, `color`, `color2`, `period_ms`, `period_beats`, "
       "`direction`, `length`, `code`\nin `preset.ambient`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.scene]]\ncode = \"x\"\n",
       "unknown field `code`, expected one of `kind`, `color`, `color2`, `period_ms`, `period_beats`, "
       "`direction`, `length`, `time_ms`, `blend_ms`\nin `preset.scene`\n"},
      {"schema_version = 1\n[[preset]]\n[[preset.scene]]\ndirection = \"north\"\n",
       "unknown variant `north`, expected one of `up`, `down`, `left`, `right`, `out`, `in`\nin "
       "`preset.scene.direction`\n"},
      {"schema_version = 1\n[[preset]]\n[preset.scene]\nkind = \"wave\"\n",
       "invalid type: map, expected a sequence\nin `preset.scene`\n"},
  });
}

// Tells apart three states that are easy to mix up: a section left out, a section present without
// some key, and a key present with a value equal to zero.
TEST(ConfigTomlRead, AbsentValuesAndDefaults) {
  auto only_version = read("schema_version = 1\n");
  ASSERT_TRUE(only_version.ok());
  // The version is the one required root key, and a document with nothing else must equal a
  // default-built Config in every field.
  EXPECT_EQ(*only_version, Config{});

  // A missing [led] keeps the section default; a present one without the key reads 20.
  auto led = read("schema_version = 1\n[led]\nbrightness = 80\n");
  ASSERT_TRUE(led.ok());
  EXPECT_EQ(led->led.idle_brightness, 20);
  EXPECT_EQ(only_version->led.idle_brightness, 60);

  // [led] is left out of this list on purpose: an empty [led] would read idle_brightness as 20 and
  // the result would no longer equal Config{}. For the sections listed here, being empty and being
  // absent give the same values.
  auto empty_tables = read("schema_version = 1\n[device]\n[usb]\n[midi]\n[oled]\n[osc]\n[calibration]\n");
  ASSERT_TRUE(empty_tables.ok());
  EXPECT_EQ(*empty_tables, Config{});

  // One document for the values that are converted on reading. Dates go into string fields as
  // their literal text, and the sub-tables after [[preset]] all belong to that one preset. Version
  // 2 is read without complaint, since the reader does not compare the number with a supported
  // one.
  auto doc = read(
      "schema_version = 2\n[device]\nname = 1979-05-27\n[osc]\nhost = 2024-01-01\n"
      "[[preset]]\nname = 1979-05-27T07:32:00Z\n[[preset.fader]]\nindex = 1\ncurve = 5000000000\n"
      "[[preset.fader]]\nindex = 2\ncurve = -5000000000\n[[preset.fader]]\nindex = 3\ncurve = \"log\"\n"
      "[[preset.pot]]\nindex = 1\nmode = \"split\"\ncurve_left = \"power\"\n"
      "[[preset.pot]]\nindex = 2\ncurve_left = 0\n[preset.effect]\n[[preset.scene]]\ntime_ms = 8000\n");
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->schema_version, 2u);
  EXPECT_EQ(doc->device.name, "1979-05-27");
  EXPECT_EQ(doc->osc.host, "2024-01-01");
  // A reference into doc, so doc has to stay alive and unchanged while p is used.
  const Preset& p = doc->preset.at(0);
  EXPECT_EQ(p.name, "1979-05-27T07:32:00Z");
  // 5000000000 does not fit an i32 and is clamped to 2147483647, and its negative to -2147483648.
  // Wrapping would instead give an unrelated curve.
  EXPECT_EQ(p.fader.at(0).curve, INT32_MAX);
  EXPECT_EQ(p.fader.at(1).curve, INT32_MIN);
  // Curve names are stored as numbers: "log" as -50 here and "power" as 50 below. The name itself
  // is not kept, so writing the record back gives the number.
  EXPECT_EQ(p.fader.at(2).curve, -50);
  EXPECT_EQ(p.pot.at(0).curve_left, 50);
  EXPECT_EQ(p.pot.at(1).curve_left, 0);  // present, unlike a pot without the key
  // An empty [preset.effect] still makes an effect, filled with defaults, while the ambient table
  // that was not written stays absent.
  EXPECT_EQ(p.effect, Effect{});
  EXPECT_FALSE(p.ambient.has_value());
  // The scene gives only time_ms, so its kind comes from the default.
  EXPECT_EQ(p.scene.at(0).kind, AmbientKind::Wave);
  EXPECT_EQ(p.scene.at(0).time_ms, 8000u);

  // Array forms: sections, rows and mappings by position.
  auto arrays = read(
      "schema_version = 1\nmidi = [false, false, true]\n[calibration]\nfader = [[0, 100]]\npot = [[1, 2, 3, 4]]\n"
      "[[preset]]\nfader = [[2, false, 5]]\nkey = [[\"pad:1:1\", \"cc\", 2]]\n"
      "pot = [[1, true, 0, 7, \"7bit\", 0, false, \"jump\", \"split\", false]]\n"
      );
  ASSERT_TRUE(arrays.ok()) << arrays.error().text();
  EXPECT_EQ(arrays->midi, (MidiSection{false, false, true}));
  // A short row is filled from the defaults once its required values are there: [0, 100] leaves
  // raw_max at 4095 and the last field at 6. Index 0 is taken as it stands, without a range check
  // in this step.
  EXPECT_EQ(arrays->calibration.fader.at(0), (FaderCalibration{0, 100, 4095, 6}));
  // Four values reach as far as raw_center, and detent_width falls back to 24.
  EXPECT_EQ(arrays->calibration.pot.at(0), (PotCalibration{1, 2, 3, 4, 24}));
  const Preset& q = arrays->preset.at(0);
  EXPECT_EQ(q.fader.at(0).index, 2);
  EXPECT_FALSE(q.fader.at(0).enabled);
  EXPECT_EQ(q.fader.at(0).channel, 5);
  // The whole record is compared, so fields past the third value are shown to keep their defaults.
  EXPECT_EQ(q.key.at(0), (KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .channel = 2}));
  // The first eight positions of a pot match those of a fader, but the ninth and tenth are mode
  // and detent_snap, where a fader has dead_low and dead_high. A fader row therefore cannot be
  // reused for a pot once it goes past pickup.
  EXPECT_EQ(q.pot.at(0).cc, 7);
  EXPECT_EQ(q.pot.at(0).mode, PotMode::Split);
  EXPECT_FALSE(q.pot.at(0).detent_snap);
}

}  // namespace korven::config

namespace korven::config {

// The preset file has its own root: schema_version, preset and binding, and no device sections.
// The refusal wording and the reading of presets are expected to match those of the full
// configuration.
TEST(ConfigTomlRead, PresetFileDocument) {
  auto file = [](std::string_view text) {
    auto tree = parse_toml(text);
    EXPECT_TRUE(tree.ok()) << text;
    return read_preset_file_toml(*tree);
  };
  // Plays the part of refusal() for this document type, with the same marker for text that is read
  // without error.
  auto refused = [&](std::string_view text) {
    auto got = file(text);
    return got.ok() ? std::string("(read without refusal)") : got.error().text();
  };

  auto only_version = file("schema_version = 1\n");
  ASSERT_TRUE(only_version.ok());
  EXPECT_EQ(*only_version, PresetFile{});
  // The version must be present and fit a u32, but its value is not judged: 0, 2 and the largest
  // u32, 4294967295, are all accepted. The refusal of 4294967296 further down marks the other side
  // of that limit.
  for (const char* version : {"0", "2", "4294967295"}) {
    EXPECT_TRUE(file(std::string("schema_version = ") + version + "\n").ok()) << version;
  }

  EXPECT_EQ(refused("[[preset]]\nname = \"a\"\n"), "missing field `schema_version`\n");
  EXPECT_EQ(refused("schema_version = -1\n"), "invalid value: integer `-1`, expected u32\nin `schema_version`\n");
  EXPECT_EQ(refused("schema_version = 4294967296\n"),
            "invalid value: integer `4294967296`, expected u32\nin `schema_version`\n");
  EXPECT_EQ(refused("schema_version = \"1\"\n"), "invalid type: string \"1\", expected u32\nin `schema_version`\n");
  EXPECT_EQ(refused("schema_version = 1\n[preset]\nname = \"a\"\n"),
            "invalid type: map, expected a sequence\nin `preset`\n");
  // A section that is valid in the full configuration is an unknown key here, so a whole
  // configuration cannot be read by mistake as a preset file.
  EXPECT_EQ(refused("schema_version = 1\n[device]\nname = \"a\"\n"),
            "unknown field `device`, expected one of `schema_version`, `preset`, `binding`\n");
  EXPECT_EQ(refused("schema_version = 1\npresets = []\n"),
            "unknown field `presets`, expected one of `schema_version`, `preset`, `binding`\n");
  EXPECT_EQ(refused("schema_version = 1\nbinding = 5\n"), "invalid type: integer `5`, expected a sequence\nin `binding`\n");
  // The bad fader sits in the second preset, and the path again does not say which one.
  EXPECT_EQ(refused("schema_version = 1\n[[preset]]\n[[preset]]\n[[preset.fader]]\ncc = 1\n"),
            "missing field `index`\nin `preset.fader`\n");

  // Sub-tables attach to the latest [[preset]] header, so the pot and the effect belong to "A",
  // and "B" has only a name. Moving the second header up would change the owner.
  auto two = file(
      "schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset.pot]]\nindex = 1\n[[preset.pot.extra]]\ncc = 3\n"
      "[preset.effect]\nkind = \"ripple\"\n[[preset]]\nname = \"B\"\n"
      "[[binding]]\nsource = \"fader:1\"\naddress = \"/a\"\n[[binding]]\nsource = \"pot:1\"\naddress = \"/b\"\n"
      "[[binding]]\nsource = \"pot:2\"\naddress = \"/c\"\n");
  ASSERT_TRUE(two.ok()) << two.error().text();
  // A fatal check, because the plain indexing below has no bounds check of its own. The binding
  // count is guarded in the same way before its third entry is used.
  ASSERT_EQ(two->preset.size(), 2u);
  EXPECT_EQ(two->preset[0].name, "A");
  EXPECT_EQ(two->preset[0].pot.at(0).extra.at(0).cc, 3);
  EXPECT_EQ(two->preset[0].effect->kind, EffectKind::Ripple);
  ASSERT_EQ(two->binding.size(), 3u);
  // The last of the three bindings is checked, which also shows that they keep document order and
  // that the text "pot:2" becomes a typed source.
  EXPECT_EQ(two->binding[2].source, osc::Source::pot(2));

  // The same preset table reads the same in either document.
  auto config = read("schema_version = 1\n[[preset]]\nname = \"A\"\n[[preset.pot]]\nindex = 1\n"
                     "[[preset.pot.extra]]\ncc = 3\n[preset.effect]\nkind = \"ripple\"\n");
  ASSERT_TRUE(config.ok());
  // Compares the complete preset, so a field handled by just one of the two readers would show up
  // here.
  EXPECT_EQ(config->preset.at(0), two->preset[0]);
}

}  // namespace korven::config
