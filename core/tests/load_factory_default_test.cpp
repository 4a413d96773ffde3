/*
 * Pins the built-in factory configuration: its eight presets, their controls, notes and colours,
 * and the global settings, which stay at their defaults. Whole records are compared where
 * possible, so a field that is not named in an expected value must hold its default. The
 * configuration must also pass validation without errors or warnings, and keep_calibration, tried
 * on it last, must carry over nothing but calibration.
 */
#include <gtest/gtest.h>

#include "config/factory_default.hpp"
#include "config/validate.hpp"

namespace korven::config {
namespace {

TEST(FactoryDefault, Shape) {
  const Config c = factory_default();
  ASSERT_EQ(c.preset.size(), 8u);
  const char* names[] = {"Basic", "Toggles", "14-bit", "QLab", "VRChat", "Basic 2", "Basic 3", "Basic 4"};
  // Read in step with `names`: entry n belongs to preset n + 1, and every fader, pot and key of
  // that preset must use this channel.
  const std::uint8_t channels[] = {0, 0, 0, 0, 0, 2, 3, 4};
  for (std::size_t n = 0; n < 8; ++n) {
    const Preset& p = c.preset[n];
    SCOPED_TRACE(names[n]);
    EXPECT_EQ(p.name, names[n]);
    ASSERT_EQ(p.fader.size(), 4u);
    ASSERT_EQ(p.pot.size(), 4u);
    ASSERT_EQ(p.key.size(), 24u);
    EXPECT_TRUE(p.scene.empty());
    // Preset 1 is the only one without an effect and preset 8 the only one with an ambient, which
    // gives the 7 effect tables and 1 ambient table counted in the text of the factory
    // configuration.
    EXPECT_EQ(p.effect.has_value(), n != 0);
    EXPECT_EQ(p.ambient.has_value(), n == 7);
    const Resolution res = n == 2 ? Resolution::Bit14 : Resolution::Bit7;
    for (std::uint8_t i = 0; i < 4; ++i) {
      EXPECT_EQ(p.fader[i], (FaderMap{.index = static_cast<std::uint8_t>(i + 1), .channel = channels[n],
                                      .resolution = res, .pickup = Pickup::Pickup}));
      EXPECT_EQ(p.pot[i], (PotMap{.index = static_cast<std::uint8_t>(i + 1), .channel = channels[n],
                                  .resolution = res, .pickup = Pickup::Pickup}));
    }
    for (const KeyMap& k : p.key) {
      EXPECT_EQ(k.channel, channels[n]);
      EXPECT_EQ(k.behavior, n == 1 ? KeyBehavior::Toggle : KeyBehavior::Momentary);
    }
  }
  // Everything but the presets and the idle brightness is the default document.
  Config rest = c;
  // With the presets cleared, one comparison covers all global tables, so a new global setting
  // with a factory value of its own fails here until it is added to `expected`.
  rest.preset.clear();
  Config expected;
  expected.led.idle_brightness = expected.led.brightness;
  EXPECT_EQ(rest, expected);
}

TEST(FactoryDefault, KeysAndColours) {
  const Config c = factory_default();
  // Takes the preset number counted from 1. The written return type makes it hand out a reference
  // into `c` instead of a copy. An unknown id records a failure and returns an existing key, so
  // the caller's comparison can still run.
  auto key = [&](int preset, std::string_view id) -> const KeyMap& {
    for (const KeyMap& k : c.preset[preset - 1].key) {
      if (k.id == id) return k;
    }
    ADD_FAILURE() << id;
    return c.preset[0].key[0];
  };
  // Notes rise from the bottom row to the top, four to a row: pad:r:c is 36 + 4 * (4 - r) + (c -
  // 1). So pad:4:1 is 36, pad:2:3 is 36 + 8 + 2 = 46 and pad:1:4 is 51. The fn keys go on from 52
  // and the ch keys from 56.
  EXPECT_EQ(key(1, "pad:4:1"), (KeyMap{.id = "pad:4:1", .note = 36, .led = KeyLed{.idle = "#808080"}}));
  EXPECT_EQ(key(1, "pad:1:4").note, 51);
  EXPECT_EQ(key(1, "pad:2:3").note, 46);
  EXPECT_EQ(key(1, "fn:1").note, 52);
  EXPECT_EQ(key(1, "ch:1").note, 56);
  EXPECT_EQ(key(8, "ch:4"), (KeyMap{.id = "ch:4", .channel = 4, .note = 59}));
  EXPECT_EQ(key(4, "fn:3").led, (KeyLed{.idle = "#553B00", .pressed = "#FFB000"}));
  EXPECT_EQ(key(4, "pad:3:3").led, (KeyLed{.idle = "#555555", .pressed = "#FFFFFF"}));
  EXPECT_EQ(key(5, "pad:1:4").led, (KeyLed{.idle = "#350206", .pressed = "#9F0613"}));
  EXPECT_EQ(key(5, "pad:2:3").led, (KeyLed{.idle = "#2F001F", .pressed = "#8D005C"}));
  // Preset 5 lights only 15 of its 24 keys. These two are among the dark ones and must have no led
  // record at all, not one with a black colour.
  EXPECT_FALSE(key(5, "pad:2:4").led);
  EXPECT_FALSE(key(5, "pad:4:4").led);
  EXPECT_EQ(key(2, "ch:2").led, (KeyLed{.idle = "#7C40FF"}));
  EXPECT_EQ(c.preset[7].ambient, (Ambient{.kind = AmbientKind::Wave, .color = "#FF4A00", .color2 = "#120200",
                                          .period_ms = 2600, .direction = Direction::Up, .length = 110}));
  EXPECT_EQ(c.preset[2].effect, (Effect{.kind = EffectKind::Ripple, .color = "#FFFFFF", .color2 = "#4868A8",
                                        .speed = 240, .width = 26, .decay_ms = 1500}));
}

TEST(FactoryDefault, PassesValidationCleanly) {
  const Report r = validate(factory_default());
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.warnings.empty());
}

TEST(KeepCalibration, CopiesBothTablesOnly) {
  Config target = factory_default();
  target.calibration.fader = {{.index = 1, .raw_min = 5}};
  Config source;
  keep_calibration(target, source);
  // The calibration is replaced and not merged: an empty source clears the fader entry set above,
  // while the presets of the target stay.
  EXPECT_TRUE(target.calibration.empty());
  EXPECT_EQ(target.preset.size(), 8u);
  source.calibration.pot = {{.index = 2, .raw_center = 2000}};
  keep_calibration(target, source);
  EXPECT_EQ(target.calibration, source.calibration);
}

}  // namespace
}  // namespace korven::config
