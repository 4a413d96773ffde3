/*
 * Feeds MIDI packets into the key feedback code and checks which keys it claims, lights, pulses
 * and releases. The helpers build four-byte USB MIDI events, and Unit::send passes them to
 * kfb_packet with a config, a preset and a time in milliseconds. The return value tells whether
 * the look of the keys changed, which is not the same as whether a message was meant for a key.
 * The masks claimed, lit and pulse in kfb_state hold one bit per key, so 5 means keys 0 and 2.
 * Time is an argument throughout, so the time-out is tested without waiting.
 */
#include "kfb_feedback.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Packet = std::array<uint8_t, 4>;

// Channels count from 1 here and from 0 on the wire: note_on(2, 48, 127) gives 09 91 30 7F. The
// high nibble of the first byte is the cable, 0 in these helpers.
Packet note_on(int ch, int note, int vel) {
  return {0x09, (uint8_t)(0x90 + ch - 1), (uint8_t)note, (uint8_t)vel};
}
Packet note_off(int ch, int note) {
  return {0x08, (uint8_t)(0x80 + ch - 1), (uint8_t)note, 0};
}
Packet cc(int ch, int number, int value) {
  return {0x0B, (uint8_t)(0xB0 + ch - 1), (uint8_t)number, (uint8_t)value};
}
// A program change has a single data byte, so the fourth byte is padding that keeps the packet at
// four bytes.
Packet program(int ch, int number) {
  return {0x0C, (uint8_t)(0xC0 + ch - 1), (uint8_t)number, 0};
}

kc_rgb rgb(uint32_t hex) {
  return {(uint8_t)(hex >> 16), (uint8_t)(hex >> 8), (uint8_t)hex};
}

// Puts the first of a key's three bytes lowest, the same order as kc_rgb_pack, so the two can be
// compared: #FF8040 reads as 0x4080FF.
uint32_t colour_of(const kfb_state& fb, int k) {
  return fb.colors[3 * k] | fb.colors[3 * k + 1] << 8 | fb.colors[3 * k + 2] << 16;
}

// The preset is a copy of the config's first one. Tests edit u.preset, which send hands to
// kfb_packet; such edits do not reach config.preset[0].
struct Unit {
  kc_config config;
  kc_preset preset;
  kfb_state fb;
  Unit() {
    kc_defaults(&config);
    preset = config.preset[0];
    for (auto& k : preset.key) k.channel = 0;  // the unit's channel, 1
    kfb_init(&fb);
  }
  bool send(const Packet& p, uint32_t now = 0) { return kfb_packet(&fb, &config, &preset, p.data(), now); }
};

// The unit's channel is 5, a value no case sets on a key, so a 5 in the result proves the
// fallback. An automatic source takes fb_channel, then the key's channel, then the unit's; an
// explicit source passes over the key's channel.
TEST(Feedback, WhatAKeyListensTo) {
  kc_config config;
  kc_defaults(&config);
  config.midi_channel = 5;
  struct Case {
    const char* what;
    uint32_t mode;
    // One given value sets note_given, cc_given and program_given together. A want_channel of 0
    // with ok true means any channel, as the omni case shows although its fb_channel is 7.
    uint8_t source, given, omni, channel, fb_channel;
    bool ok;
    uint8_t type, want_channel, number;
  };
  // The key has note 40, cc 41, program 42, and answers on channel `channel` (0: the unit's).
  const Case cases[] = {
      {"auto note given", KC_KEY_NOTE, KC_FB_AUTO, 1, 0, 0, 0, true, KFB_NOTE, 5, 40},
      {"auto note default", KC_KEY_NOTE, KC_FB_AUTO, 0, 0, 3, 0, true, KFB_NOTE, 3, 49},  // pad 1's
      {"auto cc", KC_KEY_CC, KC_FB_AUTO, 1, 0, 2, 0, true, KFB_CC, 2, 41},
      {"auto cc not given", KC_KEY_CC, KC_FB_AUTO, 0, 0, 2, 0, false, 0, 0, 0},
      {"auto program", KC_KEY_PROGRAM, KC_FB_AUTO, 1, 0, 2, 9, true, KFB_PROGRAM, 9, 42},
      {"auto keyboard", KC_KEY_KEYBOARD, KC_FB_AUTO, 1, 0, 0, 0, false, 0, 0, 0},
      {"none", KC_KEY_NOTE, KC_FB_NONE, 1, 0, 0, 0, false, 0, 0, 0},
      {"explicit cc", KC_KEY_NOTE, KC_FB_CC, 1, 0, 2, 0, true, KFB_CC, 5, 11},  // not the key's channel
      {"explicit program", KC_KEY_NONE, KC_FB_PROGRAM, 0, 0, 0, 7, true, KFB_PROGRAM, 7, 12},
      {"omni", KC_KEY_NOTE, KC_FB_NOTE, 1, 1, 2, 7, true, KFB_NOTE, 0, 10},
  };
  for (const Case& c : cases) {
    kc_key k;
    kc_key_defaults(&k);
    k.mode = c.mode;
    k.channel = c.channel;
    k.note = 40;
    k.cc = 41;
    k.program = 42;
    k.note_given = k.cc_given = k.program_given = c.given;
    k.fb_source = c.source;
    k.fb_omni = c.omni;
    k.fb_channel = c.fb_channel;
    k.fb_note = 10;
    k.fb_cc = 11;
    k.fb_program = 12;
    uint8_t type = 0, ch = 0, number = 0;
    ASSERT_EQ(kfb_resolve(&config, &k, 1, &type, &ch, &number), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(ch, c.want_channel) << c.what;
    EXPECT_EQ(number, c.number) << c.what;
  }
}

// Colours are compared packed, with red lowest. Brightness scales each part by value/127 and
// rounds down: at 64, FF 80 40 becomes 80 40 20, packed as 0x204080.
TEST(Feedback, ColourForAValue) {
  kc_config config;
  kc_defaults(&config);
  // The base is set before kc_palette_fill because the fill gets nothing but the config to work
  // from.
  config.palette_base = KC_PALETTE_RGB;
  kc_palette_fill(&config, nullptr);
  struct Case {
    uint8_t map, threshold, value;
    bool on;
    uint32_t colour;
  };
  // Base colour #FF8040 (fb_color); threshold for the fixed map.
  const Case cases[] = {
      {KC_FBMAP_FIXED, 64, 64, true, 0x4080FF},
      {KC_FBMAP_FIXED, 64, 63, false, 0},
      {KC_FBMAP_FIXED, 1, 0, false, 0},
      {KC_FBMAP_BRIGHTNESS, 1, 0, false, 0},
      {KC_FBMAP_BRIGHTNESS, 1, 127, true, 0x4080FF},
      {KC_FBMAP_BRIGHTNESS, 1, 64, true, 0x204080},
      {KC_FBMAP_PALETTE, 1, 0, false, 0},
      {KC_FBMAP_PALETTE, 1, 5, true, 0x181800},  // rgb steps 0, 1, 1
      {KC_FBMAP_PALETTE, 1, 200, true, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    kc_key k;
    kc_key_defaults(&k);
    k.fb_map = c.map;
    k.fb_threshold = c.threshold;
    k.fb_color = rgb(0xFF8040);
    k.fb_color_given = 1;
    uint32_t colour = 0;
    ASSERT_EQ(kfb_color(&config, &k, c.value, &colour), c.on) << int(c.map) << " " << int(c.value);
    // For a value that leaves the key dark the table's colour is a filler and is not compared.
    if (c.on) {
      EXPECT_EQ(colour, c.colour) << int(c.map) << " " << int(c.value);
    }
  }
  kc_key k;
  kc_key_defaults(&k);  // without fb_color the key's host colour
  uint32_t colour = 0;
  ASSERT_TRUE(kfb_color(&config, &k, 1, &colour));
  EXPECT_EQ(colour, kc_rgb_pack(k.host));
}

TEST(Feedback, NotesLightAndRelease) {
  Unit u;
  // A threshold of 64 lets the velocities 64 and 63 test both sides of the limit.
  u.preset.key[0].fb_threshold = 64;
  // Pad 0 answers note 48 on channel 1 (its default note), fixed map.
  EXPECT_TRUE(u.send(note_on(1, 48, 64)));
  EXPECT_EQ(u.fb.lit, 1u);
  EXPECT_EQ(colour_of(u.fb, 0), kc_rgb_pack(u.preset.key[0].host));
  EXPECT_FALSE(u.send(note_on(1, 48, 100)));  // the same look
  EXPECT_TRUE(u.send(note_on(1, 48, 63)));    // under the threshold: claimed but off
  EXPECT_EQ(u.fb.claimed, 1u);
  EXPECT_EQ(u.fb.lit, 0u);
  // The key is already dark from velocity 63, so the note off changes nothing to be seen and send
  // returns false.
  EXPECT_FALSE(u.send(note_off(1, 48)));
  EXPECT_FALSE(u.send(note_on(2, 48, 127)));  // another channel
  EXPECT_FALSE(u.send(note_on(1, 20, 127)));  // a note no key plays
  EXPECT_TRUE(u.send(note_on(1, 48, 127)));
  EXPECT_TRUE(u.send(note_on(1, 48, 0)));  // velocity 0 is a note off
  EXPECT_EQ(u.fb.lit, 0u);

  // The high nibble of 0x19 is cable 1; the other bytes are those of note_on(1, 48, 127), which
  // would light the key on cable 0.
  Packet other_cable = {0x19, 0x90, 48, 127};
  EXPECT_FALSE(u.send(other_cable));
  u.config.midi_feedback = 0;
  EXPECT_FALSE(u.send(note_on(1, 48, 127)));
  EXPECT_EQ(u.fb.lit, 0u);
}

// Key 0 listens on channel 1, key 1 on channel 2 and key 2 on any channel. The note on channel 3
// can therefore reach key 2 only through omni, and the three together make the mask 7.
TEST(Feedback, ControllerResetsReleaseByChannel) {
  Unit u;
  u.preset.key[1].channel = 2;
  u.preset.key[2].fb_omni = 1;
  u.send(note_on(1, kc_default_note(0), 127));
  u.send(note_on(2, kc_default_note(1), 127));
  u.send(note_on(3, kc_default_note(2), 127));
  ASSERT_EQ(u.fb.claimed, 7u);
  // Controller 123 is All Notes Off; 120 and 121 below are All Sound Off and Reset All
  // Controllers. Each one releases the keys that listen to its channel.
  EXPECT_TRUE(u.send(cc(2, 123, 0)));  // channel 2 and omni keys
  EXPECT_EQ(u.fb.claimed, 1u);
  EXPECT_EQ(u.fb.lit, 1u);
  EXPECT_EQ(u.fb.active, 1);
  EXPECT_FALSE(u.send(cc(2, 120, 0)));  // nothing left there
  EXPECT_TRUE(u.send(cc(1, 121, 0)));
  EXPECT_EQ(u.fb.claimed, 0u);
  EXPECT_EQ(u.fb.active, 0);
}

// A program change claims every key of its channel's group but lights only the one with that
// number: program 5 claims keys 0 and 1 (mask 3) and lights key 1 (mask 2). The last message
// lights key 2 on channel 3 and leaves key 0 lit, giving 5.
TEST(Feedback, ProgrammeChangeLightsOneKeyOfItsGroup) {
  Unit u;
  for (int k = 0; k < 3; k++) {
    u.preset.key[k].mode = KC_KEY_PROGRAM;
    u.preset.key[k].program = (uint8_t)(4 + k);
    u.preset.key[k].program_given = 1;
  }
  u.preset.key[2].channel = 3;  // another group
  EXPECT_TRUE(u.send(program(1, 5)));
  EXPECT_EQ(u.fb.claimed, 3u);
  EXPECT_EQ(u.fb.lit, 2u);
  EXPECT_TRUE(u.send(program(1, 4)));
  EXPECT_EQ(u.fb.lit, 1u);
  EXPECT_TRUE(u.send(program(3, 6)));
  EXPECT_EQ(u.fb.lit, 5u);
}

TEST(Feedback, PaletteKeysPulseAndTheTimeOutReleases) {
  Unit u;
  u.config.palette_base = KC_PALETTE_RGB;
  kc_palette_fill(&u.config, nullptr);
  u.config.feedback_timeout_ms = 3000;
  u.preset.key[0].fb_map = KC_FBMAP_PALETTE;
  EXPECT_TRUE(u.send(note_on(1, 48, 63), 1000));
  EXPECT_EQ(u.fb.pulse, 0u);
  EXPECT_TRUE(u.send(note_on(1, 48, 65), 1000));  // a marked index: pulses
  EXPECT_EQ(u.fb.pulse, 1u);
  // The colour stays the same here, so the true result shows that losing the pulse alone counts as
  // a changed look.
  EXPECT_TRUE(u.send(note_on(1, 48, 1), 1000));  // index 1 has index 65's colour, unmarked
  EXPECT_EQ(u.fb.pulse, 0u);
  EXPECT_TRUE(u.send(note_on(1, 48, 65), 1000));
  EXPECT_TRUE(u.send(note_on(1, 48, 64), 1000));
  EXPECT_EQ(u.fb.pulse, 1u);
  struct Step {
    uint32_t now;
    uint8_t level;
  };
  // The level swings from 64 up to 255 and back within 1000 ms, passing 159 halfway each way. The
  // last step, at 1999, leaves it at 64, which the check at 3999 relies on.
  const Step steps[] = {{1000, 64}, {1250, 159}, {1500, 255}, {1750, 159}, {1999, 64}};
  for (const Step& s : steps) {
    kfb_tick(&u.fb, &u.config, s.now);
    EXPECT_EQ(u.fb.level, s.level) << s.now;
  }
  // Nothing differs from the tick at 1999, so false means no redraw. The last message came at
  // 1000, so the 3000 ms end at 4000 exactly and 3999 is still inside.
  EXPECT_FALSE(kfb_tick(&u.fb, &u.config, 3999));  // level 64 again, claimed still
  EXPECT_TRUE(kfb_tick(&u.fb, &u.config, 4000));   // 3 s after the last message
  EXPECT_EQ(u.fb.claimed, 0u);
  EXPECT_EQ(u.fb.active, 0);

  // A time-out of 0 switches the release off: an hour later the key is still claimed, until
  // kfb_release clears it.
  u.config.feedback_timeout_ms = 0;
  u.send(note_on(1, 48, 64), 5000);
  kfb_tick(&u.fb, &u.config, 5000 + 3600000);
  EXPECT_EQ(u.fb.claimed, 1u);
  kfb_release(&u.fb);
  EXPECT_EQ(u.fb.claimed | u.fb.pulse, 0u);
}

}  // namespace
