/*
 * Checks the configuration validator by building a Config in memory, breaking chosen fields and
 * comparing the whole report it returns. Most tests hand a table of cases to run, which applies a
 * case's edit to a fresh Config, calls validate_with and compares errors and warnings as two
 * ordered lists. A missing, extra, reworded or reordered issue therefore fails, which makes rule
 * codes, paths, messages and their order part of what is pinned. Cases about presets start from
 * quiet_presets, a baseline that raises nothing, so that whatever is reported comes from the edit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/key_id.hpp"
#include "config/validate.hpp"

namespace korven::config {

// GoogleTest finds this printer by argument-dependent lookup, so it has to be in the namespace of
// Issue itself. Inside the unnamed namespace below it would not be found, and a failed comparison
// would print the issues less readably.
void PrintTo(const Issue& i, std::ostream* os) { *os << i.rule << " " << i.path << ": " << i.message; }

namespace {

// One row of a table. The trailing members have defaults, so a row that needs neither presets nor
// other device limits stops after its issues.
struct Case {
  std::string name;
  // Gets a configuration made for this case alone, so edits cannot leak into the next one.
  std::function<void(Config&)> edit;
  std::vector<Issue> issues;  // errors and warnings, each list in the order found
  bool presets = false;       // start from eight presets that raise nothing
  DeviceLimits limits{};
};

// Eight presets that write all 24 keys with their default notes: nothing to report.
Config quiet_presets() {
  // Eight is the count the validator wants when presets are written at all, and a preset with
  // fewer than 24 keys brings a W05 warning. Both have to be complete for the baseline to stay
  // quiet.
  Config c;
  c.preset.resize(8);
  for (Preset& p : c.preset) {
    // Just the id is set; mode, note and the rest keep the defaults of KeyMap. The order of
    // KeyId::all() fixes the positions the tests rely on: 0 is pad:1:1, 5 is pad:2:2 and 17 is
    // fn:2.
    for (const KeyId& id : KeyId::all()) p.key.push_back(KeyMap{.id = id.to_string()});
  }
  return c;
}

// Takes positions in the lists, counted from 0, while presets and ids in the configuration count
// from 1. The preset and the key must exist already, because indexing neither checks nor adds; the
// cases that call this start from quiet_presets.
KeyMap& key(Config& c, std::size_t preset, std::size_t k) { return c.preset[preset].key[k]; }

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the case's name to each failure reported inside the loop body, since the assertions
    // below are shared by the whole table.
    SCOPED_TRACE(c.name);
    Config config = c.presets ? quiet_presets() : Config{};
    c.edit(config);
    Report expected;
    // Sorts the expected issues by the first letter of the rule: E goes to errors, anything else
    // to warnings. The order within each list is kept, so a table may write errors and warnings
    // together, but an issue in the wrong place of its own list still fails.
    for (const Issue& i : c.issues) (i.rule[0] == 'E' ? expected.errors : expected.warnings).push_back(i);
    Report got = validate_with(config, c.limits);
    // Two separate expectations, so a failure in the errors does not hide the state of the
    // warnings.
    EXPECT_EQ(got.errors, expected.errors);
    EXPECT_EQ(got.warnings, expected.warnings);
  }
}

// Also vouches for the two starting points used by run. If this fails, the cases below fail with
// the same surplus issues, so look here first.
TEST(Validate, DefaultsAreClean) {
  EXPECT_EQ(validate(Config{}), Report{});
  EXPECT_EQ(validate(quiet_presets()), Report{});
}

// Covers the parts outside the presets: schema version, device, USB, LED, OLED and OSC. Ranges are
// tried at the limit itself, which must pass, and one step beyond it, which must not.
TEST(Validate, GlobalSections) {
  run({
      {"schema 2 stops everything else",
       [](Config& c) {
         // An unknown schema version ends validation. The empty name, the brightness of 200 and
         // the three presets set next are faults too, and none of them may appear beside E01.
         c.schema_version = 2;
         c.device.name = "";
         c.led.brightness = 200;
         c.preset.resize(3);
       },
       {{"E01", "schema_version", "schema_version 2 is not supported (expected 1)"}}},
      {"empty name", [](Config& c) { c.device.name = ""; },
       {{"E04", "device.name", "device.name must be 1 to 16 characters"}}},
      {"17 characters with a tab", [](Config& c) { c.device.name = "KORVEN\tstudio-one"; },
       {{"E04", "device.name", "device.name must be 1 to 16 characters"},
        {"E04", "device.name", "device.name must be printable ASCII"}}},
      {"six characters, one accented", [](Config& c) { c.device.name = "KORV\xC3\x89N"; },
       {{"E04", "device.name", "device.name must be printable ASCII"}}},
      {"sixteen characters pass", [](Config& c) { c.device.name = "0123456789abcdef"; }, {}},
      {"channel and active preset",
       [](Config& c) {
         // Channel and preset are counted from 1 here, so 0 lies below the channels and 9 above
         // the eight presets. The next case takes the opposite ends, 17 and 0.
         c.device.midi_channel = 0;
         c.device.active_preset = 9;
       },
       {{"E04", "device.midi_channel", "device.midi_channel must be 1 to 16"},
        {"E04", "device.active_preset", "device.active_preset must be 1 to 8"}}},
      {"channel 17 and active preset 0",
       [](Config& c) {
         // Same messages as in the case before, reached from the other side of each range.
         c.device.midi_channel = 17;
         c.device.active_preset = 0;
       },
       {{"E04", "device.midi_channel", "device.midi_channel must be 1 to 16"},
        {"E04", "device.active_preset", "device.active_preset must be 1 to 8"}}},
      {"every upper limit itself passes",
       [](Config& c) {
         // The limits are inclusive. Brightness and idle brightness are both 100, which also shows
         // that equal values do not count as idle being above brightness.
         c.device.midi_channel = 16;
         c.device.active_preset = 8;
         c.led.brightness = 100;
         c.led.idle_brightness = 100;
         c.led.host_timeout_ms = 60000;
         c.led.light_channel = 16;
         c.led.feedback_timeout_ms = 60000;
         c.led.local_press_ms = 5000;
         c.oled.midi_in_channel = 16;
         c.oled.dim_after_s = 3600;
         c.oled.timeout_s = 3600;
         c.osc.send_rate_hz = 200;
       },
       {}},
      {"send rate 1 passes", [](Config& c) { c.osc.send_rate_hz = 1; }, {}},
      {"usb name", [](Config& c) { c.usb.name = "korven"; },
       {{"E04", "usb.name",
         "usb.name must be 6 to 24 characters starting with `KORVEN`, hold only [A-Za-z0-9 _.-], not end with a "
         "space and not contain `TRS IN`"}}},
      {"brightness 40, idle 60",
       [](Config& c) {
         // Both values are within 0 to 100, so what is refused is their relation; the issue is
         // attached to the idle value.
         c.led.brightness = 40;
         c.led.idle_brightness = 60;
       },
       {{"E15", "led.idle_brightness", "idle_brightness 60 is above brightness 40"}}},
      {"brightness 120, idle 110",
       [](Config& c) {
         // Each value is out of range, but 110 is not above 120, so E15 does not join the two
         // range errors.
         c.led.brightness = 120;
         c.led.idle_brightness = 110;
       },
       {{"E04", "led.brightness", "led.brightness must be 0 to 100"},
        {"E04", "led.idle_brightness", "led.idle_brightness must be 0 to 100"}}},
      {"brightness and idle 101",
       [](Config& c) {
         // The first value past the limit for both, kept equal so that E15 has no reason to
         // appear.
         c.led.brightness = 101;
         c.led.idle_brightness = 101;
       },
       {{"E04", "led.brightness", "led.brightness must be 0 to 100"},
        {"E04", "led.idle_brightness", "led.idle_brightness must be 0 to 100"}}},
      {"budget 801", [](Config& c) { c.led.current_budget_ma = 801; },
       {{"E16", "led.current_budget_ma", "current_budget_ma 801 is above the 800 mA budget"}}},
      {"budget 99", [](Config& c) { c.led.current_budget_ma = 99; },
       {{"E04", "led.current_budget_ma", "led.current_budget_ma must be at least 100"}}},
      {"budget 100", [](Config& c) { c.led.current_budget_ma = 100; }, {}},
      {"budget 800", [](Config& c) { c.led.current_budget_ma = 800; }, {}},
      {"led timings and light channel",
       [](Config& c) {
         // Each value is one past the limit accepted above: 60001 against 60000, 17 against 16 and
         // 5001 against 5000. For the light channel the lower end 0 is valid and means off.
         c.led.host_timeout_ms = 60001;
         c.led.light_channel = 17;
         c.led.feedback_timeout_ms = 60001;
         c.led.local_press_ms = 5001;
       },
       {{"E04", "led.host_timeout_ms", "led.host_timeout_ms must be 0 to 60000"},
        {"E04", "led.light_channel", "led.light_channel must be 0 (off) to 16"},
        {"E04", "led.feedback_timeout_ms", "led.feedback_timeout_ms must be 0 to 60000"},
        {"E04", "led.local_press_ms", "led.local_press_ms must be 0 to 5000"}}},
      {"64 palette entries",
       [](Config& c) {
         // Fills the palette to its capacity with distinct indexes 0 to 63, so neither the count
         // nor a repeat is reported.
         for (int i = 0; i < 64; ++i) c.led.palette.push_back({static_cast<std::uint8_t>(i), "#102030"});
       },
       {}},
      {"65 palette entries, all still checked",
       [](Config& c) {
         // One entry too many. The count is reported once for the list, and checking goes on into
         // the surplus entry.
         for (int i = 0; i < 65; ++i) c.led.palette.push_back({static_cast<std::uint8_t>(i), "#102030"});
         // Position 64 is the 65th entry, the very one over the limit. Its five-digit colour must
         // still be reported, after the count.
         c.led.palette[64].color = "#12345";
       },
       {{"E19", "led.palette", "65 palette entries; the device holds at most 64"},
        {"E17", "led.palette[64].color", "colour `#12345` must be `#RRGGBB`"}}},
      {"palette indexes",
       [](Config& c) {
         // An index out of range is reported as such each time and not as a repeat, so 200 gives
         // two range errors. Index 5 counts as taken although its first entry has a bad colour,
         // which makes the next entry the duplicate. 127 is the last valid index and 128 the first
         // refused.
         c.led.palette = {{200, "#000000"}, {200, "#000000"}, {5, "red"},
                          {5, "#FFFFFF"},   {127, "#ffffff"}, {128, "#ffffff"}};
       },
       {{"E05", "led.palette[0].index", "palette index 200 is outside 0 to 127"},
        {"E05", "led.palette[1].index", "palette index 200 is outside 0 to 127"},
        {"E17", "led.palette[2].color", "colour `red` must start with `#`"},
        {"E05", "led.palette[3].index", "palette index 5 appears twice"},
        {"E05", "led.palette[5].index", "palette index 128 is outside 0 to 127"}}},
      {"oled",
       [](Config& c) {
         // One past each limit. Channel 0 would be valid here, since it stands for listening on
         // every channel.
         c.oled.midi_in_channel = 17;
         c.oled.dim_after_s = 3601;
         c.oled.timeout_s = 3601;
       },
       {{"E04", "oled.midi_in_channel", "oled.midi_in_channel must be 0 (every channel) to 16"},
        {"E04", "oled.dim_after_s", "oled.dim_after_s must be 0 to 3600"},
        {"E04", "oled.timeout_s", "oled.timeout_s must be 0 to 3600"}}},
      {"both OSC ports 0",
       [](Config& c) {
         // Equal ports raise E13 even when the shared value is itself invalid. The range error
         // follows once, at the send port, although both ports are 0.
         c.osc.send_port = 0;
         c.osc.recv_port = 0;
       },
       {{"E13", "osc.recv_port", "osc.send_port and osc.recv_port must differ"},
        {"E04", "osc.send_port", "OSC ports must be 1 to 65535"}}},
      {"receive port 0 is named at the send port", [](Config& c) { c.osc.recv_port = 0; },
       {{"E04", "osc.send_port", "OSC ports must be 1 to 65535"}}},
      {"send port 0", [](Config& c) { c.osc.send_port = 0; },
       {{"E04", "osc.send_port", "OSC ports must be 1 to 65535"}}},
      {"send rate 0", [](Config& c) { c.osc.send_rate_hz = 0; },
       {{"E04", "osc.send_rate_hz", "osc.send_rate_hz must be 1 to 200"}}},
      {"send rate 201", [](Config& c) { c.osc.send_rate_hz = 201; },
       {{"E04", "osc.send_rate_hz", "osc.send_rate_hz must be 1 to 200"}}},
      {"blank host", [](Config& c) { c.osc.host = "   "; }, {{"E04", "osc.host", "osc.host must not be empty"}}},
      {"64-byte host", [](Config& c) { c.osc.host = std::string(64, 'h'); },
       {{"E04", "osc.host", "osc.host must be at most 63 bytes"}}},
      {"63-byte host", [](Config& c) { c.osc.host = std::string(63, 'h'); }, {}},
  });
}

// Tries the prefix rules one at a time. They share a single message, so a failure is told apart by
// the text printed with the comparison.
TEST(Validate, OscPrefix) {
  const std::string message =
      "osc.prefix must be empty or start with `/`, hold only [A-Za-z0-9_-/], be at most 32 characters and not end "
      "with `/`";
  struct Prefix {
    std::string text;
    bool ok;
  };
  // The slash counts towards the length: 1 + 31 = 32 characters pass and 1 + 32 = 33 do not. A
  // lone slash fails because it also ends the prefix, while two slashes at the start are accepted.
  for (const Prefix& p : std::vector<Prefix>{{"", true},
                                             {"/", false},
                                             {"/a/b", true},
                                             {"/a/", false},
                                             {"a/b", false},
                                             {"/" + std::string(31, 'x'), true},
                                             {"/" + std::string(32, 'x'), false},
                                             {"/a b", false},
                                             {"//x_y-Z9", true},
                                             {"/AZaz09", true}}) {
    Config c;
    c.osc.prefix = p.text;
    Report expected;
    // Valid prefixes keep the expected report empty, so they must raise no warning either.
    if (!p.ok) expected.error("E14", "osc.prefix", message);
    EXPECT_EQ(validate(c), expected) << p.text;
  }
}

// Indexes, value ranges and spans of the calibration entries. Some cases pass their own
// DeviceLimits, because the permitted indexes and the ADC full scale come from the device; a limit
// of 0 falls back to the default.
TEST(Validate, Calibration) {
  run({
      {"fader index 0", [](Config& c) { c.calibration.fader = {{.index = 0}}; },
       {{"E05", "calibration.fader[0].index", "index must be 1 to 4"}}},
      {"fader index 3 on a two-fader unit", [](Config& c) { c.calibration.fader = {{.index = 3}}; },
       {{"E05", "calibration.fader[0].index", "index must be 1 to 2"}},
       false,
       DeviceLimits{4095, 2, 4, 8}},
      {"limits of 0 fall back to the defaults", [](Config& c) { c.calibration.fader = {{.index = 4}}; }, {}, false,
       DeviceLimits{0, 0, 0, 0}},
      {"spans and repeats",
       [](Config& c) {
         // The span is compared with half the full scale without rounding down: 2047 doubled is
         // 4094, below 4095, and warns, while 2048 doubled is 4096 and passes. With a truncated
         // half of 2047 the third entry would slip through. The first entry, whose minimum equals
         // its maximum, gets E18 and no warning about its span on top.
         c.calibration.fader = {{.index = 1, .raw_min = 100, .raw_max = 100},
                                {.index = 1, .raw_min = 0, .raw_max = 4096},
                                {.index = 2, .raw_min = 0, .raw_max = 2047},
                                {.index = 3, .raw_min = 0, .raw_max = 2048}};
       },
       {{"E18", "calibration.fader[0].raw_min", "raw_min must be below raw_max"},
        {"E05", "calibration.fader[1].index", "fader index 1 appears twice"},
        {"E04", "calibration.fader[1].raw_max", "raw_max 4096 is above the device ADC full scale 4095"},
        {"W04", "calibration.fader[2]",
         "calibrated span 2047 is under half of the ADC full scale 4095; the device will refuse to store it"}}},
      {"a span of exactly half an even full scale passes",
       [](Config& c) {
         // Half of 4000 is exactly 2000. The first span is 2000 and passes; the second runs from 1
         // to 2000, which makes 1999 and warns.
         c.calibration.fader = {{.index = 1, .raw_min = 0, .raw_max = 2000}, {.index = 2, .raw_min = 1, .raw_max = 2000}};
       },
       {{"W04", "calibration.fader[1]",
         "calibrated span 1999 is under half of the ADC full scale 4000; the device will refuse to store it"}},
       false,
       DeviceLimits{4000, 4, 4, 8}},
      {"knobs",
       [](Config& c) {
         // Shares index 1 with a knob below on purpose: repeats are looked for among faders and
         // among knobs separately.
         c.calibration.fader = {{.index = 1}};
         // The centre may equal either end of the range, 10 or 4000, but 9 and 4001 lie outside. A
         // detent width of 1024 passes and 1025 does not. The knob with index 5 is still checked
         // further, so it gets a second issue for its centre, whereas the last one, with an empty
         // range, gets E18 and no issue about its centre.
         c.calibration.pot = {{.index = 1, .raw_min = 10, .raw_max = 4000, .raw_center = 10},
                              {.index = 1, .detent_width = 1025},
                              {.index = 5, .raw_min = 10, .raw_max = 4000, .raw_center = 4001, .detent_width = 1024},
                              {.index = 2, .raw_min = 10, .raw_max = 4000, .raw_center = 4000},
                              {.index = 3, .raw_min = 10, .raw_max = 4000, .raw_center = 9},
                              {.index = 4, .raw_min = 100, .raw_max = 100}};
       },
       {{"E05", "calibration.pot[1].index", "pot index 1 appears twice"},
        {"E04", "calibration.pot[1].detent_width", "detent_width must be 0 to 1024"},
        {"E05", "calibration.pot[2].index", "index must be 1 to 4"},
        {"E04", "calibration.pot[2].raw_center", "raw_center must lie between raw_min and raw_max"},
        {"E04", "calibration.pot[4].raw_center", "raw_center must lie between raw_min and raw_max"},
        {"E18", "calibration.pot[5].raw_min", "raw_min must be below raw_max"}}},
  });
}

// Limits that hold for the file as a whole: the number of presets, the 2048-byte pool for texts,
// macros and SysEx, and the 128 additional messages. These issues carry the path preset, since no
// single key is to blame.
TEST(Validate, PresetCountAndSharedBudgets) {
  run({
      {"three presets", [](Config& c) { c.preset.resize(3); },
       {{"E07", "preset", "3 presets written; write either 8 or none"},
        {"W05", "preset[0].key", "0 of 24 keys written; the rest take their default assignment"},
        {"W05", "preset[1].key", "0 of 24 keys written; the rest take their default assignment"},
        {"W05", "preset[2].key", "0 of 24 keys written; the rest take their default assignment"}}},
      {"one preset: its key texts are still checked",
       [](Config& c) {
         // A wrong number of presets does not stop the checks inside them, unlike a wrong schema
         // version.
         c.preset.resize(1);
         // The text is one byte over 64. With a single key in the list, the preset also gets the
         // W05 warning for the other 23.
         c.preset[0].key = {KeyMap{.id = "pad:1:1", .text = std::string(65, 'a')}};
       },
       {{"E07", "preset", "1 presets written; write either 8 or none"},
        {"E04", "preset[0].key[0].text", "text must be at most 64 printable ASCII bytes"},
        {"W05", "preset[0].key", "1 of 24 keys written; the rest take their default assignment"}}},
      {"pool of exactly 2048 bytes",
       [](Config& c) {
         // 32 texts of 64 bytes; the keys are in note mode, so only the pool counts them.
         for (std::size_t k = 0; k < 24; ++k) key(c, 0, k).text = std::string(64, 't');
         // Goes into a second preset, which shows that the pool is shared by the file and not
         // granted per preset. 24 + 8 texts reach the limit exactly, and the limit itself passes.
         for (std::size_t k = 0; k < 8; ++k) key(c, 1, k).text = std::string(64, 't');
       },
       {},
       true},
      {"pool of 2049 bytes from texts, macros and SysEx",
       [](Config& c) {
         // The parts add up to one byte too many: 24 + 7 = 31 texts make 1984 bytes, the macro 55,
         // the valid SysEx 4 and the refused macro 6, in total 2049. Leaving out any of them would
         // bring the sum back within 2048, so the case fails if one kind stops being counted.
         for (std::size_t k = 0; k < 24; ++k) key(c, 0, k).text = std::string(64, 't');
         for (std::size_t k = 0; k < 7; ++k) key(c, 1, k).text = std::string(64, 't');
         key(c, 2, 0).macro = std::string(55, 'm');       // 31 texts of 64 and this: 2039 bytes
         key(c, 2, 1).sysex = "F0 01 02 F7";              // 4 bytes, not its 11 characters
         key(c, 3, 0).macro = "{ctrl}";                   // refused, still counted: 6 bytes
         key(c, 3, 1).sysex = "F0 80 F7";                 // refused, not counted
       },
       {{"E12", "preset[3].key[0].macro", "`{ctrl}` has no key to press"},
        {"E04", "preset[3].key[1].sysex", "every byte between F0 and F7 must be 00 to 7F"},
        {"E04", "preset", "text and SysEx together exceed the shared 2048-byte pool"}},
       true},
      {"key texts",
       [](Config& c) {
         // 64 bytes pass and 65 do not. The third text is short but holds a tab, which is not
         // printable; length and content share one message. The keys are in note mode, so the text
         // is checked even where it is not sent.
         key(c, 0, 0).text = std::string(64, 'a');
         key(c, 0, 1).text = std::string(65, 'a');
         key(c, 0, 2).text = "tab\there";
       },
       {{"E04", "preset[0].key[1].text", "text must be at most 64 printable ASCII bytes"},
        {"E04", "preset[0].key[2].text", "text must be at most 64 printable ASCII bytes"}},
       true},
      {"128 additional messages in the file fill it exactly",
       [](Config& c) {
         // 8 presets with 16 keys and one message each make 128. Program messages are used because
         // notes or CCs repeated over the keys would bring collision warnings.
         for (std::size_t p = 0; p < 8; ++p) {
           for (std::size_t k = 0; k < 16; ++k) key(c, p, k).extra.assign(1, KeyExtra{.mode = ExtraMode::Program, .program = 1});
         }
       },
       {},
       true},
      {"129 additional messages in the file",
       [](Config& c) {
         for (std::size_t p = 0; p < 8; ++p) {
           for (std::size_t k = 0; k < 16; ++k) key(c, p, k).extra.assign(1, KeyExtra{.mode = ExtraMode::Program, .program = 1});
         }
         // The 129th message, on a key that had none so far, so that the limit of four per key
         // stays out of play.
         key(c, 7, 16).extra.assign(1, KeyExtra{.mode = ExtraMode::Program, .program = 1});
       },
       {{"E19", "preset", "129 additional messages in the file; the device holds at most 128"}},
       true},
      {"additional messages of faders and knobs count in the file",
       [](Config& c) {
         for (std::size_t p = 0; p < 8; ++p) {
           for (std::size_t k = 0; k < 16; ++k) key(c, p, k).extra.assign(1, KeyExtra{.mode = ExtraMode::Program, .program = 1});
         }
         // Brings the keys down to 127. The fader's and the knob's message then make 129; if one
         // of the two kinds were not counted, the sum would be 128 and pass.
         key(c, 7, 15).extra.clear();
         const ContinuousExtra zone{.kind = ExtraKind::Zone, .from = 0, .to = 50};
         // Being disabled takes the fader's own CC out of play but not its additional messages,
         // which still take up room in the file. The same goes for the knob below.
         c.preset[0].fader = {{.index = 1, .enabled = false, .extra = {zone}}};
         c.preset[0].pot = {{.index = 1, .enabled = false, .extra = {zone}}};
       },
       {{"E19", "preset", "129 additional messages in the file; the device holds at most 128"}},
       true},
  });
}

// Effects, the ambient light, its formula, the scenes of a sequence and the preset names. An E
// issue here marks a value that is refused; W10 marks a light that is valid but has nothing to
// show.
TEST(Validate, PresetLights) {
  run({
      {"effect speed 19",
       [](Config& c) {
         // Speed is one below its minimum and decay one above its maximum, while a width of 100
         // sits on its limit and must not appear.
         c.preset[0].effect = Effect{.speed = 19, .width = 100, .decay_ms = 5001};
       },
       {{"E04", "preset[0].effect.speed", "effect.speed must be 20 to 2000"},
        {"E04", "preset[0].effect.decay_ms", "effect.decay_ms must be 50 to 5000"}},
       true},
      {"effect colours", [](Config& c) { c.preset[0].effect = Effect{.color = "red", .color2 = "#0f0f0f", .speed = 2000}; },
       {{"E17", "preset[0].effect.color", "colour `red` must start with `#`"}}, true},
      {"every colour of the lights is checked",
       [](Config& c) {
         // Each light has two colours, and both have to be looked at. The bad ones differ in kind:
         // five digits, seven digits, a letter outside the hex range and a missing number sign,
         // which has a message of its own. The valid colours beside them show that one fault does
         // not taint its neighbour.
         c.preset[0].effect = Effect{.color = "#000000", .color2 = "#00000"};
         c.preset[0].ambient = Ambient{.color = "red", .color2 = "#0000001"};
         c.preset[0].scene = {Scene{.color = "#12345g", .color2 = "#ffffff"}};
       },
       {{"E17", "preset[0].effect.color2", "colour `#00000` must be `#RRGGBB`"},
        {"E17", "preset[0].ambient.color", "colour `red` must start with `#`"},
        {"E17", "preset[0].ambient.color2", "colour `#0000001` must be `#RRGGBB`"},
        {"E17", "preset[0].scene[0].color", "colour `#12345g` must be `#RRGGBB`"}},
       true},
      {"formula light with an empty formula",
       [](Config& c) { c.preset[0].ambient = Ambient{.kind = AmbientKind::Code, .code = ""}; },
       {{"E04", "preset[0].ambient.code", "ambient.code: not a formula the device can run (at character 1)"},
        {"W10", "preset[0].ambient.code", "the formula light has no formula; its keys stay at the base colour"}},
       true},
      {"formula light without a formula",
       [](Config& c) { c.preset[1].ambient = Ambient{.kind = AmbientKind::Code}; },
       {{"W10", "preset[1].ambient.code", "the formula light has no formula; its keys stay at the base colour"}},
       true},
      {"formula with a fault, whatever the kind",
       [](Config& c) {
         // The formula is checked even though a wave does not run it. The fault is placed by a
         // character position counted from 1: in `x y` the stray y is the third character.
         c.preset[0].ambient = Ambient{.kind = AmbientKind::Wave, .period_ms = 199, .length = 1001, .code = "x y"};
       },
       {{"E04", "preset[0].ambient.period_ms", "ambient.period_ms must be 200 to 30000"},
        {"E04", "preset[0].ambient.length", "ambient.length must be 20 to 1000"},
        {"E04", "preset[0].ambient.code", "ambient.code: not a formula the device can run (at character 3)"}},
       true},
      {"sequence without steps",
       [](Config& c) { c.preset[0].ambient = Ambient{.kind = AmbientKind::Sequence, .period_beats = 65}; },
       {{"E04", "preset[0].ambient.period_beats", "ambient.period_beats must be 1 to 64"},
        {"W10", "preset[0].scene", "the sequence has no steps; the keys show their idle colours"}},
       true},
      {"sequence with a formula step and no formula",
       [](Config& c) {
         // A formula step takes its formula from the preset's ambient section, so the warning
         // points there and not at the scene. Since there is one step, the warning about a
         // sequence without steps does not appear.
         c.preset[0].ambient = Ambient{.kind = AmbientKind::Sequence};
         c.preset[0].scene = {Scene{.kind = AmbientKind::Code}};
       },
       {{"W10", "preset[0].ambient.code", "the formula light has no formula; its keys stay at the base colour"}},
       true},
      {"thirteen scenes, each checked",
       [](Config& c) {
         // One scene over the limit. The count is reported once, and the surplus scene is still
         // checked in full.
         c.preset[0].scene.assign(13, Scene{.kind = AmbientKind::Breathe});
         c.preset[0].scene[0].kind = AmbientKind::None;
         // Three faults in the 13th scene, each one step out of range or malformed. It has no
         // formula either, but W10 is not expected, since the ambient light is not set to run a
         // sequence here.
         c.preset[0].scene[12] = Scene{.kind = AmbientKind::Code, .color2 = "#GGGGGG", .time_ms = 499, .blend_ms = 10001};
         // The longest blend allowed, placed next to the refused 10001 to fix the limit from both
         // sides.
         c.preset[0].scene[11].blend_ms = 10000;
       },
       {{"E04", "preset[0].scene", "at most 12 scenes"},
        {"E04", "preset[0].scene[0].kind", "a scene is one of the plain moving lights"},
        {"E17", "preset[0].scene[12].color2", "colour `#GGGGGG` must be `#RRGGBB`"},
        {"E04", "preset[0].scene[12].time_ms", "scene.time_ms must be 500 to 60000"},
        {"E04", "preset[0].scene[12].blend_ms", "scene.blend_ms must be 0 to 10000"}},
       true},
      {"twelve scenes; a showcase or a sequence is no scene",
       [](Config& c) {
         // Exactly twelve, so the count is fine and just the kinds are at fault. A sequence cannot
         // be a step of a sequence, and a showcase is refused by the same rule.
         c.preset[0].scene.assign(12, Scene{.kind = AmbientKind::Breathe});
         c.preset[0].scene[1].kind = AmbientKind::Showcase;
         c.preset[0].scene[2].kind = AmbientKind::Sequence;
       },
       {{"E04", "preset[0].scene[1].kind", "a scene is one of the plain moving lights"},
        {"E04", "preset[0].scene[2].kind", "a scene is one of the plain moving lights"}},
       true},
      {"preset names",
       [](Config& c) {
         // The limit is in bytes, not characters. The first name has 12 and the second 13. Six
         // accented letters of two bytes each make 12 and pass, while seven make 14 and are
         // refused although they are just seven characters.
         c.preset[0].name = "twelve chars";
         c.preset[1].name = "thirteen char";
         c.preset[2].name = "";
         c.preset[3].name = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
         c.preset[4].name = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
       },
       {{"E04", "preset[1].name", "preset name must be 1 to 12 bytes"},
        {"E04", "preset[2].name", "preset name must be 1 to 12 bytes"},
        {"E04", "preset[4].name", "preset name must be 1 to 12 bytes"}},
       true},
  });
}

// Every bounded light value at both ends of its range, and one step beyond each end.
TEST(Validate, LightRanges) {
  // One bounded value. The setter replaces the whole effect, ambient light or scene list, so
  // everything but the value under test is at its default and cannot add issues.
  struct Range {
    std::string path;  // under preset[0]
    // Scene messages say scene without an index, while the path carries the position.
    std::string message;
    std::uint32_t low;
    std::uint32_t high;
    std::function<void(Preset&, std::uint32_t)> set;
  };
  const std::vector<Range> ranges{
      {"effect.speed", "effect.speed must be 20 to 2000", 20, 2000,
       [](Preset& p, std::uint32_t v) { p.effect = Effect{.speed = v}; }},
      {"effect.width", "effect.width must be 5 to 100", 5, 100,
       [](Preset& p, std::uint32_t v) { p.effect = Effect{.width = v}; }},
      {"effect.decay_ms", "effect.decay_ms must be 50 to 5000", 50, 5000,
       [](Preset& p, std::uint32_t v) { p.effect = Effect{.decay_ms = v}; }},
      {"ambient.period_ms", "ambient.period_ms must be 200 to 30000", 200, 30000,
       [](Preset& p, std::uint32_t v) { p.ambient = Ambient{.period_ms = v}; }},
      {"ambient.period_beats", "ambient.period_beats must be 1 to 64", 1, 64,
       [](Preset& p, std::uint32_t v) { p.ambient = Ambient{.period_beats = v}; }},
      {"ambient.length", "ambient.length must be 20 to 1000", 20, 1000,
       [](Preset& p, std::uint32_t v) { p.ambient = Ambient{.length = v}; }},
      {"scene[0].period_ms", "scene.period_ms must be 200 to 30000", 200, 30000,
       [](Preset& p, std::uint32_t v) { p.scene = {Scene{.period_ms = v}}; }},
      {"scene[0].period_beats", "scene.period_beats must be 1 to 64", 1, 64,
       [](Preset& p, std::uint32_t v) { p.scene = {Scene{.period_beats = v}}; }},
      {"scene[0].length", "scene.length must be 20 to 1000", 20, 1000,
       [](Preset& p, std::uint32_t v) { p.scene = {Scene{.length = v}}; }},
      {"scene[0].time_ms", "scene.time_ms must be 500 to 60000", 500, 60000,
       [](Preset& p, std::uint32_t v) { p.scene = {Scene{.time_ms = v}}; }},
      {"scene[0].blend_ms", "scene.blend_ms must be 0 to 10000", 0, 10000,
       [](Preset& p, std::uint32_t v) { p.scene = {Scene{.blend_ms = v}}; }},
  };
  // For effect.speed this tries 20, 2000, 2001 and 19: the first two must give an empty report,
  // the others exactly one error.
  for (const Range& r : ranges) {
    std::vector<std::uint32_t> values{r.low, r.high, r.high + 1};
    // The values are unsigned, so 0 - 1 would wrap to 4294967295 and test the upper end again. For
    // scene.blend_ms, whose range starts at 0, the lower step is therefore left out.
    if (r.low > 0) values.push_back(r.low - 1);
    for (std::uint32_t v : values) {
      // Built anew for each value, since the setters overwrite parts of the preset.
      Config c = quiet_presets();
      r.set(c.preset[0], v);
      Report expected;
      if (v < r.low || v > r.high) expected.error("E04", "preset[0]." + r.path, r.message);
      EXPECT_EQ(validate(c), expected) << r.path << " = " << v;
    }
  }
}

// Ranges, default numbers and additional messages of the continuous controls, together with the
// collisions they cause. An omitted channel means the device channel, which is 1 by default.
TEST(Validate, FadersAndKnobs) {
  run({
      {"fader indexes",
       [](Config& c) {
         // Index 5 appears twice but is out of range, so it is reported twice for that and not as
         // a repeat; index 2 is valid and its second use is the duplicate. The CC numbers differ
         // to keep W01 out of the result.
         c.preset[0].fader = {{.index = 2}, {.index = 2, .cc = 30}, {.index = 5, .cc = 40}, {.index = 5, .cc = 41}};
       },
       {{"E05", "preset[0].fader[1].index", "fader index 2 appears twice"},
        {"E05", "preset[0].fader[2].index", "index must be 1 to 4"},
        {"E05", "preset[0].fader[3].index", "index must be 1 to 4"}},
       true},
      {"default CCs of faders and knobs collide",
       [](Config& c) {
         // Without a cc, a fader sends 16 plus its index minus 1, so index 3 gives CC 18. Index 0
         // does not go below the first fader and gives CC 16. Its entry is refused but still takes
         // part in collisions, where it meets the key on CC 16.
         c.preset[3].fader = {{.index = 3}, {.index = 0, .channel = 1}};
         // The first knob defaults to CC 20 and meets the key on channel 2. The second is disabled
         // and so does not collide, but its index is still checked.
         c.preset[3].pot = {{.index = 1, .channel = 2}, {.index = 0, .enabled = false}};
         c.preset[3].key[0] = KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .channel = 1, .cc = 18};
         c.preset[3].key[1] = KeyMap{.id = "pad:1:2", .mode = KeyMode::Cc, .channel = 2, .cc = 20};
         // Leaves the channel out, so it lands on the device channel and meets the fader that
         // names channel 1 outright.
         c.preset[3].key[2] = KeyMap{.id = "pad:1:3", .mode = KeyMode::Cc, .cc = 16};
       },
       {{"E05", "preset[3].fader[1].index", "index must be 1 to 4"},
        {"E05", "preset[3].pot[1].index", "index must be 1 to 4"},
        {"W01", "preset[3]", "CC 16 on channel 1 is used by preset[3].fader[1], preset[3].key[2]"},
        {"W01", "preset[3]", "CC 18 on channel 1 is used by preset[3].fader[0], preset[3].key[0]"},
        {"W01", "preset[3]", "CC 20 on channel 2 is used by preset[3].key[1], preset[3].pot[0]"}},
       true},
      {"fader ranges",
       [](Config& c) {
         // The resolution sets the limits: 7-bit values end at 127 and 14-bit values at 16383. In
         // 14-bit mode the CC may be at most 31, as its second half goes to the number 32 higher:
         // 31 pairs with 63, whereas 32 and 40 are refused. A minimum of 200 above a maximum of
         // 100 is accepted, so a fader may run backwards.
         c.preset[0].fader = {
             {.index = 1, .channel = 17, .cc = 200, .curve = 101, .dead_low = 100, .dead_high = 101, .max = 128},
             {.index = 2, .cc = 40, .resolution = Resolution::Bit14, .curve = -100, .min = 200, .max = 100},
             {.index = 3, .cc = 31, .resolution = Resolution::Bit14, .curve = -101, .min = 16384, .max = 16383},
             {.index = 4, .cc = 32, .resolution = Resolution::Bit14}};
       },
       {{"E04", "preset[0].fader[0].channel", "channel must be 0 (global) to 16"},
        {"E04", "preset[0].fader[0].cc", "cc must be 0 to 127"},
        {"E04", "preset[0].fader[0].dead_high", "dead_high must be 0 to 100 percent"},
        {"E04", "preset[0].fader[0].curve", "curve must be -100 to 100"},
        {"E04", "preset[0].fader[0].max", "max must be 0 to 127"},
        {"E08", "preset[0].fader[1].cc", "14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is 40"},
        {"E04", "preset[0].fader[2].curve", "curve must be -100 to 100"},
        {"E04", "preset[0].fader[2].min", "min must be 0 to 16383"},
        {"E08", "preset[0].fader[3].cc", "14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is 32"}},
       true},
      {"additional messages of a fader",
       [](Config& c) {
         // Five messages where four are allowed; the surplus one is still checked.
         FaderMap f{.index = 1};
         // A zone needs both ends, and the issue names the missing one, or `from` when neither is
         // given. Equal ends of 30 make an empty zone and are refused at `to`. The second zone
         // reports its end of 120 and its missing note together, so one fault does not end the
         // checks. The last entry follows the fader in 14-bit mode, where 20000 is above 16383,
         // while its dead_high of 100 is still valid.
         f.extra = {
             {.kind = ExtraKind::Zone, .from = 30, .to = 30},
             {.kind = ExtraKind::Zone, .from = 10, .to = 120, .mode = ZoneMode::Note},
             {.kind = ExtraKind::Zone, .channel = 17},
             {.kind = ExtraKind::Zone, .from = 0, .mode = ZoneMode::Cc},
             {.kind = ExtraKind::Follow, .cc = 64, .resolution = Resolution::Bit14, .min = 0, .max = 20000,
              .curve = -101, .dead_low = 101, .dead_high = 100},
         };
         c.preset[0].fader = {f};
       },
       {{"E19", "preset[0].fader[0].extra", "5 additional messages; at most 4 per control"},
        {"E04", "preset[0].fader[0].extra[0].to", "a zone's start must be below its end"},
        {"E04", "preset[0].fader[0].extra[1].to", "from and to are percent, 0 to 100"},
        {"E10", "preset[0].fader[0].extra[1].note", "a note zone needs a note"},
        {"E04", "preset[0].fader[0].extra[2].channel", "channel must be 0 (global) to 16"},
        {"E10", "preset[0].fader[0].extra[2].from", "a zone needs from and to"},
        {"E10", "preset[0].fader[0].extra[3].to", "a zone needs from and to"},
        {"E08", "preset[0].fader[0].extra[4].cc", "14-bit needs cc 0 to 31 (the LSB goes to cc+32); cc is 64"},
        {"E04", "preset[0].fader[0].extra[4].curve", "curve must be -100 to 100"},
        {"E04", "preset[0].fader[0].extra[4].dead_low", "dead_low must be 0 to 100"},
        {"E04", "preset[0].fader[0].extra[4].max", "max must be 0 to 16383"}},
       true},
      {"edges of a fader and of its additional messages",
       [](Config& c) {
         // Everything sits on its upper limit, and minimum and maximum are equal, which is
         // allowed; a flat range is no fault.
         FaderMap edges{.index = 1, .channel = 16, .curve = 100, .dead_low = 100, .dead_high = 100, .min = 127, .max = 127};
         // Zones may span the full 0 to 100 percent, and 101 is the first refused end. The two
         // following messages take the curve to both of its limits, -100 and 100.
         edges.extra = {
             {.kind = ExtraKind::Zone, .from = 0, .to = 100},
             {.kind = ExtraKind::Zone, .from = 10, .to = 101},
             {.kind = ExtraKind::Follow, .channel = 16, .cc = 1, .min = 127, .max = 127, .curve = -100, .dead_low = 100,
              .dead_high = 100},
             {.kind = ExtraKind::Follow, .cc = 2, .curve = 100},
         };
         // One step past the limits accepted above. The issues of the additional message come
         // before the fader's own dead_low, and their wording differs slightly: the fader's
         // message says percent and the other does not.
         FaderMap beyond{.index = 2, .cc = 3, .dead_low = 101};
         beyond.extra = {{.kind = ExtraKind::Follow, .cc = 4, .curve = 101, .dead_high = 101}};
         c.preset[0].fader = {edges, beyond};
       },
       {{"E04", "preset[0].fader[0].extra[1].to", "from and to are percent, 0 to 100"},
        {"E04", "preset[0].fader[1].extra[0].curve", "curve must be -100 to 100"},
        {"E04", "preset[0].fader[1].extra[0].dead_high", "dead_high must be 0 to 100"},
        {"E04", "preset[0].fader[1].dead_low", "dead_low must be 0 to 100 percent"}},
       true},
      {"knob left halves",
       [](Config& c) {
         // In split mode the left half is a message of its own: cc_left is required, and a bad
         // number is reported at `cc_left.cc` with the general CC text. In absolute mode the field
         // may be missing, but a value that is present is range-checked under its own name. A
         // bipolar knob needs no cc_left, and its left channel of 16 and curve of -100 sit on
         // their limits.
         c.preset[0].pot = {
             {.index = 1, .mode = PotMode::Split},
             {.index = 2, .mode = PotMode::Absolute, .cc_left = 200, .channel_left = 17},
             {.index = 3, .mode = PotMode::Split, .cc_left = 200, .curve_left = -101},
             {.index = 4, .mode = PotMode::Bipolar, .dead_center = 101, .channel_left = 16, .curve_left = -100},
         };
       },
       {{"E10", "preset[0].pot[0].cc_left", "`mode = \"split\"` needs `cc_left`"},
        {"E04", "preset[0].pot[1].cc_left", "cc_left must be 0 to 127"},
        {"E04", "preset[0].pot[1].channel_left", "channel_left must be 0 to 16"},
        {"E04", "preset[0].pot[2].cc_left.cc", "cc must be 0 to 127"},
        {"E04", "preset[0].pot[2].curve_left", "curve_left must be -100 to 100"},
        {"E04", "preset[0].pot[3].dead_center", "dead_center must be 0 to 100 percent"}},
       true},
      {"edges of a knob",
       [](Config& c) {
         // The first knob is at the limits and must raise nothing; the second is one step past
         // them. The expected order matters: the channel comes first, then the additional message,
         // then the knob's dead zones, its maximum and its left half.
         c.preset[0].pot = {
             {.index = 1, .dead_low = 100, .dead_high = 100, .dead_center = 100, .cc_left = 127, .channel_left = 16,
              .curve_left = 100},
             {.index = 2, .channel = 17, .dead_low = 101, .dead_high = 101, .dead_center = 101, .cc_left = 128,
              .curve_left = 101, .max = 128, .extra = {{.kind = ExtraKind::Follow, .cc = 200}}},
         };
       },
       {{"E04", "preset[0].pot[1].channel", "channel must be 0 (global) to 16"},
        {"E04", "preset[0].pot[1].extra[0].cc", "cc must be 0 to 127"},
        {"E04", "preset[0].pot[1].dead_low", "dead_low must be 0 to 100 percent"},
        {"E04", "preset[0].pot[1].dead_high", "dead_high must be 0 to 100 percent"},
        {"E04", "preset[0].pot[1].dead_center", "dead_center must be 0 to 100 percent"},
        {"E04", "preset[0].pot[1].max", "max must be 0 to 127"},
        {"E04", "preset[0].pot[1].cc_left", "cc_left must be 0 to 127"},
        {"E04", "preset[0].pot[1].curve_left", "curve_left must be -100 to 100"}},
       true},
      {"split knob's left CC goes on its own channel, else the knob's",
       [](Config& c) {
         // The left half of the first knob goes to channel 3 although the knob is on channel 5.
         // The second knob sends CC 50 on channel 5, so a left half wrongly placed there would
         // show up as a further collision.
         c.preset[0].pot = {{.index = 1, .channel = 5, .mode = PotMode::Split, .cc_left = 50, .channel_left = 3},
                            {.index = 2, .channel = 5, .cc = 50},
                            {.index = 3, .channel = 5, .mode = PotMode::Split, .cc_left = 51, .channel_left = 0},
                            {.index = 4, .channel = 5, .mode = PotMode::Split, .cc_left = 52}};
         // These keys sit where the left halves should arrive, so each of the three warnings
         // proves one channel choice.
         c.preset[0].key[0] = KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .channel = 3, .cc = 50};
         c.preset[0].key[1] = KeyMap{.id = "pad:1:2", .mode = KeyMode::Cc, .channel = 5, .cc = 51};
         c.preset[0].key[2] = KeyMap{.id = "pad:1:3", .mode = KeyMode::Cc, .channel = 5, .cc = 52};
       },
       {{"W01", "preset[0]", "CC 50 on channel 3 is used by preset[0].key[0], preset[0].pot[0].cc_left"},
        {"W01", "preset[0]", "CC 51 on channel 5 is used by preset[0].key[1], preset[0].pot[2].cc_left"},
        {"W01", "preset[0]", "CC 52 on channel 5 is used by preset[0].key[2], preset[0].pot[3].cc_left"}},
       true},
  });
}

// Key ids, then the rules of each key mode, additional messages, lights and feedback. A key
// replaced as a whole is given the id of its place again; otherwise the id checks would add issues
// of their own.
TEST(Validate, Keys) {
  run({
      {"key id fn:5",
       [](Config& c) {
         // Replaces fn:1 with an id outside the permitted 1 to 4. The list still has 24 entries,
         // so no W05 follows.
         key(c, 0, 16).id = "fn:5";
         // The keys after the refused one keep their own places: fn:2 plays 90, not fn:3.
         key(c, 0, 0).note = 90;
         // Position 17 is fn:2. The warning about note 90 must name it so; a check that dropped
         // the refused entry and counted on from there would name the wrong key.
         key(c, 0, 17).note = 90;
       },
       {{"E06", "preset[0].key[16].id", "key id `fn:5` is not `pad:<1-4>:<1-4>`, `ch:<1-4>` or `fn:<1-4>`"},
        {"W09", "preset[0]", "note 90 on channel 1 is played by fn:2, pad:1:1"}},
       true},
      {"key written twice",
       [](Config& c) { key(c, 0, 1).id = "pad:1:1"; },
       {{"E06", "preset[0].key[1].id", "key `pad:1:1` appears twice"}},
       true},
      {"channel, masks and shift preset",
       [](Config& c) {
         // The masks hold one bit per control: 24 keys allow values up to 2^24 - 1 = 16777215, and
         // four faders or knobs up to 15. 16777216 and 16 each set the first bit past the end.
         // These are ordinary note keys, so the shift fields are checked whatever the mode.
         key(c, 0, 0).channel = 17;
         key(c, 0, 0).shift_keys = 16777216;
         key(c, 0, 0).shift_faders = 16;
         key(c, 0, 0).shift_pots = 16;
         key(c, 0, 0).shift_preset = 9;
         // The full masks and the last preset, all valid, so this key must not appear in the
         // result.
         key(c, 0, 1).shift_keys = 16777215;
         key(c, 0, 1).shift_pots = 15;
         key(c, 0, 1).shift_preset = 8;
       },
       {{"E04", "preset[0].key[0].channel", "channel must be 0 (global) to 16"},
        {"E04", "preset[0].key[0].shift_keys", "mask names a nonexistent control"},
        {"E04", "preset[0].key[0].shift_faders", "mask names a nonexistent control"},
        {"E04", "preset[0].key[0].shift_pots", "mask names a nonexistent control"},
        {"E04", "preset[0].key[0]", "shift_preset must name an existing preset"}},
       true},
      {"note keys",
       [](Config& c) {
         // Velocity starts at 1, unlike the note, for which 0 is valid. The second key is past the
         // upper end of both and gets two issues.
         key(c, 0, 0).velocity = 0;
         key(c, 0, 1).note = 128;
         key(c, 0, 1).velocity = 128;
       },
       {{"E04", "preset[0].key[0].velocity", "velocity must be 1 to 127"},
        {"E04", "preset[0].key[1].note", "note must be 0 to 127"},
        {"E04", "preset[0].key[1].velocity", "velocity must be 1 to 127"}},
       true},
      {"key values at their limits, and one step beyond",
       [](Config& c) {
         // The first eight keys hold values at their limits and must raise no errors; those after
         // them are mostly one step beyond. Both are in one preset, so an off-by-one in either
         // direction changes the report.
         key(c, 0, 0).note = 127;
         key(c, 0, 0).velocity = 127;
         key(c, 0, 1).velocity = 1;
         key(c, 0, 2).mode = KeyMode::Cc;
         // The last CC number before the channel mode messages. It brings no warning, while 120
         // further down does.
         key(c, 0, 2).cc = 119;
         key(c, 0, 2).cc_on = 127;
         key(c, 0, 2).cc_off = 127;
         key(c, 0, 3).mode = KeyMode::Program;
         key(c, 0, 3).program = 127;
         key(c, 0, 4).mode = KeyMode::Preset;
         key(c, 0, 4).preset = 8;
         key(c, 0, 5).channel = 16;
         key(c, 0, 5).shift_faders = 15;
         key(c, 0, 6).mode = KeyMode::Cc;
         // A valid CC number, hence no error, but the first of the channel mode range 120 to 127,
         // hence W11.
         key(c, 0, 6).cc = 120;
         // Four messages, the most a key may have. The CC 127 among them is valid but warns like a
         // key's own would. Note 127 is on channel 16 and so does not meet the same note of the
         // first key on channel 1.
         key(c, 0, 7).extra = {{.mode = ExtraMode::Note, .channel = 16, .note = 127, .velocity = 1},
                               {.mode = ExtraMode::Cc, .channel = 16, .cc = 127, .cc_on = 127, .cc_off = 127},
                               {.mode = ExtraMode::Program, .program = 127},
                               {.mode = ExtraMode::Program, .program = 0}};
         key(c, 0, 8).mode = KeyMode::Cc;
         // Out of range altogether, so it is an error and not also a channel mode warning.
         key(c, 0, 8).cc = 128;
         key(c, 0, 9).mode = KeyMode::Preset;
         key(c, 0, 9).preset = 9;
         key(c, 0, 10).shift_preset = 0;
         // One more than a key may have; the messages themselves are valid, so the count is the
         // single issue.
         key(c, 0, 11).extra.assign(5, KeyExtra{.mode = ExtraMode::Program, .program = 1});
         // Channel 16 is the last valid one, while the CC and the threshold are one too high. The
         // threshold of 1 on the next key is the lowest allowed.
         key(c, 0, 12).feedback = KeyFeedback{.channel = 16, .cc = 128, .threshold = 128};
         key(c, 0, 13).feedback = KeyFeedback{.threshold = 1};
         key(c, 0, 14).mode = KeyMode::Cc;
         // Its warning comes before that of the eighth key's additional message, though it is set
         // later: the warnings are ordered by the message, and channel 1 comes before channel 16.
         key(c, 0, 14).cc = 127;
       },
       {{"E04", "preset[0].key[8].cc", "cc must be 0 to 127"},
        {"E04", "preset[0].key[9].preset", "preset must be 1 to 8"},
        {"E04", "preset[0].key[10]", "shift_preset must name an existing preset"},
        {"E19", "preset[0].key[11].extra", "5 additional messages; at most 4 per key"},
        {"E04", "preset[0].key[12].feedback.cc", "cc must be 0 to 127"},
        {"E04", "preset[0].key[12].feedback.threshold", "threshold must be 1 to 127"},
        {"W11", "preset[0].key[6]",
         "CC 120 on channel 1 is a channel mode message (All Sound Off); a receiver acts on it whatever it is "
         "mapped to"},
        {"W11", "preset[0].key[14]",
         "CC 127 on channel 1 is a channel mode message (Poly On); a receiver acts on it whatever it is mapped to"},
        {"W11", "preset[0].key[7].extra[1]",
         "CC 127 on channel 16 is a channel mode message (Poly On); a receiver acts on it whatever it is mapped to"}},
       true},
      {"cc, program and preset keys",
       [](Config& c) {
         // A refused CC number ends the checks of this key, so its cc_on of 200 is not reported.
         // The next key has a valid number and gets both of its values checked.
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .cc = 130, .cc_on = 200};
         key(c, 0, 1) = KeyMap{.id = "pad:1:2", .mode = KeyMode::Cc, .cc = 7, .cc_on = 200, .cc_off = 128};
         // A field the mode depends on but which is missing is E10, while a value that is present
         // but out of range is E04. The next keys show the same pair for program and preset, where
         // 128 and 0 are the refused values.
         key(c, 0, 2) = KeyMap{.id = "pad:1:3", .mode = KeyMode::Cc};
         key(c, 0, 3) = KeyMap{.id = "pad:1:4", .mode = KeyMode::Program};
         key(c, 0, 4) = KeyMap{.id = "pad:2:1", .mode = KeyMode::Program, .program = 128};
         key(c, 0, 5) = KeyMap{.id = "pad:2:2", .mode = KeyMode::Preset};
         key(c, 0, 6) = KeyMap{.id = "pad:2:3", .mode = KeyMode::Preset, .preset = 0};
         // A note of 200 goes unreported, because an OSC key does not play it.
         key(c, 0, 7) = KeyMap{.id = "pad:2:4", .mode = KeyMode::Osc, .note = 200};
       },
       {{"E04", "preset[0].key[0].cc", "cc must be 0 to 127"},
        {"E04", "preset[0].key[1].cc_on", "cc_on must be 0 to 127"},
        {"E04", "preset[0].key[1].cc_off", "cc_off must be 0 to 127"},
        {"E10", "preset[0].key[2].cc", "`mode = \"cc\"` needs `cc`"},
        {"E10", "preset[0].key[3].program", "`mode = \"program\"` needs `program`"},
        {"E04", "preset[0].key[4].program", "program must be 0 to 127"},
        {"E10", "preset[0].key[5].preset", "`mode = \"preset\"` needs `preset`"},
        {"E04", "preset[0].key[6].preset", "preset must be 1 to 8"}},
       true},
      {"keyboard keys while the USB keyboard is off",
       [](Config& c) {
         // The macro is enough, so the empty text beside it is no fault. The W03 warning about the
         // USB keyboard being off comes for each of the four keys, including those that also have
         // errors.
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Keyboard, .text = "", .macro = "hi"};
         // An empty text is reported at the text, while a key with none of the three fields, as
         // the next one, is reported at the keystroke.
         key(c, 0, 1) = KeyMap{.id = "pad:1:2", .mode = KeyMode::Keyboard, .text = ""};
         // Gets two warnings: keyboard keys ignore toggle, and the keyboard is off. W12 comes
         // before W03 within the key.
         key(c, 0, 2) = KeyMap{.id = "pad:1:3", .mode = KeyMode::Keyboard, .behavior = KeyBehavior::Toggle};
         // Modifiers alone press nothing. The empty text is not reported here, since a keystroke
         // is present, even a refused one.
         key(c, 0, 3) = KeyMap{.id = "pad:1:4", .mode = KeyMode::Keyboard, .keystroke = "ctrl+alt", .text = ""};
       },
       {{"E10", "preset[0].key[1].text", "keyboard text must not be empty without a keystroke"},
        {"E10", "preset[0].key[2].keystroke", "`mode = \"keyboard\"` needs `keystroke`, `text` or `macro`"},
        {"E12", "preset[0].key[3].keystroke", "keystroke `ctrl+alt` has no non-modifier key"},
        {"W03", "preset[0].key[0].mode",
         "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, General, USB"},
        {"W03", "preset[0].key[1].mode",
         "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, General, USB"},
        {"W12", "preset[0].key[2].behavior", "a keyboard key plays as momentary; the device ignores toggle here"},
        {"W03", "preset[0].key[2].mode",
         "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, General, USB"},
        {"W03", "preset[0].key[3].mode",
         "the USB keyboard is off, so this key does nothing; turn on Keyboard under Device, General, USB"}},
       true},
      {"keyboard keys with the USB keyboard on",
       [](Config& c) {
         // Removes the reason for W03, so the three valid ways to fill a keyboard key must leave
         // the report empty. The first keystroke is in capitals, which must be accepted.
         c.usb.keyboard_enabled = true;
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Keyboard, .keystroke = "CMD+Q"};
         key(c, 0, 1) = KeyMap{.id = "pad:1:2", .mode = KeyMode::Keyboard, .macro = "{ctrl+c}{wait 100}"};
         key(c, 0, 2) = KeyMap{.id = "pad:1:3", .mode = KeyMode::Keyboard, .text = "hello"};
       },
       {},
       true},
      {"sysex keys",
       [](Config& c) {
         // A missing message is reported once, because there is nothing for the pool check to
         // read. The malformed one after it is reported twice.
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Sysex};
         // The middle part has one hex digit where bytes need two.
         key(c, 0, 1) = KeyMap{.id = "pad:1:2", .mode = KeyMode::Sysex, .sysex = "F0 7 F7"};
         key(c, 0, 2) = KeyMap{.id = "pad:1:3", .mode = KeyMode::Sysex, .sysex = "F0 7E 7F F7"};
       },
       // A refused message is reported by the key's own rules and again by the shared pool's.
       {{"E10", "preset[0].key[0].sysex", "`mode = \"sysex\"` needs `sysex`"},
        {"E04", "preset[0].key[1].sysex", "`7` is not a whole number of hex bytes"},
        {"E04", "preset[0].key[1].sysex", "`7` is not a whole number of hex bytes"}},
       true},
      {"shift keys",
       [](Config& c) {
         // With all three masks at 0 the key holds nothing, which is legal but pointless, hence a
         // warning.
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Shift, .shift_preset = 2, .shift_keys = 0,
                               .shift_faders = 0, .shift_pots = 0};
         // Leaves shift_keys out instead of setting it to 0. A missing mask does not count as
         // empty, so no warning is expected.
         key(c, 0, 1) = KeyMap{.id = "pad:1:2", .mode = KeyMode::Shift, .shift_preset = 2, .shift_faders = 0,
                               .shift_pots = 0};
         key(c, 0, 2) = KeyMap{.id = "pad:1:3", .mode = KeyMode::Shift};
         // Two separate faults on one key: the preset to switch to is missing, and a shift key may
         // not carry additional messages, however valid they are.
         key(c, 0, 2).extra = {KeyExtra{.mode = ExtraMode::Note, .note = 1}};
         // Each of these selects one control.
         key(c, 0, 3) = KeyMap{.id = "pad:1:4", .mode = KeyMode::Shift, .shift_preset = 2, .shift_keys = 1,
                               .shift_faders = 0, .shift_pots = 0};
         key(c, 0, 4) = KeyMap{.id = "pad:2:1", .mode = KeyMode::Shift, .shift_preset = 2, .shift_keys = 0,
                               .shift_faders = 1, .shift_pots = 0};
         key(c, 0, 5) = KeyMap{.id = "pad:2:2", .mode = KeyMode::Shift, .shift_preset = 2, .shift_keys = 0,
                               .shift_faders = 0, .shift_pots = 1};
       },
       {{"E04", "preset[0].key[2]", "shift needs shift_preset"},
        {"E20", "preset[0].key[2]", "shift cannot send extra messages"},
        {"W07", "preset[0].key[0]", "shift selects no controls"}},
       true},
      {"additional messages of a key",
       [](Config& c) {
         // Two over the limit of four, and all six are still checked. Unlike a key's own CC, a
         // refused number here does not end the checks: the fourth message reports both its cc of
         // 128 and its cc_off of 200. In the fifth, a velocity of 127 is at its limit, so just the
         // missing program is reported.
         key(c, 0, 0).extra = {
             {.mode = ExtraMode::Note},
             {.mode = ExtraMode::Note, .channel = 17, .note = 128, .velocity = 0},
             {.mode = ExtraMode::Cc, .cc_on = 128},
             {.mode = ExtraMode::Cc, .cc = 128, .cc_off = 200},
             {.mode = ExtraMode::Program, .velocity = 127},
             {.mode = ExtraMode::Program, .program = 128},
         };
       },
       {{"E19", "preset[0].key[0].extra", "6 additional messages; at most 4 per key"},
        {"E10", "preset[0].key[0].extra[0].note", "`mode = \"note\"` needs `note`"},
        {"E04", "preset[0].key[0].extra[1].channel", "channel must be 0 (global) to 16"},
        {"E04", "preset[0].key[0].extra[1].note", "note must be 0 to 127"},
        {"E04", "preset[0].key[0].extra[1].velocity", "velocity must be 1 to 127"},
        {"E10", "preset[0].key[0].extra[2].cc", "`mode = \"cc\"` needs `cc`"},
        {"E04", "preset[0].key[0].extra[2].cc_on", "cc_on must be 0 to 127"},
        {"E04", "preset[0].key[0].extra[3].cc", "cc must be 0 to 127"},
        {"E04", "preset[0].key[0].extra[3].cc_off", "cc_off must be 0 to 127"},
        {"E10", "preset[0].key[0].extra[4].program", "`mode = \"program\"` needs `program`"},
        {"E04", "preset[0].key[0].extra[5].program", "program must be 0 to 127"}},
       true},
      {"key lights and feedback",
       [](Config& c) {
         // The three colours of a key are checked separately, and a missing number sign is told
         // apart from a wrong number of digits.
         key(c, 0, 0).led = KeyLed{.idle = "000000", .pressed = "#00000", .host = "blue"};
         // Note and program are range-checked even though the source is a CC. The missing CC
         // number is reported last, after the range and colour issues.
         key(c, 0, 1).feedback = KeyFeedback{.source = FeedbackSource::Cc, .channel = 17, .note = 128, .program = 128,
                                             .color = "#zzzzzz", .threshold = 0};
         key(c, 0, 2).feedback = KeyFeedback{.source = FeedbackSource::Program, .threshold = 127};
         // The key sends CC 10 itself, so feedback without a number can take that one. The program
         // key below works the same way.
         key(c, 0, 3) = KeyMap{.id = "pad:1:4", .mode = KeyMode::Cc, .cc = 10};
         key(c, 0, 3).feedback = KeyFeedback{.source = FeedbackSource::Cc};
         key(c, 0, 4) = KeyMap{.id = "pad:2:1", .mode = KeyMode::Program, .program = 3};
         key(c, 0, 4).feedback = KeyFeedback{.source = FeedbackSource::Program};
         // A note key holding a cc or program number does not send it; the feedback's own number serves.
         key(c, 0, 5).cc = 5;
         key(c, 0, 5).feedback = KeyFeedback{.source = FeedbackSource::Cc};
         key(c, 0, 6).program = 3;
         key(c, 0, 6).feedback = KeyFeedback{.source = FeedbackSource::Program};
         // Here the number is in the feedback itself, so it does not matter that the key plays a
         // note.
         key(c, 0, 7).feedback = KeyFeedback{.source = FeedbackSource::Cc, .cc = 5};
         key(c, 0, 8).feedback = KeyFeedback{.source = FeedbackSource::Program, .program = 3};
       },
       {{"E17", "preset[0].key[0].led.idle", "colour `000000` must start with `#`"},
        {"E17", "preset[0].key[0].led.pressed", "colour `#00000` must be `#RRGGBB`"},
        {"E17", "preset[0].key[0].led.host", "colour `blue` must start with `#`"},
        {"E04", "preset[0].key[1].feedback.channel", "channel must be 0 to 16"},
        {"E04", "preset[0].key[1].feedback.note", "note must be 0 to 127"},
        {"E04", "preset[0].key[1].feedback.program", "program must be 0 to 127"},
        {"E04", "preset[0].key[1].feedback.threshold", "threshold must be 1 to 127"},
        {"E17", "preset[0].key[1].feedback.color", "colour `#zzzzzz` must be `#RRGGBB`"},
        {"E10", "preset[0].key[1].feedback.cc", "source = \"cc\" needs a cc number, or a key that sends one"},
        {"E10", "preset[0].key[2].feedback.program",
         "source = \"program\" needs a program number, or a key that sends one"},
        {"E10", "preset[0].key[5].feedback.cc", "source = \"cc\" needs a cc number, or a key that sends one"},
        {"E10", "preset[0].key[6].feedback.program",
         "source = \"program\" needs a program number, or a key that sends one"}},
       true},
      {"keys written",
       [](Config& c) {
         // The three presets have 23, 0 and 25 entries. The first two are allowed with a warning,
         // since missing keys take their defaults; the third has no missing key, and its extra
         // entry at position 24 is refused as a repeat.
         c.preset[0].key.pop_back();
         c.preset[1].key.clear();
         c.preset[2].key.push_back(KeyMap{.id = "pad:1:1"});
       },
       {{"E06", "preset[2].key[24].id", "key `pad:1:1` appears twice"},
        {"W05", "preset[0].key", "23 of 24 keys written; the rest take their default assignment"},
        {"W05", "preset[1].key", "0 of 24 keys written; the rest take their default assignment"}},
       true},
  });
}

// Messages that several controls send alike: W09 for notes, W01 for CCs and W02 for the second
// half of a 14-bit CC. W11 marks CC numbers that receivers treat as channel mode messages.
// Channels are resolved before comparing, so an omitted channel can meet an explicit 1.
TEST(Validate, CrossReferences) {
  run({
      {"three keys on note 60 of channel 1",
       [](Config& c) {
         // The keys are set out of order to show that the warning sorts them by name: fn:2,
         // pad:1:1, pad:2:2. Three players give one warning, not one per pair.
         key(c, 0, 5).note = 60;                 // pad:2:2 on the device channel
         key(c, 0, 0).note = 60;                 // pad:1:1
         key(c, 0, 17).note = 60;                // fn:2, explicitly on channel 1
         key(c, 0, 17).channel = 1;
       },
       {{"W09", "preset[0]", "note 60 on channel 1 is played by fn:2, pad:1:1, pad:2:2"}},
       true},
      {"a written key meets an unwritten one on channel 10",
       [](Config& c) {
         // Empties the preset so that 23 keys are unwritten. They still play their default notes,
         // and pad:4:2 has note 37 on channel 10, which the one written key takes as well.
         c.preset[0].key.clear();
         c.preset[0].key.push_back(KeyMap{.id = "pad:4:1", .channel = 10, .note = 37});
       },
       {{"W05", "preset[0].key", "1 of 24 keys written; the rest take their default assignment"},
        {"W09", "preset[0]", "note 37 on channel 10 is played by pad:4:1, pad:4:2"}},
       true},
      {"unwritten function and channel keys play their default notes",
       [](Config& c) {
         // 52 is the default note of fn:1 and 56 that of ch:1, both on channel 10. The warnings
         // name keys by id, which works for an unwritten key too, as it has no place in the list.
         c.preset[0].key = {KeyMap{.id = "pad:1:1", .channel = 10, .note = 52},
                            KeyMap{.id = "pad:1:2", .channel = 10, .note = 56}};
       },
       {{"W05", "preset[0].key", "2 of 24 keys written; the rest take their default assignment"},
        {"W09", "preset[0]", "note 52 on channel 10 is played by fn:1, pad:1:1"},
        {"W09", "preset[0]", "note 56 on channel 10 is played by ch:1, pad:1:2"}},
       true},
      {"a key playing its note twice is one player; zones and shift keys",
       [](Config& c) {
         // The key's own note and its additional message are the same, but they belong to one key,
         // so note 70 has a single player and no warning.
         key(c, 0, 0).note = 70;
         key(c, 0, 0).extra = {{.mode = ExtraMode::Note, .note = 70}};
         key(c, 0, 1) = KeyMap{.id = "pad:1:2", .mode = KeyMode::Shift, .shift_preset = 2};
         // A CC key can still play a note through an additional message, and is then listed by its
         // key id like any other player.
         key(c, 0, 2) = KeyMap{.id = "pad:1:3", .mode = KeyMode::Cc, .cc = 1};
         key(c, 0, 2).extra = {{.mode = ExtraMode::Note, .channel = 2, .note = 71}};
         // A note held by a message that does not play notes is no player.
         key(c, 0, 3).extra = {{.mode = ExtraMode::Cc, .note = 70, .cc = 9}};
         // Disabling the fader silences its own CC alone; its zones still count as players.
         FaderMap f{.index = 1, .enabled = false};
         // Both zones hold note 71, but the second sends a CC, so the warning lists just the
         // first. Faders and knobs are listed by their path to the message.
         f.extra = {{.kind = ExtraKind::Zone, .channel = 2, .from = 0, .to = 50, .mode = ZoneMode::Note, .note = 71},
                    {.kind = ExtraKind::Zone, .channel = 2, .from = 50, .to = 100, .mode = ZoneMode::Cc, .note = 71}};
         c.preset[0].fader = {f};
         PotMap k{.index = 1, .enabled = false};
         k.extra = {{.kind = ExtraKind::Zone, .channel = 2, .from = 0, .to = 50, .mode = ZoneMode::Note, .note = 71}};
         c.preset[0].pot = {k};
       },
       {{"W09", "preset[0]",
         "note 71 on channel 2 is played by pad:1:3, preset[0].fader[0].extra[0], preset[0].pot[0].extra[0]"}},
       true},
      {"fader and key on CC 7",
       [](Config& c) {
         // The fader leaves its channel out and the key says 1. They meet because the device
         // channel is 1 by default.
         c.preset[0].fader = {{.index = 1, .cc = 7}};
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .channel = 1, .cc = 7};
       },
       {{"W01", "preset[0]", "CC 7 on channel 1 is used by preset[0].fader[0], preset[0].key[0]"}},
       true},
      {"a disabled fader takes no part in collisions",
       [](Config& c) {
         // The first fader has the key's CC 7 and would collide if it were enabled. The second
         // shows that being disabled does not excuse a number out of range.
         c.preset[0].fader = {{.index = 1, .enabled = false, .cc = 7}, {.index = 2, .enabled = false, .cc = 130}};
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .channel = 1, .cc = 7};
       },
       {{"E04", "preset[0].fader[1].cc", "cc must be 0 to 127"}},
       true},
      {"14-bit fader whose LSB a key uses",
       [](Config& c) {
         // CC 1 sends its low part on 1 + 32 = 33, the number the key uses. That is W02, attached
         // to the fader, and not W01, since the main numbers 1 and 33 differ.
         c.preset[0].fader = {{.index = 1, .channel = 1, .cc = 1, .resolution = Resolution::Bit14}};
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .channel = 1, .cc = 33};
       },
       {{"W02", "preset[0].fader[0]", "14-bit CC 1 sends its LSB on CC 33, which is also used by preset[0].key[0]"}},
       true},
      {"14-bit follow extra whose LSB two key messages use",
       [](Config& c) {
         FaderMap f{.index = 1};
         // The low part goes to 2 + 32 = 34 on the message's own channel 3, not on the fader's
         // channel.
         f.extra = {{.kind = ExtraKind::Follow, .channel = 3, .cc = 2, .resolution = Resolution::Bit14}};
         c.preset[0].fader = {f};
         // Two messages of one key on the same CC do count as two users, unlike a repeated note.
         // They collide with each other as W01, and both are named again in the W02 of the 14-bit
         // message.
         key(c, 0, 0).extra = {{.mode = ExtraMode::Cc, .channel = 3, .cc = 34}, {.mode = ExtraMode::Cc, .channel = 3, .cc = 34}};
       },
       {{"W01", "preset[0]",
         "CC 34 on channel 3 is used by preset[0].key[0].extra[0], preset[0].key[0].extra[1]"},
        {"W02", "preset[0].fader[0].extra[0]",
         "14-bit CC 2 sends its LSB on CC 34, which is also used by preset[0].key[0].extra[0], "
         "preset[0].key[0].extra[1]"}},
       true},
      {"channel-mode CCs",
       [](Config& c) {
         // The expected warnings run by CC number from 120 to 127, not in the order in which the
         // controls are set here.
         key(c, 0, 0) = KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .cc = 121};
         FaderMap f{.index = 1, .enabled = false};
         // 119 lies just below the channel mode range and 128 just above it, so neither brings
         // W11. The second zone names no mode and still warns, which shows that a zone sends a CC
         // unless told otherwise. The fader is disabled, yet its zones are looked at.
         f.extra = {{.kind = ExtraKind::Zone, .cc = 123, .from = 0, .to = 10, .mode = ZoneMode::Cc},
                    {.kind = ExtraKind::Zone, .channel = 4, .cc = 127, .from = 10, .to = 20},
                    {.kind = ExtraKind::Zone, .cc = 119, .from = 20, .to = 30},
                    {.kind = ExtraKind::Zone, .cc = 128, .from = 30, .to = 40}};
         FaderMap g{.index = 2, .enabled = false};
         g.extra = {{.kind = ExtraKind::Zone, .cc = 120, .from = 0, .to = 10}};
         c.preset[0].fader = {f, g};
         c.preset[0].pot = {{.index = 1, .enabled = false, .extra = {{.kind = ExtraKind::Zone, .cc = 122, .from = 0, .to = 10}}}};
       },
       {{"W11", "preset[0].fader[1].extra[0]",
         "CC 120 on channel 1 is a channel mode message (All Sound Off); a receiver acts on it whatever it is mapped "
         "to"},
        {"W11", "preset[0].key[0]",
         "CC 121 on channel 1 is a channel mode message (Reset All Controllers); a receiver acts on it whatever it is "
         "mapped to"},
        {"W11", "preset[0].pot[0].extra[0]",
         "CC 122 on channel 1 is a channel mode message (Local Control); a receiver acts on it whatever it is mapped "
         "to"},
        {"W11", "preset[0].fader[0].extra[0]",
         "CC 123 on channel 1 is a channel mode message (All Notes Off); a receiver acts on it whatever it is mapped "
         "to"},
        {"W11", "preset[0].fader[0].extra[1]",
         "CC 127 on channel 4 is a channel mode message (Poly On); a receiver acts on it whatever it is mapped to"}},
       true},
      {"paths of a later preset; an index of 200 sends CC 215",
       [](Config& c) { c.preset[3].fader = {{.index = 200}}; },
       {{"E05", "preset[3].fader[0].index", "index must be 1 to 4"},
        {"E04", "preset[3].fader[0].cc", "cc must be 0 to 127"}},
       true},
  });
}

}  // namespace
}  // namespace korven::config
