/*
 * Drives the key engine tick by tick and checks what it puts out for presses, releases, shift
 * layers, toggles and preset changes. Most tests use the Keys fixture, which passes raw key bits
 * to kk_tick and turns the output list into short strings. The engine's state lives in kk_state
 * between ticks, so the steps of a test build on each other and their order matters. kk_source is
 * asked directly which preset a control comes from. The last two tests run the whole application
 * through ka_tick_1khz, to cover calibration and fader pickup.
 */
#include "kk_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ka_app.h"
#include "unit_bench.hpp"

namespace {

// A model whose key 0 is a momentary shift key moving key 5 and fader 2 to preset 3.
struct Keys {
  kc_config m;
  kk_state st;
  kk_list list;
  uint32_t raw = 0;
  Keys() {
    kc_defaults(&m);
    kk_init(&st);
    list.count = 0;
    kc_key& shift = m.preset[0].key[0];
    shift.mode = KC_KEY_SHIFT;
    shift.shift_preset = 3;
    shift.shift_keys = 1u << 5;
    shift.shift_faders = 1u << 1;
    shift.shift_pots = 0;
    // Key 5 differs in each preset, so an output names its origin: preset 1 sends CC 20 with off
    // value 0, preset 3 sends CC 22 with off value 2.
    for (int p = 0; p < 8; p++) {
      kc_key& k = m.preset[p].key[5];
      k.mode = KC_KEY_CC;
      k.channel = 1;
      k.cc = (uint8_t)(20 + p);
      k.cc_on = 127;
      k.cc_off = (uint8_t)p;
    }
  }
  // Holds the key bits for ms ticks of one millisecond and returns everything put out. The default
  // of 5 is just long enough to pass the debounce. Outputs read "k", kind, data[0], data[1]: k0 is
  // a note on, k1 a note off, k2 a CC and k4 a keystroke, so "k2 20 127" is CC 20 at 127.
  std::vector<std::string> step(uint32_t bits, int ms = 5) {
    raw = bits;
    std::vector<std::string> out;
    for (int i = 0; i < ms; i++) {
      // kk_tick appends to the list, so it is emptied before each tick; otherwise earlier outputs
      // would be collected again.
      list.count = 0;
      // active_preset counts from 1, so tests that call step must keep it within 1 to 8. The
      // values 0, 9 and 255 further down go to kk_source alone.
      kk_tick(&st, raw, &m, &m.preset[m.active_preset - 1], 0, &list);
      for (int j = 0; j < list.count; j++) {
        const kk_out& o = list.out[j];
        if (o.kind == KK_PRESSED || o.kind == KK_RELEASED) {
          out.push_back(std::string(o.kind == KK_PRESSED ? "down " : "up ") + std::to_string(o.key));
        } else {
          out.push_back("k" + std::to_string(o.kind) + " " + std::to_string(o.data[0]) + " " +
                        std::to_string(o.data[1]));
        }
      }
    }
    return out;
  }
};

using V = std::vector<std::string>;

// Key 5 is pressed on preset 1 and the shift layer of preset 3 comes and stays. With keep, the
// release still sends CC 20 at 0. With follow, the layer first switches CC 20 off, then sends
// preset 3's CC 22 at 127, and the release uses that preset's off value 2.
TEST(KeyEngine, HeldCcKeyAcrossAShiftLayer) {
  Keys keep;  // held_keys keep: the release undoes the press of preset 1
  EXPECT_EQ(keep.step(1u << 5), (V{"down 5", "k2 20 127"}));
  EXPECT_EQ(keep.step(1u << 5 | 1u), (V{"down 0"}));
  EXPECT_EQ(keep.step(1u), (V{"up 5", "k2 20 0"}));

  Keys follow;
  follow.m.held_keys = KC_HELD_FOLLOW;
  follow.step(1u << 5);
  EXPECT_EQ(follow.step(1u << 5 | 1u), (V{"k2 20 0", "k2 22 127", "down 0"}));
  EXPECT_EQ(follow.step(1u), (V{"up 5", "k2 22 2"}));
}

// Moving to an equal note must not retrigger it, but the note is still sounding, so the final
// release has to send its note off.
TEST(KeyEngine, FollowToAnIdenticalNoteSendsNothing) {
  Keys k;
  k.m.held_keys = KC_HELD_FOLLOW;
  for (int p = 0; p < 8; p++) {
    k.m.preset[p].key[5].mode = KC_KEY_NOTE;
    k.m.preset[p].key[5].note = 60;
  }
  k.step(1u << 5);
  EXPECT_EQ(k.step(1u << 5 | 1u), (V{"down 0"}));
  EXPECT_EQ(k.step(1u), (V{"up 5", "k1 60 0"}));
}

// Guards the comparison that decides whether a followed key resends. An action field missing from
// that comparison would leave the old action sounding in the new layer.
TEST(KeyEngine, FollowResendsOnAnyDifferenceOfTheAction) {
  // Key 5 held while the shift key brings preset 3's key 5: only an identical action sends nothing.
  const struct {
    const char* name;
    uint32_t mode;
    void (*change)(kc_key&);
    bool resend;
  } cases[] = {
      {"same note", KC_KEY_NOTE, [](kc_key&) {}, false},
      {"note", KC_KEY_NOTE, [](kc_key& k) { k.note = 61; }, true},
      {"velocity", KC_KEY_NOTE, [](kc_key& k) { k.velocity = 99; }, true},
      {"channel", KC_KEY_NOTE, [](kc_key& k) { k.channel = 2; }, true},
      {"behavior", KC_KEY_NOTE, [](kc_key& k) { k.behavior = KC_BEHAVIOR_TOGGLE; }, true},
      {"mode", KC_KEY_NOTE, [](kc_key& k) { k.mode = KC_KEY_CC; }, true},
      {"extras", KC_KEY_NOTE, [](kc_key& k) { k.extra_count = 1; }, true},
      {"same cc", KC_KEY_CC, [](kc_key&) {}, false},
      {"cc", KC_KEY_CC, [](kc_key& k) { k.cc = 21; }, true},
      {"cc on", KC_KEY_CC, [](kc_key& k) { k.cc_on = 100; }, true},
      {"cc off", KC_KEY_CC, [](kc_key& k) { k.cc_off = 1; }, true},
      {"same program", KC_KEY_PROGRAM, [](kc_key&) {}, false},
      {"program", KC_KEY_PROGRAM, [](kc_key& k) { k.program = 6; }, true},
  };
  for (const auto& c : cases) {
    Keys k;
    k.m.held_keys = KC_HELD_FOLLOW;
    // Writes the same action into all presets, so the one field altered by change is the only
    // difference between presets 1 and 3.
    for (int p = 0; p < 8; p++) {
      kc_key& key = k.m.preset[p].key[5];
      key.mode = c.mode;
      key.channel = 1;
      key.behavior = KC_BEHAVIOR_MOMENTARY;
      key.note = 60;
      key.velocity = 100;
      key.cc = 20;
      key.cc_on = 127;
      key.cc_off = 0;
      key.program = 5;
      key.extra_count = 0;
    }
    // Index 2 is preset 3, the target of the shift key.
    c.change(k.m.preset[2].key[5]);
    k.step(1u << 5);
    V out = k.step(1u << 5 | 1u);
    if (c.resend)
      EXPECT_NE(out, (V{"down 0"})) << c.name;
    else
      EXPECT_EQ(out, (V{"down 0"})) << c.name;
  }
}

// The layer sends the off message of preset 1, where the toggle was switched on. The engine must
// also forget the on state, or the next press would count as switching off instead of sending CC
// 22 at 127.
TEST(KeyEngine, AToggleSwitchedOffByALayerTurnsOnAtTheNextPress) {
  Keys k;
  k.m.latched_toggles = KC_LATCHED_OFF;
  for (int p = 0; p < 8; p++) k.m.preset[p].key[5].behavior = KC_BEHAVIOR_TOGGLE;
  EXPECT_EQ(k.step(1u << 5), (V{"down 5", "k2 20 127"}));
  EXPECT_EQ(k.st.shift, 0u);  // a toggle that is not a shift key shifts nothing
  k.step(0);
  EXPECT_EQ(k.step(1u), (V{"k2 20 0", "down 0"}));  // the shift layer switches it off
  EXPECT_EQ(k.step(1u | 1u << 5), (V{"down 5", "k2 22 127"}));
}

// Changing layers under a held key is not a new press. Actions that a release can undo, and
// program changes, start again; typing a text, flipping a toggle or changing the preset must wait
// for a real press.
TEST(KeyEngine, AFollowedKeyFiresAgainOnlyForMomentaryMidiAndKeystrokes) {
  const struct {
    const char* name;
    uint32_t mode, behavior;
    uint8_t keystroke;
    bool fires;
  } cases[] = {
      {"note", KC_KEY_NOTE, KC_BEHAVIOR_MOMENTARY, 0, true},
      {"cc", KC_KEY_CC, KC_BEHAVIOR_MOMENTARY, 0, true},
      {"program", KC_KEY_PROGRAM, KC_BEHAVIOR_MOMENTARY, 0, true},
      {"keystroke", KC_KEY_KEYBOARD, KC_BEHAVIOR_MOMENTARY, 1, true},
      {"text", KC_KEY_KEYBOARD, KC_BEHAVIOR_MOMENTARY, 0, false},
      {"toggle note", KC_KEY_NOTE, KC_BEHAVIOR_TOGGLE, 0, false},
      {"preset", KC_KEY_PRESET, KC_BEHAVIOR_MOMENTARY, 0, false},
  };
  for (const auto& c : cases) {
    Keys k;
    k.m.held_keys = KC_HELD_FOLLOW;
    kc_key& next = k.m.preset[2].key[5];
    next.mode = c.mode;
    next.behavior = c.behavior;
    next.keystroke_given = c.keystroke;
    next.key_usage = 4;
    next.text_len = 0;
    next.macro_len = 0;
    k.step(1u << 5);
    V out = k.step(1u << 5 | 1u);
    ASSERT_FALSE(out.empty()) << c.name;
    EXPECT_EQ(out[0], "k2 20 0") << c.name;  // the held CC switched off first
    // Three outputs are the old CC's off, the new action and "down 0"; two mean the new action was
    // left out. The engaged bit has to agree, so that a release undoes only what was started.
    EXPECT_EQ(out.size(), c.fires ? 3u : 2u) << c.name;
    EXPECT_EQ((k.st.engaged >> 5) & 1, c.fires ? 1u : 0u) << c.name;
  }
}

// The layer a key followed without sending anything is remembered: leaving it meets the key's own preset
// as it is then.
TEST(KeyEngine, AKeyRemembersTheLayerItFollowedQuietly) {
  {
    Keys k;  // a toggle kept through the layer, then latched toggles set to go off
    for (int p = 0; p < 8; p++) k.m.preset[p].key[5].behavior = KC_BEHAVIOR_TOGGLE;
    k.step(1u << 5);
    k.step(0);
    // Under the default setting the toggle stays on and nothing is sent, yet the engine has to
    // note that key 5 now belongs to preset 3.
    EXPECT_EQ(k.step(1u), (V{"down 0"}));
    k.m.latched_toggles = KC_LATCHED_OFF;
    // Changing the setting does nothing by itself; it takes effect at the next change of layer,
    // which is the release of the shift key below.
    EXPECT_EQ(k.step(1u), V{});
    EXPECT_EQ(k.step(0), (V{"k2 20 0", "up 0"}));
  }
  {
    Keys k;  // a held note that met the same note in the layer, its own preset edited meanwhile
    k.m.held_keys = KC_HELD_FOLLOW;
    for (int p = 0; p < 8; p++) {
      k.m.preset[p].key[5].mode = KC_KEY_NOTE;
      k.m.preset[p].key[5].note = 60;
      k.m.preset[p].key[5].velocity = 100;
    }
    k.step(1u << 5);
    EXPECT_EQ(k.step(1u << 5 | 1u), (V{"down 0"}));
    // The edit happens while the layer is active. On leaving it the engine must compare the note
    // that is sounding, 60, with preset 1 as it is now, so it ends 60 and starts 61.
    k.m.preset[0].key[5].note = 61;
    EXPECT_EQ(k.step(1u << 5), (V{"k1 60 0", "k0 61 100", "up 0"}));
  }
}

// With follow set, a key that seems to have changed preset is sent again. Twenty ticks, well past
// the five of the debounce, would show a second keystroke if the press had been recorded under the
// wrong preset.
TEST(KeyEngine, AKeyHeldOnAnotherPresetSendsItsPressOnce) {
  Keys k;
  k.m.held_keys = KC_HELD_FOLLOW;
  k.m.active_preset = 2;
  kc_key& key = k.m.preset[1].key[5];
  key.mode = KC_KEY_KEYBOARD;
  key.keystroke_given = 1;
  key.key_modifiers = 2;
  key.key_usage = 4;
  EXPECT_EQ(k.step(1u << 5, 20), (V{"down 5", "k4 2 4"}));
}

// Preset 2 gets the same shift key and the key stays down, so the shift could seem to carry on.
// The change of preset must still end it, within one tick.
TEST(KeyEngine, APresetChangeEndsTheShift) {
  Keys k;
  k.m.preset[1].key[0] = k.m.preset[0].key[0];
  k.step(1u);
  // kk_source returns a preset index from 0, so 2 is preset 3. Its last two arguments are the kind
  // of control (0 keys, 1 faders, 2 knobs) and its index from 0.
  EXPECT_EQ(kk_source(&k.st, &k.m, 1, 1), 2);
  k.m.active_preset = 2;
  k.step(1u, 1);
  EXPECT_EQ(k.st.shift, 0u);
  EXPECT_EQ(kk_source(&k.st, &k.m, 1, 1), 1);
}

// The key is no longer held, so no key event is due; the preset change alone sends the off
// message, at its first tick and with the CC of the preset it came from.
TEST(KeyEngine, LatchedToggleOffOnPresetChange) {
  Keys k;
  k.m.latched_toggles = KC_LATCHED_OFF;
  k.m.preset[0].key[5].behavior = KC_BEHAVIOR_TOGGLE;
  k.step(1u << 5);
  k.step(0);
  k.m.active_preset = 2;
  EXPECT_EQ(k.step(0, 1), (V{"k2 20 0"}));
  EXPECT_EQ(k.st.engaged, 0u);
}

// Four ticks are one short of the debounce, so neither a press nor a release comes out. A shift
// key reports its own down and up and sends no MIDI.
TEST(KeyEngine, DebounceAndShiftKeysOnlySendEvents) {
  Keys k;
  EXPECT_EQ(k.step(1u << 5, 4), V{});
  EXPECT_EQ(k.step(0, 5), V{});
  EXPECT_EQ(k.step(1u, 5), (V{"down 0"}));
  EXPECT_EQ(k.step(0, 5), (V{"up 0"}));
  EXPECT_EQ(kk_source(&k.st, &k.m, 1, 1), 0);
  k.step(1u);
  EXPECT_EQ(kk_source(&k.st, &k.m, 1, 1), 2);  // fader 2 from preset 3 while shifted
  EXPECT_EQ(kk_source(&k.st, &k.m, 1, 0), 0);
  EXPECT_EQ(kk_source(&k.st, &k.m, 0, 0), 0);  // the shift key itself never moves
  k.m.preset[0].key[0].shift_keys |= 1u;      // not even when it lists itself
  EXPECT_EQ(kk_source(&k.st, &k.m, 0, 0), 0);
  EXPECT_EQ(kk_source(&k.st, &k.m, 0, 5), 2);
}

// Key 1 is a shift key too and claims faders 2 and 4 for preset 4, but it is not pressed. Fader 2
// must follow the held key 0 to preset 3, and fader 4 must stay on preset 1.
TEST(KeyEngine, OnlyAHeldShiftKeyShifts) {
  Keys k;
  kc_key& other = k.m.preset[0].key[1];
  other.mode = KC_KEY_SHIFT;
  other.shift_preset = 4;
  other.shift_faders = 1u << 1 | 1u << 3;
  k.step(1u);
  EXPECT_EQ(kk_source(&k.st, &k.m, 1, 1), 2);
  EXPECT_EQ(kk_source(&k.st, &k.m, 1, 3), 0);
}

TEST(KeyEngine, SourcePresetAtTheRangeEnds) {
  // An active preset outside 1..8 reads as the first.
  const struct {
    uint8_t active, index;
  } actives[] = {{0, 0}, {1, 0}, {2, 1}, {8, 7}, {9, 0}, {255, 0}};
  for (const auto& a : actives) {
    Keys k;
    k.m.active_preset = a.active;
    EXPECT_EQ(kk_source(&k.st, &k.m, 1, 1), a.index) << int(a.active);
  }
  // A held shift key on preset 2 moves fader 2 to preset 1; with no target preset (0) it moves nothing.
  const struct {
    uint8_t shift_preset, index;
  } shifts[] = {{1, 0}, {0, 1}, {3, 2}};
  for (const auto& s : shifts) {
    Keys k;
    k.m.active_preset = 2;
    // The shift key is looked up in the active preset, so preset 2 needs its own copy before key 0
    // can shift there.
    k.m.preset[1].key[0] = k.m.preset[0].key[0];
    k.m.preset[1].key[0].shift_preset = s.shift_preset;
    k.m.preset[1].key[0].shift_pots = 1u << 3;
    k.step(1u);
    EXPECT_EQ(kk_source(&k.st, &k.m, 1, 1), s.index) << int(s.shift_preset);
    EXPECT_EQ(kk_source(&k.st, &k.m, 2, 3), s.index) << int(s.shift_preset);  // knob 4
    EXPECT_EQ(kk_source(&k.st, &k.m, 2, 1), 1) << int(s.shift_preset);        // knob 2 stays
  }
}

// Calls kk_tick directly because step would empty the list. One place is free, and the fifth tick
// wants to add two outputs: the event takes the place and the CC is dropped instead of being
// written past the end.
TEST(KeyEngine, AFullOutputListTakesNoMore) {
  Keys k;
  k.step(0);
  k.list.count = KK_MAX_OUT - 1;
  for (int i = 0; i < 5; i++) kk_tick(&k.st, 1u << 5, &k.m, &k.m.preset[0], 0, &k.list);
  EXPECT_EQ(k.list.count, KK_MAX_OUT);  // "down 5" fits, its CC does not
  EXPECT_EQ(k.list.out[KK_MAX_OUT - 1].kind, (uint32_t)KK_PRESSED);
}

// Each case presses and releases the key and expects one output in total. The macro case has a
// text as well, so its position 10 and length 3 show that the macro goes first.
TEST(KeyEngine, TypingAndSysexKeysSendOnPressOnly) {
  const struct {
    const char* name;
    uint16_t text_len, macro_len;
    uint8_t sysex_len;
    uint32_t mode, kind;
    uint8_t macro;  // data[0] of a typing output: 1 types a macro, 0 a text
    uint16_t at, length;
  } cases[] = {
      {"macro", 4, 3, 0, KC_KEY_KEYBOARD, KK_TYPE, 1, 10, 3},
      {"text", 4, 0, 0, KC_KEY_KEYBOARD, KK_TYPE, 0, 20, 4},
      {"sysex", 0, 0, 5, KC_KEY_SYSEX, KK_SYSEX, 0, 30, 5},
  };
  for (const auto& c : cases) {
    Keys k;
    kc_key& key = k.m.preset[0].key[5];
    key.mode = c.mode;
    key.keystroke_given = 0;
    key.text_at = 20;
    key.text_len = c.text_len;
    key.macro_at = 10;
    key.macro_len = c.macro_len;
    key.sysex_at = 30;
    key.sysex_len = c.sysex_len;
    std::vector<kk_out> outs;
    for (uint32_t bits : {1u << 5, 0u})
      for (int ms = 0; ms < 5; ms++) {
        k.list.count = 0;
        kk_tick(&k.st, bits, &k.m, &k.m.preset[0], 0, &k.list);
        for (int j = 0; j < k.list.count; j++)
          if (k.list.out[j].kind != KK_PRESSED && k.list.out[j].kind != KK_RELEASED) outs.push_back(k.list.out[j]);
      }
    ASSERT_EQ(outs.size(), 1u) << c.name;
    EXPECT_EQ(outs[0].kind, c.kind) << c.name;
    // data[0] tells a macro from a text in typing outputs; for SysEx it is not compared.
    if (c.kind == KK_TYPE) {
      EXPECT_EQ(outs[0].data[0], c.macro) << c.name;
    }
    EXPECT_EQ(outs[0].pool_at, c.at) << c.name;
    EXPECT_EQ(outs[0].length, c.length) << c.name;
  }
}

// The key's own message goes first, then its extras in table order. On release a note extra sends
// a note off and a CC extra its off value, while a program change has nothing to undo. CCs sent by
// a release have forced set to 1.
TEST(KeyEngine, ExtrasOfAKeyFollowItsPressAndRelease) {
  // "kind channel data0 data1 forced" of each MIDI output of a press then a release of key 5.
  auto outputs = [](Keys& k) {
    std::vector<std::string> out;
    for (uint32_t bits : {1u << 5, 0u})
      for (int ms = 0; ms < 5; ms++) {
        k.list.count = 0;
        kk_tick(&k.st, bits, &k.m, &k.m.preset[0], 0, &k.list);
        for (int j = 0; j < k.list.count; j++) {
          const kk_out& o = k.list.out[j];
          if (o.kind == KK_PRESSED || o.kind == KK_RELEASED) continue;
          out.push_back(std::to_string(o.kind) + " " + std::to_string(o.channel) + " " + std::to_string(o.data[0]) +
                        " " + std::to_string(o.data[1]) + " " + std::to_string(o.forced));
        }
      }
    return out;
  };
  // Mode 0 is a note, 1 a CC and 2 a program change. For a CC the velocity is the value sent on
  // press: extra(1, 3, 7, 90, 5) sends CC 7 at 90, then at 5.
  auto extra = [](uint8_t mode, uint8_t channel, uint8_t number, uint8_t velocity, uint8_t cc_off) {
    kc_extra x{};
    x.mode = mode;
    x.channel = channel;
    x.number = number;
    x.velocity = velocity;
    x.cc_off = cc_off;
    return x;
  };
  const std::string on = std::to_string(KK_NOTE_ON), off = std::to_string(KK_NOTE_OFF), cc = std::to_string(KK_CC),
                    pc = std::to_string(KK_PROGRAM);
  {
    Keys k;
    // Channel 9 appears nowhere else in this case, so seeing it proves that an extra with channel
    // 0 uses the device's channel.
    k.m.midi_channel = 9;
    k.m.extra[10] = extra(0, 0, 60, 100, 0);  // the device channel
    k.m.extra[11] = extra(1, 3, 7, 90, 5);
    k.m.extra[12] = extra(2, 4, 12, 0, 0);
    k.m.extra[13] = extra(0, 2, 61, 1, 0);
    k.m.extra[14] = extra(0, 2, 62, 1, 0);  // past the four a key carries
    k.m.preset[0].key[5].first_extra = 10;
    k.m.preset[0].key[5].extra_count = 5;
    EXPECT_EQ(outputs(k), (V{cc + " 1 20 127 0", on + " 9 60 100 0", cc + " 3 7 90 0", pc + " 4 12 0 0", on + " 2 61 1 0",
                             cc + " 1 20 0 1", off + " 9 60 0 0", cc + " 3 7 5 1", off + " 2 61 0 0"}));
  }
  {
    Keys k;  // the extras end with the table
    // Index 127 is the last entry, so a key that starts at 126 and asks for four extras gets two.
    k.m.extra[126] = extra(0, 2, 70, 50, 0);
    k.m.extra[127] = extra(0, 2, 71, 50, 0);
    k.m.preset[0].key[5].first_extra = 126;
    k.m.preset[0].key[5].extra_count = 4;
    EXPECT_EQ(outputs(k), (V{cc + " 1 20 127 0", on + " 2 70 50 0", on + " 2 71 50 0", cc + " 1 20 0 1",
                             off + " 2 70 0 0", off + " 2 71 0 0"}));
  }
  {
    Keys k;  // extras that would start past the table are none
    k.m.preset[0].key[5].first_extra = KC_EXTRAS;
    k.m.preset[0].key[5].extra_count = 2;
    EXPECT_EQ(outputs(k), (V{cc + " 1 20 127 0", cc + " 1 20 0 1"}));
  }
}

// Counting starts again at each change of the raw bit. Eight closed ticks with one open tick
// between them give nothing; the press comes when five follow each other, and the release obeys
// the same rule.
TEST(KeyEngine, ABounceRestartsTheDebounce) {
  Keys k;
  EXPECT_EQ(k.step(1u << 5, 4), V{});
  EXPECT_EQ(k.step(0, 1), V{});
  EXPECT_EQ(k.step(1u << 5, 4), V{});
  EXPECT_EQ(k.step(1u << 5, 1), (V{"down 5", "k2 20 127"}));  // the fifth in a row
  EXPECT_EQ(k.step(0, 4), V{});
  EXPECT_EQ(k.step(0, 1), (V{"up 5", "k2 20 0"}));
}

// The second press has already sent the off value. If engaged or toggles_on kept the key's bit,
// the preset change would send CC 20 at 0 once more.
TEST(KeyEngine, ToggleSwitchedOffIsNotSwitchedOffAgainByAPresetChange) {
  Keys k;
  k.m.latched_toggles = KC_LATCHED_OFF;
  k.m.preset[0].key[5].behavior = KC_BEHAVIOR_TOGGLE;
  EXPECT_EQ(k.step(1u << 5), (V{"down 5", "k2 20 127"}));
  k.step(0);
  EXPECT_EQ(k.step(1u << 5), (V{"down 5", "k2 20 0"}));
  k.step(0);
  k.m.active_preset = 2;
  EXPECT_EQ(k.step(0, 1), V{});
  EXPECT_EQ(k.st.engaged, 0u);
  EXPECT_EQ(k.st.toggles_on, 0u);
}

// Key 5 is held and key 7 is a toggle left on after its release. Each release function must undo
// its own sort and leave the other alone, which is why each is expected to give exactly one
// output.
TEST(KeyEngine, ReleaseHeldAndToggles) {
  Keys k;
  k.m.preset[0].key[7].behavior = KC_BEHAVIOR_TOGGLE;
  k.step(1u << 5 | 1u << 7);
  k.step(1u << 5);
  // Emptied so that the count below covers the release function alone.
  k.list.count = 0;
  kk_release_toggles(&k.st, &k.m, &k.list);
  ASSERT_EQ(k.list.count, 1);
  EXPECT_EQ(k.list.out[0].kind, (uint32_t)KK_NOTE_OFF);
  k.list.count = 0;
  kk_release_held(&k.st, &k.m, &k.list);
  ASSERT_EQ(k.list.count, 1);
  EXPECT_EQ(k.list.out[0].data[1], 0);  // the CC key's off value
  EXPECT_EQ(k.st.engaged, 0u);

  // The first key is released like any other.
  for (uint8_t behavior : {KC_BEHAVIOR_MOMENTARY, KC_BEHAVIOR_TOGGLE}) {
    Keys z;
    // Overwrites the fixture's shift key with the CC key, since a shift key would have no message
    // to release. Key 0 also has the lowest bit and index, where a test for zero could mistake it
    // for no key.
    z.m.preset[0].key[0] = z.m.preset[0].key[5];
    z.m.preset[0].key[0].behavior = behavior;
    z.step(1u);
    z.list.count = 0;
    if (behavior == KC_BEHAVIOR_TOGGLE)
      kk_release_toggles(&z.st, &z.m, &z.list);
    else
      kk_release_held(&z.st, &z.m, &z.list);
    ASSERT_EQ(z.list.count, 1) << int(behavior);
    EXPECT_EQ(z.list.out[0].data[1], 0) << int(behavior);
    EXPECT_EQ(z.st.engaged, 0u) << int(behavior);
  }
}

// A key's press and release events carry the channel of the preset its action comes from, even when the
// shift that chose it is let go first; a shift key's carry its own.
TEST(KeyEngine, APressAndItsReleaseCarryTheChannelOfTheAction) {
  // The cases are key 5 unshifted on preset 1's channel 3, key 5 under the shift on preset 3's
  // channel 9, and the shift key itself on channel 4.
  const struct {
    uint32_t held;
    uint8_t key, channel;
  } cases[] = {{0, 5, 3}, {1u, 5, 9}, {0, 0, 4}};
  for (const auto& c : cases) {
    Keys k;
    k.m.preset[0].key[5].channel = 3;
    k.m.preset[2].key[5].channel = 9;
    k.m.preset[0].key[0].channel = 4;
    if (c.held) k.step(c.held);
    std::vector<int> channels;
    // The shift key is let go while the tested key is still down, and that key follows later. In
    // the shifted case the release must still say 9, though key 5 of preset 1 has channel 3. Ten
    // ticks a stage pass the debounce.
    for (uint32_t raw : {c.held | 1u << c.key, 1u << c.key, 0u})
      for (int i = 0; i < 10; i++) {
        k.list.count = 0;
        kk_tick(&k.st, raw, &k.m, &k.m.preset[0], 0, &k.list);
        for (int j = 0; j < k.list.count; j++) {
          const kk_out& o = k.list.out[j];
          if ((o.kind == KK_PRESSED || o.kind == KK_RELEASED) && o.key == c.key) channels.push_back(o.channel);
        }
      }
    EXPECT_EQ(channels, (std::vector<int>{c.channel, c.channel})) << int(c.key) << " shifted " << c.held;
  }
}

// A key may still be down when calibration begins or ends, so the release CC is let through to
// keep a receiver from staying at the on value. The press is held back.
TEST(KeyEngine, CalibrationLetsOnlyForcedCcsThrough) {
  unittest::Unit unit(false);
  ka_app& app = unit.app;
  kc_config m = app.link.live;
  m.preset[0].key[5].mode = KC_KEY_CC;
  m.preset[0].key[5].cc = 9;
  unit.set_model(m);
  // Readings go from 0 to 4095. The first four are the faders, here at the bottom, and the last
  // four the knobs, here near the middle.
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  uint32_t t = 0;
  for (; t < 10; t++) ka_tick_1khz(&app, raw, 0, t);
  // Throws away what the first ticks queued, so that a packet found later comes from key 5.
  uint8_t p[4];
  while (ka_midi_pop(&app, p)) {
  }
  app.link.calibrating = 1;
  for (; t < 20; t++) ka_tick_1khz(&app, raw, 1u << 5, t);
  EXPECT_FALSE(ka_midi_pop(&app, p));
  for (; t < 30; t++) ka_tick_1khz(&app, raw, 0, t);
  ASSERT_TRUE(ka_midi_pop(&app, p));
  EXPECT_EQ(p[2], 9);
  EXPECT_EQ(p[3], 0);
}

// The fader rests at 0 while preset 3 remembers 100 for it. Under the shift it must stay silent
// until its movement reaches 100, or the controlled value would jump down.
TEST(KeyEngine, ShiftedFaderWaitsForPickup) {
  unittest::Unit unit(false);
  ka_app& app = unit.app;
  kc_config m = app.link.live;
  m.shift_pickup = KC_SHIFT_PICKUP_PICKUP;
  kc_key& shift = m.preset[0].key[0];
  shift.mode = KC_KEY_SHIFT;
  shift.shift_preset = 3;
  shift.shift_faders = 1u << 1;
  unit.set_model(m);
  uint16_t raw[8] = {0, 0, 0, 0, 2048, 2048, 2048, 2048};
  uint32_t t = 0;
  for (; t < 20; t++) ka_tick_1khz(&app, raw, 0, t);
  // Set after the first ticks have settled and before the shift key goes down, so that the layer
  // finds 100 as the value to be picked up.
  app.last_fader[2][1] = 100;  // where preset 3's fader 2 was left
  for (; t < 40; t++) ka_tick_1khz(&app, raw, 1u, t);
  uint8_t p[4];
  while (ka_midi_pop(&app, p)) {
  }
  unit.take_events();
  std::vector<int> sent;
  bool flagged = false;
  // Steps of 16 in 4096 are half a MIDI value and each is held for four ticks, so the fader
  // crosses 100 slowly. The first value sent may lie a little above it, hence the range of 100 to
  // 102.
  for (int v = 0; v <= 4095; v += 16) {
    raw[1] = (uint16_t)v;
    for (int i = 0; i < 4; i++) ka_tick_1khz(&app, raw, 1u, t++);
    while (ka_midi_pop(&app, p))
      if (p[2] == 17) sent.push_back(p[3]);
    // MIDI is drained before the events, so sent.empty() holds only while no CC 17 has gone out up
    // to this position. Event indexes count from 1: index 2 is the fader read from raw[1].
    for (const auto& e : unit.take_events())
      flagged |= sent.empty() && e.kind == KA_KIND_FADER && e.index == 2 && e.flags == 1;
  }
  ASSERT_FALSE(sent.empty());
  EXPECT_GE(sent.front(), 100);
  EXPECT_LE(sent.front(), 102);
  // Moving while waiting gave a final control_moved with flags 1 and no MIDI before it.
  EXPECT_TRUE(flagged);
}

}  // namespace
