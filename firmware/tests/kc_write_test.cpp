/*
 * Tests the config text writer against its own reader: the factory text is generated, edited in
 * place by the calibration and integer patchers, and compared byte for byte or parsed back. The
 * helpers run the writers over local buffers and hand back strings, so expectations can be plain
 * text. Parsed results land in one shared model that the next parse reuses, so a test must look at
 * it before parsing again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kc_config.h"
#include "kc_parse.h"
#include "kc_write.h"

namespace {

// One static instance is shared by the whole suite; read_clean fills it and the tests then inspect
// it through this accessor.
kc_config& model() {
  static kc_config c;
  return c;
}

// The sink's total serves as the text length, so the 64 KiB buffer must hold the whole output. A
// null keep produces the plain factory text.
std::string factory(const kc_config* keep = nullptr) {
  std::vector<char> buf(64 * 1024);
  kc_sink s;
  kc_buf_sink(&s, buf.data(), buf.size());
  EXPECT_TRUE(kc_write_factory_keep_to(&s, keep));
  return std::string(buf.data(), (size_t)s.total);
}

std::string patch_cal(const std::string& text, const kc_config& c) {
  // The 4096 spare bytes leave room for added tables. A patcher result of 0 comes back as an empty
  // string.
  std::vector<char> buf(text.size() + 4096);
  size_t n = kc_patch_calibration(text.data(), text.size(), buf.data(), buf.size(), &c);
  return std::string(buf.data(), n);
}

std::string patch_items(const std::string& text, std::vector<kc_patch_item> items, bool* ok = nullptr) {
  std::vector<char> buf(text.size() + 4096);
  kc_sink s;
  kc_buf_sink(&s, buf.data(), buf.size());
  bool r = kc_patch_ints_to(text.data(), text.size(), &s, items.data(), items.size());
  if (ok) *ok = r;
  return std::string(buf.data(), (size_t)s.total);
}

// Counts matches that don't overlap. The needle must not be empty, since the search position would
// then never advance and the loop would not end.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) n++;
  return n;
}

// Returns just the parser's verdict; warnings stay in rep for the caller to check. The static
// reader is reused, so a parse must not depend on what an earlier one left in it.
bool read_clean(const std::string& text, kc_report* rep) {
  static kc_reader reader;
  return kc_parse(&reader, text.data(), text.size(), &model(), rep, 0);
}

TEST(FactoryText, ReadsBackCleanly) {
  std::string t = factory();
  // rfind with start position 0 can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(t.rfind("# OSWK-0002 KORVEN config.toml (factory default)\n"
                    "# Schema: docs/config-schema.md. Unknown keys are refused.\n\nschema_version = 1\n\n[device]\n",
                    0),
            0u);
  kc_report rep;
  ASSERT_TRUE(read_clean(t, &rep));
  EXPECT_EQ(rep.warning_count, 0);
  const kc_config& m = model();
  EXPECT_EQ(m.keyboard_enabled, 0);
  EXPECT_EQ(m.msc_enabled, 1);
  for (int i = 0; i < 4; i++) EXPECT_FALSE(m.fader_cal[i].valid || m.pot_cal[i].valid);
  EXPECT_EQ(count(t, "[[preset]]"), 8u);
  // Eight presets with 24 keys each, 192 key tables in total.
  EXPECT_EQ(count(t, "[[preset.key]]"), 8u * 24);
  EXPECT_STREQ(m.preset[4].name, "VRChat");
  EXPECT_EQ(m.preset[1].key[0].behavior, (uint32_t)KC_BEHAVIOR_TOGGLE);
  EXPECT_EQ(m.preset[2].fader[0].resolution, (uint32_t)KC_RES_14BIT);
  EXPECT_EQ(m.preset[5].fader[0].channel, 2);
  // Each idle channel is 0x55, or 85, one third of the pressed 255.
  EXPECT_EQ(kc_rgb_pack(m.preset[3].key[0].idle), 0x555555u);  // from the pressed #FFFFFF
  EXPECT_EQ(kc_rgb_pack(m.preset[4].key[0].pressed), 0x9AD7FFu);
  EXPECT_EQ(kc_rgb_pack(m.preset[4].key[8].idle), 0x0A0A0Au);  // no LED table: the key default
  EXPECT_EQ(m.preset[7].ambient.kind, KC_AMBIENT_WAVE);
  EXPECT_EQ(m.preset[7].ambient.length, 110);
  EXPECT_EQ(m.preset[0].effect.kind, KC_EFFECT_NONE);
  EXPECT_EQ(m.preset[6].effect.decay_ms, 1300);
  EXPECT_EQ(m.preset[0].key[12].note, 36);
  EXPECT_EQ(m.preset[0].key[12].channel, 0);
  EXPECT_EQ(t.find("usb]\nname"), std::string::npos);
}

TEST(FactoryText, ReadsWithCrLfLineEnds) {
  std::string crlf;
  // Every LF becomes two bytes, CR then LF; all other characters pass through unchanged.
  for (char c : factory()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  kc_report rep;
  EXPECT_TRUE(read_clean(crlf, &rep));
  EXPECT_EQ(rep.warning_count, 0);
  EXPECT_STREQ(model().preset[7].name, "Basic 4");
}

TEST(FactoryText, KeepsUsbNameAndCalibration) {
  static kc_config keep;
  kc_defaults(&keep);
  EXPECT_EQ(factory(&keep), factory());  // "KORVEN" is stored empty: no name line, nothing else kept

  std::string plain = factory();
  // Array slot 1 is written as index = 2, because the text counts from one.
  keep.fader_cal[1] = kc_fader_cal{1, 20, 4000, 9};
  std::strcpy(keep.usb_name, "KORVEN Stage-2");
  std::string t = factory(&keep);
  EXPECT_NE(t.find("[usb]\nname = \"KORVEN Stage-2\"\nkeyboard_enabled = false\n"), std::string::npos);
  const std::string comment = "# [[calibration.fader]] / [[calibration.pot]] tables are written by the device.\n\n";
  EXPECT_NE(t.find(comment + "[[calibration.fader]]\nindex = 2\nraw_min = 20\nraw_max = 4000\ndeadband = 9\n\n"
                             "# ---- preset 1 ----\n"),
            std::string::npos);
  // The leading newline in the needle skips the explanatory comment line, where "# " stands before
  // the brackets.
  EXPECT_EQ(count(t, "\n[[calibration."), 1u);
  kc_report rep;
  ASSERT_TRUE(read_clean(t, &rep));
  EXPECT_STREQ(model().usb_name, "KORVEN Stage-2");
  EXPECT_TRUE(model().fader_cal[1].valid);
  EXPECT_EQ(model().fader_cal[1].deadband, 9);
}

// An exact fit succeeds, so no extra byte is needed for a terminator; one byte less yields 0
// rather than a truncated length.
TEST(FactoryText, BufferMustHoldItAll) {
  size_t n = factory().size();
  std::vector<char> buf(n);
  EXPECT_EQ(kc_write_factory_text(buf.data(), n), n);
  EXPECT_EQ(kc_write_factory_text(buf.data(), n - 1), 0u);
}

TEST(CalibrationPatch, ReplacesTheTablesWhereTheyStand) {
  static kc_config c;
  kc_defaults(&c);
  // Only this pot is calibrated, so every patch below should leave exactly one table, with slot 0
  // written as index = 1.
  c.pot_cal[0] = kc_pot_cal{1, 10, 4000, 2000, 30, 1};
  const std::string table = "[[calibration.pot]]\nindex = 1\nraw_min = 10\nraw_max = 4000\nraw_center = 2000\n"
                            "detent_width = 30\n\n";

  // At the end when there is no [[preset]]; an LF first when the text lacks one.
  EXPECT_EQ(patch_cal("schema_version = 1\n[[calibration.fader]]\nindex = 3\n", c),
            "schema_version = 1\n" + table);
  EXPECT_EQ(patch_cal("schema_version = 1", c), "schema_version = 1\n" + table);
  EXPECT_EQ(patch_cal("", c), table);

  // The old tables include a bare [calibration] header, a fader and a pot header with spaces and
  // quotes. All go, along with the "# old" line, and the new table appears once, before the first
  // of two presets.
  std::string stored = "[osc]\nenabled = false\n\n[calibration]\n[[calibration.fader]]\nindex = 1\n\n"
                       "[[ calibration . \"pot\" ]]\nindex = 2\n# old\n[[preset]]\nname = \"A\"\n[[preset]]\n";
  std::string out = patch_cal(stored, c);
  EXPECT_EQ(out, "[osc]\nenabled = false\n\n" + table + "[[preset]]\nname = \"A\"\n[[preset]]\n");
  // Patching again with the same calibration must change nothing.
  EXPECT_EQ(patch_cal(out, c), out);

  // Round trip through the factory text: the reader finds the new calibration and nothing else changed.
  std::string f = factory();
  std::string patched = patch_cal(f, c);
  // The factory text holds no calibration tables, so the growth equals the new table's length
  // exactly.
  EXPECT_EQ(patched.size(), f.size() + table.size());
  kc_report rep;
  ASSERT_TRUE(read_clean(patched, &rep));
  EXPECT_EQ(model().pot_cal[0].raw_center, 2000);

  // This buffer fits the original text but not the inserted table, so the patch must report 0.
  std::vector<char> small(f.size());
  EXPECT_EQ(kc_patch_calibration(f.data(), f.size(), small.data(), small.size(), &c), 0u);
}

TEST(IntegerPatch, ChangesOnlyThatValue) {
  const std::string f = factory();
  std::vector<char> buf(f.size() + 64);
  size_t n = kc_patch_int(f.data(), f.size(), buf.data(), buf.size(), "device", "active_preset", 3);
  std::string want = f;
  // The replaced length 17 covers "active_preset = 1" exactly; everything around it must stay
  // identical.
  want.replace(want.find("active_preset = 1"), 17, "active_preset = 3");
  EXPECT_EQ(std::string(buf.data(), n), want);
  kc_report rep;
  ASSERT_TRUE(read_clean(want, &rep));
  EXPECT_EQ(model().active_preset, 3);

  n = kc_patch_int(f.data(), f.size(), buf.data(), buf.size(), "led", "brightness", 40);
  want = f;
  want.replace(want.find("brightness = 60"), 15, "brightness = 40");
  EXPECT_EQ(std::string(buf.data(), n), want);
}

// A replaced line is rewritten whole, losing indentation, key quotes and any trailing comment. A
// missing key goes at the end of its table, and a missing table before the first header, or at the
// end if there is none. Names must match fully: brightness_max, a top-level brightness and [[led]]
// are all left alone.
TEST(IntegerPatch, Cases) {
  const kc_patch_item bright{"led", "brightness", 40, KC_PATCH_INTEGER};
  // Items are applied together in one call, as the last case shows with two replacements and one
  // new table.
  struct Case {
    std::string text;
    std::vector<kc_patch_item> items;
    std::string want;
  } cases[] = {
      {"[led]\nbrightness = 60 # mine\ndemo = false\n", {bright}, "[led]\nbrightness = 40\ndemo = false\n"},
      {"[led]\n  \"brightness\"=60\n", {bright}, "[led]\nbrightness = 40\n"},
      {"[led]\nbrightness_max = 1\n\n[oled]\n", {bright}, "[led]\nbrightness_max = 1\n\nbrightness = 40\n[oled]\n"},
      {"[led]\ndemo = false", {bright}, "[led]\ndemo = false\nbrightness = 40\n"},
      {"[led]\nbrightness = 1", {bright}, "[led]\nbrightness = 40\n"},
      {"schema_version = 1\n\n[device]\nname = \"K\"\n", {bright},
       "schema_version = 1\n\n[led]\nbrightness = 40\n\n[device]\nname = \"K\"\n"},
      {"schema_version = 1", {bright}, "schema_version = 1\n[led]\nbrightness = 40\n"},
      {"", {bright}, "[led]\nbrightness = 40\n"},
      {"[led]\ndemo = false\n", {{"led", "demo", 1, KC_PATCH_BOOLEAN}}, "[led]\ndemo = true\n"},
      {"brightness = 1\n[[led]]\nbrightness = 2\n", {bright},
       "brightness = 1\n[led]\nbrightness = 40\n\n[[led]]\nbrightness = 2\n"},
      {"[led]\nbrightness = 1\n[device]\nactive_preset = 2\n",
       {bright, {"device", "active_preset", 5, KC_PATCH_INTEGER}, {"osc", "send_port", 7000, KC_PATCH_INTEGER}},
       "[osc]\nsend_port = 7000\n\n[led]\nbrightness = 40\n[device]\nactive_preset = 5\n"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(patch_items(c.text, c.items, &ok), c.want) << c.text;
    EXPECT_TRUE(ok) << c.text;
  }
}

TEST(IntegerPatch, Refusals) {
  // Nine items in one call are refused, even though each is valid alone.
  std::vector<kc_patch_item> nine(9, kc_patch_item{"led", "brightness", 1, KC_PATCH_INTEGER});
  bool ok = true;
  patch_items("[led]\n", nine, &ok);
  EXPECT_FALSE(ok);
  // An empty table name is refused although the key exists at top level.
  patch_items("a = 1\n", {{"", "a", 2, KC_PATCH_INTEGER}}, &ok);
  EXPECT_FALSE(ok);
  std::vector<char> buf(8);
  // The input is 21 bytes long and the output buffer holds 8, so the result is 0.
  EXPECT_EQ(kc_patch_int("[led]\nbrightness = 1\n", 21, buf.data(), buf.size(), "led", "brightness", 4), 0u);
}

}  // namespace
