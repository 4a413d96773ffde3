/*
 * Pins the configuration model to fixed values, from key names and default notes to palettes,
 * formatted paths and hashes. Parsers get near misses as well as good input and must refuse them
 * rather than repair them. The palette test reuses one configuration, so its later fills work on
 * what the earlier ones left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kc_config.h"

namespace {

TEST(FirmwareModel, KeyIdentifiersAndDefaultNotes) {
  struct Case {
    const char* id;
    int index;
    int note;
  } cases[] = {{"pad:4:1", 12, 36}, {"pad:1:4", 3, 51}, {"pad:1:1", 0, 48}, {"pad:4:4", 15, 39},
               {"fn:1", 16, 52},    {"fn:4", 19, 55},   {"ch:1", 20, 56},   {"ch:4", 23, 59}};
  // Indexes count up from row 1 but pad notes count up from row 4: pad:4:1 is index 3 * 4 = 12
  // with note 36, pad:1:1 is index 0 with note 36 + 3 * 4 = 48. From index 16 on, the note is the
  // index plus 36.
  for (const auto& c : cases) {
    uint8_t index = 99;
    ASSERT_TRUE(kc_key_id_parse(c.id, &index)) << c.id;
    EXPECT_EQ(index, c.index) << c.id;
    EXPECT_EQ(kc_default_note(index), c.note) << c.id;
    char out[12];
    kc_key_id_format(index, out);
    EXPECT_STREQ(out, c.id);
  }
  for (const char* bad : {"pad:0:1", "pad:5:1", "fn:5", "fn:0", "ch:1 ", "PAD:1:1", "Fn:1", "pad:1", "pad:1:1:1",
                          "fn:12", "", "key"}) {
    EXPECT_FALSE(kc_key_id_parse(bad, nullptr)) << bad;
  }
}

TEST(FirmwareModel, Colours) {
  kc_rgb a{}, b{};
  ASSERT_TRUE(kc_color_parse("#7c40ff", &a));
  ASSERT_TRUE(kc_color_parse("#7C40FF", &b));
  EXPECT_EQ(a.r, 0x7C);
  EXPECT_EQ(a.g, 0x40);
  EXPECT_EQ(a.b, 0xFF);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  // Red is the lowest byte and blue the highest of the three.
  EXPECT_EQ(kc_rgb_pack(a), 0xFF407Cu);
  for (const char* bad : {"#FFF", "FFFFFF", "#GG0000", "#FFFFFF0", "#FFFFF", "", "# FFFFF"})
    EXPECT_FALSE(kc_color_parse(bad, nullptr)) << bad;
}

TEST(FirmwareModel, UsbNameRule) {
  // The longest name accepted here has 24 characters; the long one refused below has 26.
  for (const char* ok : {"KORVEN", "KORVEN Mk-2", "KORVEN_a.b", "KORVEN 12345678901234567"})
    EXPECT_TRUE(kc_usb_name_ok(ok, std::strlen(ok))) << ok;
  for (const char* bad : {"Korven", "KORVEN ", "KORVEN TRS IN", "KORVEN a/b", "KORVEN 1234567890123456789",
                          "KORVE", "MY KORVEN", "KORVEN\xC3\xA9"})
    EXPECT_FALSE(kc_usb_name_ok(bad, std::strlen(bad))) << bad;
}

TEST(FirmwareModel, Defaults) {
  static kc_config c;
  kc_defaults(&c);
  EXPECT_STREQ(c.name, "KORVEN");
  EXPECT_EQ(c.midi_channel, 1);
  EXPECT_EQ(c.idle_brightness, 60);
  EXPECT_EQ(c.current_budget_ma, 350);
  EXPECT_STREQ(c.osc_host, "127.0.0.1");
  EXPECT_STREQ(c.prefix, "/korven");
  EXPECT_EQ(c.usb_name[0], '\0');
  EXPECT_STREQ(c.preset[0].name, "Preset 1");
  EXPECT_STREQ(c.preset[7].name, "Preset 8");
  EXPECT_EQ(c.preset[2].fader[3].cc, 19);
  EXPECT_EQ(c.preset[2].pot[0].c.cc, 20);
  EXPECT_EQ(c.preset[2].pot[0].detent_snap, 1);
  const kc_key& k = c.preset[0].key[12];
  EXPECT_EQ(k.channel, 10);
  EXPECT_EQ(k.note, 36);
  // One bit for each of the 24 key indexes.
  EXPECT_EQ(k.shift_keys, 0xFFFFFFu);
  EXPECT_EQ(k.host.b, 0xFF);
  EXPECT_EQ(c.palette[1].r, 0xFF);
  EXPECT_EQ(c.palette[127].g, 0xFF);
  EXPECT_FALSE(kc_palette_is_marked(&c, 100));
}

TEST(FirmwareModel, PaletteFill) {
  static kc_config c;
  kc_defaults(&c);
  uint8_t set[16] = {};
  set[15 / 8] |= 1 << (15 % 8);
  c.palette[15] = kc_rgb{1, 2, 3};
  kc_palette_fill(&c, set);
  // Entries after the last one set take over its colour.
  for (int i = 16; i < 128; i++) EXPECT_EQ(c.palette[i].b, 3) << i;

  c.palette_base = KC_PALETTE_RGB;
  kc_palette_fill(&c, nullptr);
  // 21 is 1 * 16 + 1 * 4 + 1, the same step for red, green and blue. 85 is 64 + 21: it repeats
  // that colour and differs by its mark.
  EXPECT_EQ(c.palette[21].r, 0x18);
  EXPECT_EQ(c.palette[21].g, 0x18);
  EXPECT_EQ(c.palette[21].b, 0x18);
  EXPECT_EQ(0, std::memcmp(&c.palette[85], &c.palette[21], 3));
  EXPECT_TRUE(kc_palette_is_marked(&c, 85));
  EXPECT_FALSE(kc_palette_is_marked(&c, 21));

  c.palette_base = KC_PALETTE_APC;
  kc_palette_fill(&c, nullptr);
  EXPECT_EQ(kc_rgb_pack(c.palette[127]), 0x02154Bu);
  // The mark on 85 belongs to the RGB base and goes when the base changes.
  EXPECT_FALSE(kc_palette_is_marked(&c, 85));
}

TEST(FirmwareModel, PathFormatter) {
  char b[12];
  kc_path_fmt(b, sizeof b, "pad:%u:%u", 4u, 3u);
  EXPECT_STREQ(b, "pad:4:3");
  char small[8];
  kc_path_fmt(small, sizeof small, "preset[%d].%s", 3, "fader");
  // Seven characters and the terminator fill the eight bytes; the rest is cut.
  EXPECT_STREQ(small, "preset[");
  char w[48];
  // The unsupported %x and the closing % are copied as they stand and take no argument.
  kc_path_fmt(w, sizeof w, "%ld|%lu|%d|%x|100%", -5L, 7UL, -2147483647 - 1);
  EXPECT_STREQ(w, "-5|7|-2147483648|%x|100%");
}

TEST(FirmwareModel, KeyHashIsFnv1a) {
  EXPECT_EQ(kc_key_hash(""), 0x811C9DC5u);
  // The empty hash xor 0x61, times 0x01000193, kept to 32 bits.
  EXPECT_EQ(kc_key_hash("a"), 0xE40C292Cu);
  EXPECT_NE(kc_key_hash("brightness"), kc_key_hash("idle_brightness"));
}

TEST(FirmwareModel, Words) {
  EXPECT_EQ(kc_word_find(&kc_words_ambient, "code"), KC_AMBIENT_CODE);
  EXPECT_EQ(kc_word_find(&kc_words_key_mode, "shift"), KC_KEY_SHIFT);
  EXPECT_EQ(kc_word_find(&kc_words_resolution, "14bit"), KC_RES_14BIT);
  // Case counts, and -1 means no such word.
  EXPECT_EQ(kc_word_find(&kc_words_resolution, "14BIT"), -1);
}

}  // namespace
