/*
 * Drives Config records through to_toml and reads the text back with parse_strict, parse_lenient
 * and parse, comparing records, exact text and error messages. Compaction leaves out what a reader
 * would fill in by itself, so the tests check both that nothing superfluous is written and that
 * reading restores the same record. The strict reader takes the text as it stands, while the
 * lenient one first folds old keys into current ones and reports some of them as notices. The last
 * test repeats the round trip on random records and needs pots in normalised form, since
 * compaction drops a left curve that repeats the main one.
 */
#include <gtest/gtest.h>

#include "config/compact.hpp"
#include "config/config_text.hpp"
#include "config/factory_default.hpp"
#include "config/versioned.hpp"
#include "encoding/toml_printer.hpp"

namespace korven::config {
namespace {

// Even a record with nothing to say keeps schema_version, because both readers refuse a text
// without it, as the empty case in ReadErrors shows.
TEST(ToToml, DefaultIsTheVersionAlone) {
  auto text = to_toml(Config{});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "schema_version = 1\n");
}

TEST(ToToml, FactoryDefaultRoundTrips) {
  const Config factory = factory_default();
  auto text = to_toml(factory);
  ASSERT_TRUE(text.ok()) << text.error().text();
  auto strict = parse_strict(text.value());
  ASSERT_TRUE(strict.ok()) << strict.error().text();
  EXPECT_EQ(strict.value(), factory);
  // Printing the record just read must give the same bytes, so saving an unchanged configuration
  // again does not alter the file.
  auto again = to_toml(strict.value());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), text.value());
  // The strict reader refuses dotted keys, so the printer has to give each table a header of its
  // own.
  EXPECT_FALSE(dotted_key_line(text.value()));
  auto lenient = parse_lenient(text.value());
  ASSERT_TRUE(lenient.ok());
  // The lenient folds must find nothing to change here. That holds for the idle brightness only
  // because the factory record sets it equal to the brightness.
  EXPECT_EQ(lenient->config, factory);
  EXPECT_TRUE(lenient->notices.empty());

  // Compact: the first preset's first fader keeps what differs from a fader holding only its index.
  EXPECT_NE(text->find("[[preset.fader]]\nindex = 1\npickup = \"pickup\"\n"), std::string::npos) << text.value();
  // No global table: every header belongs to the presets.
  std::size_t headers = 0;
  // Searching for a newline before the bracket finds headers only at the start of a line. The
  // first line is schema_version, so no header is missed at offset 0, and restarting at `at + 1`
  // counts each header once.
  for (std::size_t at = text->find("\n["); at != std::string::npos; at = text->find("\n[", at + 1)) {
    ++headers;
    EXPECT_TRUE(text->compare(at + 1, 8, "[preset.") == 0 || text->compare(at + 1, 9, "[[preset]") == 0 ||
                text->compare(at + 1, 9, "[[preset.") == 0)
        << text->substr(at + 1, 20);
  }
  // 8 presets with 32 controls and keys each, 7 effects, 1 ambient, and 159 key light tables
  // (24 in presets 1, 2, 3, 4, 6 and 7, 15 in preset 5, none in preset 8).
  EXPECT_EQ(headers, 8u + 8 * 32 + 7 + 1 + 159);
}

// Each text goes through both readers. They agree on a missing or unsupported version, a NUL and
// an unknown key. They differ on the dotted key, which only the strict reader refuses, and on a
// shift key without shift_preset, which the lenient reader turns into a key that does nothing
// before the record is read.
TEST(ReadErrors, ExactTexts) {
  struct Case {
    std::string name;
    std::string text;
    std::string strict;   // ConfigError::text(), empty: accepted
    std::string lenient;  // the same for parse_lenient
  };
  // The doubled backslash puts the six characters of the escape into the message. In the input the
  // TOML escape is decoded first, so the NUL is found in the string's value and not in the file's
  // bytes.
  const std::string nul = "config.toml could not be parsed: a string holds a NUL (\\u0000), which the device cannot keep (E02)\n";
  const Case cases[] = {
      {"empty", "", "config.toml has no schema_version", "config.toml has no schema_version"},
      {"version 2", "schema_version = 2\n", "schema_version 2 is not supported (expected 1)",
       "schema_version 2 is not supported (expected 1)"},
      {"NUL", "schema_version = 1\n[device]\nname = \"A\\u0000\"\n", nul, nul},
      {"dotted key on line 3", "schema_version = 1\n\nled.brightness = 40\n",
       "config.toml could not be parsed: line 3: a dotted key; the device reads every table from its own [header] "
       "(E03)\n",
       ""},
      {"unknown key in device", "schema_version = 1\n[device]\nname = \"K\"\ncolour = 3\n",
       "config.toml could not be parsed: unknown field `colour`, expected one of `name`, `midi_channel`, "
       "`active_preset`, `held_keys`, `latched_toggles`, `shift_pickup`\nin `device`\n",
       "config.toml could not be parsed: unknown field `colour`, expected one of `name`, `midi_channel`, "
       "`active_preset`, `held_keys`, `latched_toggles`, `shift_pickup`\nin `device`\n"},
      {"shift without a preset", "schema_version = 1\n[[preset]]\n[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\n",
       "config.toml could not be parsed: shift needs shift_preset\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strict = parse_strict(c.text);
    // An accepted text is mapped to an empty string, so one comparison covers both outcomes and an
    // unexpected error shows its message.
    EXPECT_EQ(strict.ok() ? std::string() : strict.error().text(), c.strict);
    auto lenient = parse_lenient(c.text);
    EXPECT_EQ(lenient.ok() ? std::string() : lenient.error().text(), c.lenient);
  }
  // Being accepted is not enough: the value behind the dotted key must also reach the record and
  // not be dropped without a word.
  auto dotted = parse_lenient("schema_version = 1\n\nled.brightness = 40\n");
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ(dotted->config.led.brightness, 40);
}

// One text carries all the old forms at once, so the folds are tested together and in the order
// the reader runs them. The asserts below follow the tables of the text from top to bottom.
TEST(ParseLenient, FoldsAndNotices) {
  const std::string sentence = " The SHIFT layer is gone from the firmware; move its assignments to another preset.";
  auto read = parse_lenient(
      "schema_version = 1\n"
      "[usb]\nmidi_thru = true\n"
      "[led]\nbrightness = 80\nidle_brightness = 20\n"
      "[oled]\nsoftkey = 1\nmenu = 2\n"
      "[[preset]]\n"
      "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"shift\"\n[preset.key.shift]\nnote = 1\n"
      "[preset.key.led]\nshift_idle = \"#FFFFFF\"\n"
      "[[preset.pot]]\nindex = 1\ncurve = 20\ncurve_left = 20\n"
      "[[preset]]\n[preset.ambient]\nkind = \"solid\"\ncolor = \"#123456\"\n");
  ASSERT_TRUE(read.ok()) << read.error().text();
  const Config& c = read->config;
  EXPECT_TRUE(c.midi.usb_to_trs);
  // The written 20 does not survive: the fold overwrites idle_brightness with the brightness of
  // the same table, here 80.
  EXPECT_EQ(c.led.idle_brightness, 80);
  EXPECT_EQ(c.preset[0].key[0].mode, KeyMode::None);
  EXPECT_EQ(c.preset[0].pot[0].curve_left, std::nullopt);  // normalised
  EXPECT_FALSE(c.preset[1].ambient);
  // The second preset lists no keys, so the solid ambient creates all 24 and gives each its colour
  // as idle colour. The size is asserted first because the next line reads index 23.
  ASSERT_EQ(c.preset[1].key.size(), 24u);
  EXPECT_EQ(c.preset[1].key[23].led->idle, "#123456");
  // Only the lost SHIFT assignments are reported. Moving midi_thru, overwriting the idle
  // brightness, dropping the oled keys and turning the solid ambient into key colours give no
  // notice. Paths count presets and keys from 0, and the order of the list is part of the
  // comparison.
  EXPECT_EQ(read->notices,
            (std::vector<Issue>{
                {"H01", "preset[0].key[0].mode",
                 "`mode = \"shift\"` was read as `none`; the key now does nothing." + sentence},
                {"H01", "preset[0].key[0].shift", "`[preset.key.shift]` was dropped." + sentence},
                {"H01", "preset[0].key[0].led.shift_idle",
                 "`shift_idle` was dropped: LEDs have no SHIFT colours any more." + sentence}}));
  // parse must fold old keys as parse_lenient does, though its result is the Config itself,
  // without notices.
  auto via_parse = parse("schema_version = 1\n[usb]\nmidi_thru = true\n");
  ASSERT_TRUE(via_parse.ok());
  EXPECT_TRUE(via_parse->midi.usb_to_trs);

  // The strict reader keeps the old layer in the tree, so the record read refuses it.
  auto strict = parse_strict("schema_version = 1\n[oled]\nmenu = 2\n");
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().text().find("unknown field `menu`"), std::string::npos);
  // A failed lenient read loses its notices.
  auto failed = parse_lenient("schema_version = 1\n[[preset]]\nbogus = 1\n[[preset.key]]\nid = \"fn:1\"\nmode = \"shift\"\n");
  EXPECT_FALSE(failed.ok());
}

// Checks the exact text of one preset, and with it the order of the tables, the blank lines
// between them and the fields that vanish because they hold their defaults.
TEST(Compaction, KeepsWhatDiffers) {
  Config c;
  c.led.palette = {{3, "#102030"}};
  Preset p;
  p.fader = {FaderMap{.index = 2}};
  p.key = {KeyMap{.id = "pad:1:1", .mode = KeyMode::Cc, .cc = 7, .led = KeyLed{.idle = "#FFFFFF"}}};
  p.pot = {PotMap{.index = 1, .curve = 10}};
  c.preset.assign(8, p);
  auto text = to_toml(c);
  ASSERT_TRUE(text.ok());
  // The inner find gives the first preset header, and starting one character after it makes the
  // outer find stop at the second. The part kept is thus the global tables and preset 1, which is
  // enough as all eight are equal.
  const std::string first = text->substr(0, text->find("[[preset]]", text->find("[[preset]]") + 1));
  // idle_brightness appears although the test never sets it. The palette forces a led table into
  // the text, and a reader that finds the table without this key would take 20 and not 60.
  EXPECT_EQ(first,
            "schema_version = 1\n\n[led]\nidle_brightness = 60\n\n[[led.palette]]\nindex = 3\ncolor = \"#102030\"\n\n[[preset]]\n\n"
            "[[preset.fader]]\nindex = 2\n\n[[preset.pot]]\nindex = 1\ncurve = 10\n\n"
            "[[preset.key]]\nid = \"pad:1:1\"\nmode = \"cc\"\ncc = 7\n\n[preset.key.led]\nidle = \"#FFFFFF\"\n\n");
}

TEST(Compaction, IsIdempotentOnLenientReads) {
  // A lenient read normalises pots; compacting what it gives reads back equal, and again the same.
  const Config factory = factory_default();
  Config c = factory;
  c.device.name = "Studio";
  c.usb.name = "KORVEN Studio";
  c.led.brightness = 70;
  // Must equal the brightness: the lenient read copies brightness into idle_brightness, so another
  // value here would make the comparison with `c` fail.
  c.led.idle_brightness = 70;
  c.calibration.pot = {{.index = 1, .raw_min = 10, .raw_center = 2000}};
  c.preset[2].pot[1].mode = PotMode::Split;
  c.preset[2].pot[1].cc_left = 90;
  // The left curve differs from the main one, so normalising the pot keeps it and the record can
  // come back equal.
  c.preset[2].pot[1].curve_left = -30;
  c.preset[4].key[3].extra = {{.mode = ExtraMode::Cc, .cc = 5}};
  auto first = to_toml(c);
  ASSERT_TRUE(first.ok());
  auto back = parse_lenient(first.value());
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->config, c);
  auto second = to_toml(back->config);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), first.value());
}

TEST(Compaction, UnitReadsWhatWasWrittenForIdleBrightness) {
  // The unit fills a missing idle brightness with the brightness; the app's reader with 20.
  struct Case {
    std::uint8_t brightness, idle;
    bool idle_written;
  };
  // The key may be left out only if both readers then arrive at the right value. 80/20 and 60/20
  // need it because the unit would take the brightness, 80/80 because the app would take 20. With
  // 20/20 both fill in 20. With 60/60 the whole table equals the default and can go.
  for (const Case& k : {Case{80, 20, true}, Case{60, 20, true}, Case{20, 20, false}, Case{80, 80, true},
                        Case{60, 60, false}}) {
    Config c;
    c.led.brightness = k.brightness;
    c.led.idle_brightness = k.idle;
    auto text = to_toml(c);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->find("idle_brightness") != std::string::npos, k.idle_written) << text.value();
    auto strict = parse_strict(text.value());
    ASSERT_TRUE(strict.ok());
    EXPECT_EQ(strict->led, c.led) << text.value();
  }
}

// The pot's left curve repeats its curve, so the record is not in normalised form. In that case
// the device and osc tables stay although they hold only defaults, unlike in the text of a default
// Config. Inside the presets compaction still works, and the repeated curve_left is dropped.
TEST(Compaction, UnnormalisedPotKeepsEveryRootKey) {
  Config c;
  c.preset.resize(8);
  c.preset[0].name = "A";
  c.preset[0].pot = {PotMap{.index = 1, .curve = 5, .curve_left = 5}};
  auto root = compact_value(c);
  ASSERT_TRUE(root.ok());
  EXPECT_NE(root->find("device"), nullptr);
  EXPECT_NE(root->find("osc"), nullptr);
  const auto& p0 = root->find("preset")->items()[0];
  EXPECT_NE(p0.find("name"), nullptr);
  EXPECT_EQ(p0.find("pot")->items()[0].find("curve_left"), nullptr);
}

}  // namespace
}  // namespace korven::config

#include "config_random.hpp"

namespace korven::config {
namespace {

TEST(Compaction, RandomConfigurationsRoundTrip) {
  int compared = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    testing::RandomRecords random(seed);
    Config c = random.config();
    // Any other version would be refused by the reader before a single field could be compared.
    c.schema_version = 1;
    for (Preset& p : c.preset) {
      // Compaction drops a curve_left equal to the curve, so a pot left as generated could come
      // back different from `c` without any fault in the text.
      for (PotMap& pot : p.pot) pot = pot.normalised();
    }
    auto text = to_toml(c);
    ASSERT_TRUE(text.ok()) << seed;
    auto back = parse_strict(text.value());
    if (!back.ok()) {
      // Texts the unit refuses (a NUL, a shift key without its preset) are not the compactor's concern.
      EXPECT_EQ(back.error().kind, ConfigError::Kind::Parse) << seed;
      continue;
    }
    ++compared;
    EXPECT_EQ(back.value(), c) << seed << "\n" << text.value();
    auto again = to_toml(back.value());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), text.value()) << seed;
  }
  // Refused texts skip the comparison, so without this bound the test could pass having compared
  // nothing. At least 21 of the 60 seeds must complete the round trip.
  EXPECT_GT(compared, 20);
}

}  // namespace
}  // namespace korven::config
